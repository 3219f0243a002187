// Infrared light from one robot's proximity emitters on another robot's
// phototransistors. Each emitter and each sensor sits on the body's rim in
// its sensor's direction and has a cos^2 lobe about that direction (nothing
// beyond 90 degrees, where the own body is in the way); the light falls with
// the square of the distance plus a near-field offset, and a wall, an
// obstacle or a third body on the straight line stops it.
//
// The gain and the offset are set so that two robots facing each other with
// a gap of 1 to 6 cm read close to the amplitudes real robots give at those
// gaps (the infrared link's distance table): about 700 counts at 3 cm.
#pragma once

#include <array>

#include "world/world.h"

namespace sim {

class InterRobotIr {
 public:
  static constexpr double kGain = 1.22e6;       // counts x mm^2
  static constexpr double kNearOffset = 8.92;   // mm
  // Centres further apart than this see nothing of each other (a few counts
  // at most, below the sensors' noise).
  static constexpr double kReach = 500;  // mm

  // Counts on each sensor of the robot at `self` from each emitter group of
  // the robot at `other`, fully lit. `other_index` is the sender's place in
  // the world's other bodies (it does not hide its own light).
  using Coupling = std::array<std::array<double, 8>, 4>;
  static Coupling coupling(const world::World& world, const world::Pose& self, const world::Pose& other,
                           int other_index);
  // Light from one emitter (position, direction) on one sensor, unoccluded.
  static double light(world::Vec2 emitter, double emitter_dir, world::Vec2 sensor, double sensor_dir);
};

}  // namespace sim
