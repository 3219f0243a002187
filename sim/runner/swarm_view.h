// What the swarm's coordinator shows of its robots, for a live view (or a
// recorder) that follows a multi-robot run: once per quantum, every robot's
// pose, LEDs, emitters and last proximity samples, in robot order. The
// observer runs in the coordinator's loop between two quanta: it must be
// quick, and it sees the state the robots reported at the quantum's end.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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
};

class SwarmObserver {
 public:
  virtual ~SwarmObserver() = default;
  // `now`: swarm time at the end of the quantum.
  virtual void on_quantum(vm::Time now, std::span<const RobotView> robots) = 0;
};

}  // namespace runner::swarm
