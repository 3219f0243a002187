// The swarm's coordinator: it owns the arena and the robots' bodies and
// advances the robot processes in conservative lockstep. Each quantum every
// robot runs to the boundary and reports its pose, its emitter edges and its
// range-and-bearing transmissions; the coordinator then hands each robot the
// others' poses and edges (one quantum later) and the values its
// range-and-bearing board hears. Robots are read in their order, so the
// result does not depend on which process the host happens to run first.
#pragma once

#include <memory>
#include <vector>

#include "options.h"
#include "swarm_config.h"
#include "swarm_link.h"
#include "swarm_protocol.h"
#include "swarm_view.h"
#include "world/world.h"

namespace runner::swarm {

class Coordinator {
 public:
  Coordinator(const Options& options, std::vector<RobotSpec> robots, world::Arena arena,
              std::vector<std::unique_ptr<Link>> links);

  void set_observer(SwarmObserver* observer) { observer_ = observer; }
  // Runs to the end (the duration, a signal, or a robot process lost) and
  // tells every robot to stop. 0, 128+N after signal N, or 4 for a lost robot.
  int run();

  // The values robot `to` hears of `from`'s transmission `t`, if any.
  std::optional<RabDelivery> rab_heard(int from, int to, const RabTransmission& t) const;

 private:
  Quantum quantum_for(int robot, vm::Time until) const;
  bool send_all(const std::vector<Quantum>& q);

  const Options& options_;
  std::vector<RobotSpec> robots_;
  world::World world_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<Report> last_;
  std::vector<std::vector<RabDelivery>> rab_next_;
  std::vector<RobotView> views_;
  SwarmObserver* observer_ = nullptr;
};

}  // namespace runner::swarm
