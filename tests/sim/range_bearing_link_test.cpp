// What one robot's range-and-bearing board hears of another's: bearing in
// its own frame, range, the transceiver facing the sender, the reach of the
// range setting, and walls or a third body in the way.
#include "devices/range_bearing_link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "world/arena_file.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<world::World> world_with(const char* text, std::vector<world::Vec2> bodies) {
  // The robot of a run of one stands out of the way.
  auto r = world::parse_arena(std::string(text) + "start 100 100 0\n");
  EXPECT_TRUE(r.arena.has_value()) << r.error;
  auto w = std::make_unique<world::World>(std::move(*r.arena));
  w->set_other_bodies(std::move(bodies));
  return w;
}

TEST(RangeBearingLink, BearingRangeAndSensorInTheReceiversFrame) {
  const struct {
    world::Pose from, to;
    double bearing;
    int sensor;
  } kCases[] = {
      {{800, 500, 0}, {500, 500, 0}, 0, 0},               // straight ahead
      {{500, 800, 0}, {500, 500, 0}, kPi / 2, 3},         // on the left
      {{500, 800, 0}, {500, 500, kPi / 2}, 0, 0},         // ahead once turned to face it
      {{200, 500, 0}, {500, 500, 0}, kPi, 6},             // behind
      {{500, 200, 0}, {500, 500, 0}, -kPi / 2, 9},        // on the right
      {{712, 712, 0}, {500, 500, 0}, kPi / 4, 2},         // half way between transceivers 1 and 2
  };
  for (const auto& c : kCases) {
    const auto w = world_with("arena 1000 1000\n", {c.from.position(), c.to.position()});
    const auto m = sim::range_bearing_heard(*w, c.from, 0, c.to, 1, 1234, 150);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(1234, m->data);
    EXPECT_NEAR(c.bearing, std::abs(m->bearing_rad) == kPi ? kPi : m->bearing_rad, 1e-9);
    EXPECT_EQ(std::lround(world::length(c.from.position() - c.to.position())), m->range);
    if (c.bearing != kPi / 4) {
      EXPECT_EQ(c.sensor, m->sensor);
    } else {
      EXPECT_TRUE(m->sensor == 1 || m->sensor == 2) << int(m->sensor);  // half way between two
    }
  }
}

TEST(RangeBearingLink, NothingBeyondTheReachOrBehindAWallOrABody) {
  const world::Pose a{200, 500, 0}, b{800, 500, kPi};
  // 600 mm apart: a setting of 60 reaches, 59 does not.
  const auto open = world_with("arena 1000 1000\n", {a.position(), b.position()});
  EXPECT_TRUE(sim::range_bearing_heard(*open, a, 0, b, 1, 7, 60).has_value());
  EXPECT_FALSE(sim::range_bearing_heard(*open, a, 0, b, 1, 7, 59).has_value());
  const auto walled = world_with("arena 1000 1000\nwall 500 400 500 600\n", {a.position(), b.position()});
  EXPECT_FALSE(sim::range_bearing_heard(*walled, a, 0, b, 1, 7, 150).has_value());
  const auto third = world_with("arena 1000 1000\n", {a.position(), b.position(), {500, 520}});
  EXPECT_FALSE(sim::range_bearing_heard(*third, a, 0, b, 1, 7, 150).has_value());
  const auto aside = world_with("arena 1000 1000\n", {a.position(), b.position(), {500, 600}});
  EXPECT_TRUE(sim::range_bearing_heard(*aside, a, 0, b, 1, 7, 150).has_value());
}

}  // namespace
