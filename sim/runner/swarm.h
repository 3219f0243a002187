// Several robots in one world (--robots, --swarm): the coordinator and one
// process per robot, each robot's firmware on its own board. See
// docs/swarm.md.
#pragma once

#include <functional>

#include "lockstep.h"
#include "options.h"

namespace runner::swarm {

// Whether the options ask for several robots: --robots, --swarm, or an
// arena file with robot lines.
bool wanted(const Options& options);

// The ordinary run of one robot, with its side of the lockstep.
using RobotRun = std::function<int(const Options&, Lockstep*)>;

// Runs the swarm: with socket pairs, the coordinator here and the robots in
// processes it starts; with --swarm, this process's part of the MPI job.
// The exit status: the coordinator's failure, else the first robot's
// non-zero status, else 0.
int main(const Options& options, const RobotRun& run_robot);

}  // namespace runner::swarm
