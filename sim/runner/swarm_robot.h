// A robot process of a swarm: its firmware on its own board, the other
// robots as bodies in its world, their emitters' light on its sensors and
// their range-and-bearing values on its board, each at its exact time one
// quantum after it happened.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "cpu.h"
#include "devices/inter_robot_ir.h"
#include "lockstep.h"
#include "swarm_link.h"
#include "swarm_protocol.h"

namespace runner::swarm {

class SwarmRobot final : public Lockstep {
 public:
  // `power_on` in swarm time; the robot's own time starts there.
  SwarmRobot(std::unique_ptr<Link> link, world::Pose start, vm::Time power_on);
  ~SwarmRobot() override;

  void attach(sim::BoardModel& board) override;
  world::Pose start_pose() const override { return start_; }
  bool power_on() override;
  vm::Time horizon() const override { return until_ > power_on_ ? until_ - power_on_ : 0; }
  bool exchange() override;
  void idle() override;
  void set_looking(Looking* looking) override { looking_ = looking; }

 private:
  struct Other {
    BodyState state;
    world::Pose coupled_self, coupled_other;
    bool has_coupling = false;
    sim::InterRobotIr::Coupling coupling{};
    bool lit = false;  // any coupling at all
  };

  bool report(bool powered, bool halted);
  // False on a stop or a lost link.
  bool next_quantum();
  void apply(Quantum q);
  double foreign_light(int sensor, vm::Time at) const;
  static void deliver_event(void* self);
  void arm_delivery();
  std::uint8_t led_bits() const;

  std::unique_ptr<Link> link_;
  world::Pose start_;
  vm::Time power_on_;
  vm::Time until_ = 0;
  bool stopped_ = false;
  sim::BoardModel* board_ = nullptr;
  std::vector<Other> others_;
  // This quantum's emitter edges, in the robot's time.
  std::uint8_t emitters_at_start_ = 0;
  std::uint8_t emitters_ = 0;
  std::vector<EmitterEdge> edges_;
  std::vector<RabTransmission> rab_sent_;
  std::multimap<vm::Time, RabDelivery> rab_due_;
  vm::Event delivery_;
  std::vector<std::uint8_t> buffer_;
  Looking* looking_ = nullptr;
  bool watched_ = false;  // the coordinator asked for this robot's detail
};

}  // namespace runner::swarm
