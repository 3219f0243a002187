// The body's motion from wheel half-steps: distances, turns, pivots and the
// motion an IMU would feel.
#include <gtest/gtest.h>

#include <cmath>

#include "world/arena.h"
#include "world/world.h"

namespace world {
namespace {

// Open floor: nothing to bump into.
Arena open_floor() {
  Arena a;
  a.start = {0, 0, 0};
  return a;
}

constexpr vm::Time kInterval = 1 * vm::kMillisecond;

// n half-steps of each wheel, interleaved, one every kInterval.
vm::Time drive(World& w, int n, int left, int right, vm::Time t = 0) {
  for (int i = 0; i < n; ++i) {
    if (left != 0) w.half_step(Wheel::kLeft, left, t);
    if (right != 0) w.half_step(Wheel::kRight, right, t + kInterval / 2);
    t += kInterval;
  }
  return t;
}

TEST(Kinematics, ThousandStepsOfBothWheelsIsOneWheelTurn) {
  // A step is two half-steps; 1000 steps turn a wheel once.
  struct Case {
    double heading;
    int direction;
  };
  for (const Case c : {Case{0, +1}, Case{0, -1}, Case{2.0, +1}, Case{-kPi / 3, -1}}) {
    World w(open_floor());
    w.place({10, 20, c.heading});
    drive(w, 2 * body::kStepsPerTurn, c.direction, c.direction);
    const Vec2 moved = w.pose().position() - Vec2{10, 20};
    EXPECT_NEAR(length(moved), kPi * body::kWheelDiameter, 1.0) << c.heading;
    EXPECT_NEAR(dot(moved, unit(c.heading)), c.direction * kPi * 41.0, 1.0);
    EXPECT_NEAR(wrap_angle(w.pose().heading - c.heading), 0, 1e-9);
    EXPECT_EQ(w.half_steps(Wheel::kLeft), c.direction * 2000);
    EXPECT_EQ(w.half_steps(Wheel::kRight), c.direction * 2000);
  }
}

TEST(Kinematics, OppositeWheelsTurnOnTheSpot) {
  struct Case {
    int left, right, n;
  };
  for (const Case c : {Case{-1, +1, 500}, Case{+1, -1, 500}, Case{-1, +1, 2000}}) {
    World w(open_floor());
    w.place({100, 100, 0.5});
    drive(w, c.n, c.left, c.right);
    // Each half-step of either wheel turns the body by its arc over the track.
    const double expected = c.right * c.n * 2 * body::kHalfStepLength / body::kWheelSpacing;
    EXPECT_NEAR(wrap_angle(w.pose().heading - 0.5 - expected), 0, 1e-9) << c.n;
    EXPECT_NEAR(length(w.pose().position() - Vec2{100, 100}), 0, 0.05);
  }
}

TEST(Kinematics, OneWheelPivotsAboutTheOther) {
  for (const Wheel moving : {Wheel::kLeft, Wheel::kRight}) {
    World w(open_floor());
    w.place({0, 0, kPi / 2});  // facing +y: the left wheel is at x = -26.5
    const Vec2 still{moving == Wheel::kRight ? -body::kWheelSpacing / 2 : body::kWheelSpacing / 2,
                     0};
    const int n = 3000;
    for (int i = 0; i < n; ++i) w.half_step(moving, +1, static_cast<vm::Time>(i) * kInterval);
    // The standing wheel has not moved and the centre stayed on its circle.
    const Vec2 still_now = w.to_world(
        {0, moving == Wheel::kRight ? body::kWheelSpacing / 2 : -body::kWheelSpacing / 2});
    EXPECT_NEAR(length(still_now - still), 0, 1e-6);
    EXPECT_NEAR(length(w.pose().position() - still), body::kWheelSpacing / 2, 1e-6);
    const double turned = n * body::kHalfStepLength / body::kWheelSpacing;
    EXPECT_NEAR(
        wrap_angle(w.pose().heading - kPi / 2 - (moving == Wheel::kRight ? turned : -turned)), 0,
        1e-9);
  }
}

TEST(Kinematics, ArcRadiusFollowsTheWheelRatio) {
  // Right wheel twice as fast as the left: radius L/2 * (vr + vl) / (vr - vl) = 1.5 L.
  World w(open_floor());
  w.place({0, 0, 0});
  const Vec2 centre{0, 1.5 * body::kWheelSpacing};
  double worst = 0;
  vm::Time t = 0;
  for (int i = 0; i < 8000; ++i) {  // about three laps
    w.half_step(Wheel::kRight, +1, t);
    w.half_step(Wheel::kRight, +1, t + kInterval / 2);
    w.half_step(Wheel::kLeft, +1, t + kInterval / 4);
    t += kInterval;
    worst =
        std::max(worst, std::abs(length(w.pose().position() - centre) - 1.5 * body::kWheelSpacing));
  }
  // Stepping wobbles about the true arc by about a half-step, and never drifts off it.
  EXPECT_LT(worst, 2 * body::kHalfStepLength);
}

TEST(Kinematics, MotionAsTheImuFeelsIt) {
  World w(open_floor());
  // 500 half-steps per second on both wheels: 500 * 0.0644 mm/s forward.
  const vm::Time half_ms = 2 * vm::kMillisecond;
  vm::Time t = 0;
  for (int i = 0; i < 100; ++i, t += half_ms) {
    w.half_step(Wheel::kLeft, +1, t);
    w.half_step(Wheel::kRight, +1, t + vm::kMillisecond);
  }
  const double v = 500 * body::kHalfStepLength;
  Motion m = w.motion(t);
  EXPECT_NEAR(m.speed, v, 1e-6);
  EXPECT_NEAR(m.yaw_rate, 0, 1e-9);
  EXPECT_NEAR(m.accel_forward, 0, 1e-6);  // steady for longer than the window

  // Shortly after starting from rest the body accelerates.
  World fresh(open_floor());
  const vm::Time t0 = vm::kSecond;
  for (int i = 0; i < 6; ++i) {
    fresh.half_step(Wheel::kLeft, +1, t0 + static_cast<vm::Time>(i) * half_ms);
    fresh.half_step(Wheel::kRight, +1, t0 + static_cast<vm::Time>(i) * half_ms + vm::kMillisecond);
  }
  EXPECT_NEAR(fresh.motion(t0 + 11 * vm::kMillisecond).accel_forward, v / 0.020, 1e-6);

  // The stream ends: after one and a half intervals the wheels are still.
  EXPECT_NEAR(w.motion(t + 10 * vm::kMillisecond).speed, 0, 1e-9);
  EXPECT_LT(w.motion(t + 10 * vm::kMillisecond).accel_forward, 0);

  // Spinning left on the spot: positive yaw, no speed.
  World spin(open_floor());
  t = 0;
  for (int i = 0; i < 100; ++i, t += half_ms) {
    spin.half_step(Wheel::kLeft, -1, t);
    spin.half_step(Wheel::kRight, +1, t + vm::kMillisecond);
  }
  m = spin.motion(t);
  EXPECT_NEAR(m.speed, 0, 1e-9);
  EXPECT_NEAR(m.yaw_rate, 2 * v / body::kWheelSpacing, 1e-6);
  EXPECT_NEAR(m.accel_lateral, 0, 1e-9);
}

TEST(Kinematics, SensorGeometryFollowsThePose) {
  World w(open_floor());
  w.place({100, 50, kPi / 2});
  // Body x is forward (+y here), body y is left (-x here).
  const Vec2 front = w.to_world({35, 0});
  EXPECT_NEAR(front.x, 100, 1e-9);
  EXPECT_NEAR(front.y, 85, 1e-9);
  const Vec2 left = w.to_world({0, 10});
  EXPECT_NEAR(left.x, 90, 1e-9);
  EXPECT_NEAR(left.y, 50, 1e-9);
  // North (+y by default) is straight ahead.
  EXPECT_NEAR(w.north_in_body(), 0, 1e-12);
}

}  // namespace
}  // namespace world
