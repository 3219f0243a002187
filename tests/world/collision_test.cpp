// Walls and obstacles are solid: the body stops at them, never goes in, and
// says when it touches.
#include <gtest/gtest.h>

#include <string>

#include "world/arena.h"
#include "world/world.h"

namespace world {
namespace {

struct Obstacle {
  const char* name;
  Arena arena;
  Pose start;
  double stop_x;  // where the centre must come to rest driving along +x
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Obstacle& c, std::ostream* os) { *os << c.name; }

Arena with_wall(Vec2 a, Vec2 b) {
  Arena r;
  r.walls.push_back({a, b, {}});
  return r;
}
Arena with_box(Vec2 c, double w, double d, double angle) {
  Arena r;
  r.boxes.push_back({c, w, d, angle, {}});
  return r;
}
Arena with_cylinder(Vec2 c, double radius) {
  Arena r;
  r.cylinders.push_back({c, radius, {}});
  return r;
}

// Drives both wheels forward until `n` half-step pairs have been tried.
void push(World& w, int n, int direction = +1) {
  for (int i = 0; i < n; ++i) {
    const auto t = static_cast<vm::Time>(i) * vm::kMillisecond;
    w.half_step(Wheel::kLeft, direction, t);
    w.half_step(Wheel::kRight, direction, t + vm::kMillisecond / 2);
  }
}

class Blocking : public testing::TestWithParam<Obstacle> {};

TEST_P(Blocking, BodyStopsAtTheSurfaceWithoutEnteringIt) {
  const Obstacle& o = GetParam();
  World w(o.arena);
  w.place(o.start);
  ASSERT_FALSE(w.touching());
  double min_clearance = 1e9;
  for (int i = 0; i < 3000; ++i) {
    const auto t = static_cast<vm::Time>(i) * vm::kMillisecond;
    w.half_step(Wheel::kLeft, +1, t);
    min_clearance = std::min(min_clearance, w.arena().distance_to_solid(w.pose().position()));
    w.half_step(Wheel::kRight, +1, t + vm::kMillisecond / 2);
    min_clearance = std::min(min_clearance, w.arena().distance_to_solid(w.pose().position()));
  }
  EXPECT_GE(min_clearance, body::kRadius);
  EXPECT_TRUE(w.touching());
  EXPECT_GT(w.blocked_half_steps(), 0u);
  // It got as close as a half-step allows.
  EXPECT_NEAR(w.pose().x, o.stop_x, body::kHalfStepLength);
  // Pushing does not turn a body that pushes straight.
  EXPECT_NEAR(w.pose().heading, 0, 0.01);
  // A stuck body feels no forward speed even though its wheels turn.
  EXPECT_NEAR(w.motion(3000 * vm::kMillisecond).speed, 0, 1e-9);

  // It can always back away.
  push(w, 100, -1);
  EXPECT_FALSE(w.touching());
  EXPECT_LT(w.pose().x, o.stop_x - 5);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, Blocking,
    testing::Values(
        Obstacle{"Wall", with_wall({200, -500}, {200, 500}), {100, 0, 0}, 165},
        Obstacle{"WallEnd", with_wall({200, -500}, {200, 10}), {100, 10, 0}, 165},
        Obstacle{"Box", with_box({250, 0}, 100, 40, 0), {100, 0, 0}, 165},
        Obstacle{"TurnedBox",
                 with_box({250, 0}, 100, 100, kPi / 4),
                 {0, 0, 0},
                 250 - 50 * std::sqrt(2.0) - body::kRadius},
        Obstacle{"Cylinder", with_cylinder({250, 0}, 20), {100, 0, 0}, 250 - 20 - body::kRadius}),
    [](const testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

TEST(Collision, OneWheelPushingAWallTurnsTheBodyInPlace) {
  World w(with_wall({200, -500}, {200, 500}));
  w.place({165 - body::kHalfStepLength / 4, 0, 0});
  ASSERT_TRUE(w.touching());
  const Vec2 before = w.pose().position();
  // The right wheel alone would swing the centre forward into the wall.
  w.half_step(Wheel::kRight, +1, 0);
  EXPECT_EQ(w.pose().position(), before);
  EXPECT_NEAR(w.pose().heading, body::kHalfStepLength / body::kWheelSpacing, 1e-12);
  EXPECT_EQ(w.blocked_half_steps(), 1u);
}

TEST(Collision, PlacedInsideAnObstacleOnlyWayOutSucceeds) {
  World w(with_box({0, 0}, 200, 200, 0));
  w.place({50, 0, 0});  // centre inside the box, facing its +x side
  EXPECT_TRUE(w.touching());
  push(w, 10, -1);  // deeper
  EXPECT_EQ(w.pose().x, 50);
  push(w, 10, +1);  // out
  EXPECT_GT(w.pose().x, 50);
}

TEST(Collision, TouchingMeansWithinTheContactTolerance) {
  World w(with_wall({200, -500}, {200, 500}));
  struct Case {
    double x;
    bool touching;
  };
  for (const Case c : {Case{100, false}, Case{165 - 2 * World::kContactTolerance, false},
                       Case{165 - World::kContactTolerance / 2, true}, Case{165, true}}) {
    w.place({c.x, 0, 1.0});
    EXPECT_EQ(w.touching(), c.touching) << c.x;
  }
}

}  // namespace
}  // namespace world
