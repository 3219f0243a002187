/*
 * Works out how strongly one robot's infrared emitters light another's sensors. coupling() drops
 * distant pairs, places emitters and sensors on the two rims, and sums light() over the pairs.
 * light() knows nothing of obstacles, so coupling() tests the line of sight itself, and does so
 * after the cheaper lobe test.
 */
#include "devices/inter_robot_ir.h"

#include <cmath>

#include "devices/proximity_sensors.h"

namespace sim {
namespace {

double lobe(double cos_off_axis) { return cos_off_axis > 0 ? cos_off_axis * cos_off_axis : 0; }

world::Vec2 rim(const world::Pose& p, double dir) { return p.position() + world::unit(dir) * world::body::kRadius; }

double sensor_dir(const world::Pose& p, int s) {
  return p.heading + kProximitySensors.at(static_cast<std::size_t>(s)).angle_deg * world::kPi / 180;
}

}  // namespace

double InterRobotIr::light(world::Vec2 emitter, double emitter_dir, world::Vec2 sensor, double sensor_dir) {
  const world::Vec2 d = sensor - emitter;
  const double dist = world::length(d);
  // Coincident points have no direction; leaving here avoids the division by zero below.
  if (dist <= 0) return 0;
  const world::Vec2 u = d * (1 / dist);
  const double le = lobe(world::dot(u, world::unit(emitter_dir)));
  // The minus turns the ray round: a sensor facing the emitter gets cosine 1.
  const double lr = lobe(-world::dot(u, world::unit(sensor_dir)));
  if (le == 0 || lr == 0) return 0;
  const double r = dist + kNearOffset;
  return kGain * le * lr / (r * r);
}

InterRobotIr::Coupling InterRobotIr::coupling(const world::World& world, const world::Pose& self,
                                              const world::Pose& other, int other_index) {
  Coupling c{};
  if (world::length(self.position() - other.position()) > kReach) return c;
  for (int e = 0; e < 8; ++e) {
    const double edir = sensor_dir(other, e);
    const world::Vec2 ep = rim(other, edir);
    for (int s = 0; s < 8; ++s) {
      const double sdir = sensor_dir(self, s);
      const world::Vec2 sp = rim(self, sdir);
      const double l = light(ep, edir, sp, sdir);
      if (l == 0 || !world.clear_line(sp, ep, other_index)) continue;
      // Opposite emitters share a group: 1 and 5 both add to row 1.
      c[static_cast<std::size_t>(e % 4)][static_cast<std::size_t>(s)] += l;
    }
  }
  return c;
}

}  // namespace sim
