// What the swarm's coordinator shows of its robots, for a live view (or a
// recorder) that follows a multi-robot run: once per quantum, every robot's
// pose, LEDs, emitters and last proximity samples, in robot order. The
// observer runs in the coordinator's loop between two quanta: it must be
// quick, and it sees the state the robots reported at the quantum's end.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vm_time.h"
#include "world/arena.h"

namespace runner::swarm {

struct RobotView {
  int id = 0;
  world::Pose pose;
  std::uint8_t leds = 0;      // LedBit values (swarm_protocol.h): LED1, 3, 5, 7, body, front
  std::uint8_t emitters = 0;  // bit g: proximity emitter group g lit at the quantum's start
  std::array<std::uint16_t, 8> proximity{};  // the last ADC sample of each phototransistor
  bool powered = false;
  bool halted = false;
  // What the robot sent for a view this quantum (empty unless asked for):
  // its snapshot, USB output and changed camera image; valid during the call.
  std::span<const std::uint8_t> detail, usb, camera;
};

class SwarmObserver {
 public:
  virtual ~SwarmObserver() = default;
  // `now`: swarm time at the end of the quantum.
  virtual void on_quantum(vm::Time now, std::span<const RobotView> robots) = 0;
  // Before each quantum: what to ask of robot `robot` and the controls to
  // hand it (LookBit values, length-prefixed command lines). They take
  // effect at the quantum's start, so a run is the same whenever the host
  // delivers them.
  virtual void controls_for(int /*robot*/, std::uint8_t* /*look*/, std::vector<std::uint8_t>* /*controls*/) {}
  // The pace asked for changed (or time stood still): true once, with the
  // new pace.
  virtual bool pace_changed(bool* /*fast*/, double* /*speed*/) { return false; }
};

}  // namespace runner::swarm
