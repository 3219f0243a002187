// One robot's side of a swarm's lockstep, as the ordinary run loop sees it:
// the robot runs to a horizon, exchanges with the coordinator there, and gets
// the next horizon. Absent in a run of one robot.
#pragma once

#include "devices/board_model.h"
#include "vm_time.h"

namespace runner {

class Looking;

class Lockstep {
 public:
  virtual ~Lockstep() = default;
  // The board is built; the firmware has not been reset yet.
  virtual void attach(sim::BoardModel& board) = 0;
  // Where the robot stands at power-on.
  virtual world::Pose start_pose() const = 0;
  // Waits out the swarm's time before this robot is switched on. False when
  // the run ends first.
  virtual bool power_on() = 0;
  // The robot's own virtual time it may run to before the next exchange.
  virtual vm::Time horizon() const = 0;
  // At the horizon: hands over what the robot did, takes what the others
  // did. False when the coordinator ends the run.
  virtual bool exchange() = 0;
  // The firmware stopped (halt, signal): the body stays in the world until
  // the coordinator ends the run.
  virtual void idle() = 0;
  // The run's live view, which a swarm's robot answers through the lockstep.
  virtual void set_looking(Looking* /*looking*/) {}
};

// "tarlo2-sim", or "tarlo2-sim robot N" in a swarm's robot process: the name
// on the runner's messages.
const char* who();
void set_who(const char* name);

}  // namespace runner
