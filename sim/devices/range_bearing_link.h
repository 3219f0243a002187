// What one range-and-bearing board hears of another's transmission: the
// value, the sender's bearing in the receiver's frame, the range between
// centres in millimetres and the transceiver facing the sender (12 round
// the ring, one every 30 degrees, 0 straight ahead, counter-clockwise), when
// the sender is within its range setting's reach and nothing solid lies
// between the two.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/range_bearing.h"
#include "world/world.h"

namespace sim {

// Reach per unit of the range setting (the firmware writes 150: 1.5 m).
inline constexpr double kRangeBearingReachPerSetting = 10;  // mm

// `world` holds the robots' bodies as its other bodies; `from` and `to`
// are their places there (skipped as obstacles).
std::optional<RangeBearing::Message> range_bearing_heard(const world::World& world, const world::Pose& from,
                                                         int from_index, const world::Pose& to, int to_index,
                                                         std::uint16_t data, std::uint8_t range_setting);

}  // namespace sim
