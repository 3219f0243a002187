/*
 * Decides whether a transmission reaches another robot, testing distance before line of sight, and
 * builds the receiver's message from the vector between the two positions.
 */
#include "devices/range_bearing_link.h"

#include <algorithm>
#include <cmath>

namespace sim {

std::optional<RangeBearing::Message> range_bearing_heard(const world::World& world, const world::Pose& from,
                                                         int from_index, const world::Pose& to, int to_index,
                                                         std::uint16_t data, std::uint8_t range_setting) {
  // Points from the receiver to the sender, as the bearing needs.
  const world::Vec2 d = from.position() - to.position();
  const double dist = world::length(d);
  if (dist > range_setting * kRangeBearingReachPerSetting) return std::nullopt;
  if (!world.clear_line(to.position(), from.position(), from_index, to_index)) return std::nullopt;
  RangeBearing::Message m;
  m.data = data;
  m.bearing_rad = world::wrap_angle(std::atan2(d.y, d.x) - to.heading);
  m.range = static_cast<std::uint16_t>(std::min(65535.0, std::round(dist)));
  const double sector = 2 * world::kPi / RangeBearing::kSensors;
  const double turned = m.bearing_rad < 0 ? m.bearing_rad + 2 * world::kPi : m.bearing_rad;
  // Sectors are centred on their transceivers. A bearing of -0.1 turns into 6.18, rounds to sector
  // 12 and wraps to 0.
  m.sensor = static_cast<std::uint8_t>(static_cast<int>(std::lround(turned / sector)) % RangeBearing::kSensors);
  return m;
}

}  // namespace sim
