// The robots of a swarm: where each stands and how it is fitted, from
// --robots N (a ring facing its centre) or a robots file, and the options of
// each robot's own run derived from the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "world/arena.h"

namespace runner::swarm {

struct RobotSpec {
  world::Pose pose;
  int selector = 8;
  std::uint64_t seed = 1;
  std::string imu = "mpu9250";
  bool range_bearing = false;
  bool ground_module = true;
  bool tof = true;
  vm::Time power_on = 0;  // swarm time at which the robot is switched on
  bool power_on_set = false;
  std::optional<Options::Fault> fault;  // a fault of this robot's firmware
};

inline constexpr int kMaxRobots = 64;
// Neighbours of a ring are this far apart, centre to centre (mm).
inline constexpr double kRingSpacing = 100;
// Robots are switched on one after another, spread over this time, so that
// their firmware does not run in step (the transceiver's period).
inline constexpr vm::Time kPowerOnSpread = 100 * vm::kMillisecond;

// The robots for `options.robots` in `arena`, or without it the arena's own
// robot lines; nullopt and a one-line reason
// for a bad count, a bad file or robots overlapping each other or a solid.
std::optional<std::vector<RobotSpec>> load_robots(const Options& options, const world::Arena& arena,
                                                  std::string* error);

// Robot `index`'s own options: its fitting, its trace, flash, waveform and
// path files (NAME.N.EXT), its USB port (tcp:BASE+N, or a pty of its own),
// its live view (PORT+N).
Options robot_options(const Options& global, const RobotSpec& spec, int index);

// FILE with the robot's number before its extension.
std::string per_robot_file(const std::string& file, int index);

}  // namespace runner::swarm
