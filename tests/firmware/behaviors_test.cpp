// Obstacle avoidance with the sensor readings the test dictates: the wheel
// speeds it computes from the targets and the eight sensors, the speed
// commands it takes over while on, and what it leaves when switched off.
#include "behaviors.h"

#include <gtest/gtest.h>

#include <array>

#include "firmware/sense_move_util.h"
#include "harness/robot.h"
#include "motors.h"
#include "sensors/proximity.h"

using harness::kMillisecond;
using harness::Robot;

namespace {

struct Fixture {
  Robot r;
  sense_move::ProximityInputs in;
  sense_move::Guest guest{r};

  // The start-up calibration runs on zero deltas, so the offsets stay 0.
  Fixture() {
    EXPECT_TRUE(sense_move::until_running(r));
    EXPECT_TRUE(sense_move::wait_startup(r));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(get_prox(i), get_calibrated_prox(i));
  }
  void deltas(const std::array<int, 8>& d) {
    for (int i = 0; i < 8; ++i) in.set(i, 3000, 3000 - d[static_cast<size_t>(i)]);
  }
};

TEST(ObstacleAvoidance, WheelSpeedsAreTheTargetsPlusTheSensorsCorrection) {
  struct Case {
    const char* what;
    std::array<int, 8> prox;
    int target_left, target_right;
    int left, right;
  };
  const Case cases[] = {
      {"all at 4 or below: the targets", {4, 3, 0, 4, 1, 2, 4, 0}, 300, 300, 300, 300},
      {"sensor 2 at 100", {0, 0, 100, 0, 0, 0, 0, 0}, 300, 300, -100, 700},
      {"sensor 0 at 200", {200, 0, 0, 0, 0, 0, 0, 0}, 300, 300, -200, 600},
      {"a negative target flips x on its side", {200, 0, 0, 0, 0, 100, 0, 0}, -300, 300, -200, 200},
      {"just above the noise floor", {0, 0, 0, 5, 0, 0, 0, 0}, 300, 300, 294, 310},
      {"halves round down", {0, 10, 0, 0, 0, 0, 0, 0}, 300, 300, 277, 317},
      {"behind on the left", {0, 0, 0, 0, 7, 0, 0, 0}, 300, 300, 315, 291},
      {"clamped to the motors' limit", {2000, 0, 0, 0, 0, 0, 0, 0}, 600, 600, -1100, 1100},
      {"both targets negative", {0, 0, 100, 0, 0, 0, 0, 0}, -300, -300, -700, 100},
  };
  Fixture f;
  ASSERT_TRUE(f.guest.run([] { enable_obstacle_avoidance(); }));
  for (const Case& c : cases) {
    f.deltas(c.prox);
    static const Case* k;
    k = &c;
    ASSERT_TRUE(f.guest.run([] {
      left_motor_set_speed(k->target_left);
      right_motor_set_speed(k->target_right);
    }));
    // The new readings scanned, then a cycle of the behaviour.
    EXPECT_TRUE(f.r.run_until(
        [&] {
          for (int i = 0; i < 8; ++i)
            if (get_calibrated_prox(i) != c.prox[static_cast<size_t>(i)]) return false;
          return true;
        },
        200 * kMillisecond))
        << c.what;
    f.r.run_for(60 * kMillisecond);
    EXPECT_EQ(c.left, left_motor.desired_speed) << c.what;
    EXPECT_EQ(c.right, right_motor.desired_speed) << c.what;
  }
}

TEST(ObstacleAvoidance, WhileOnTheSpeedCommandsOnlySetItsTargetsAndOffLeavesTheWheelsTurning) {
  Fixture f;
  f.deltas({0, 0, 0, 0, 0, 0, 0, 0});
  static int left_right_after_command[2];
  static pwmcnt_t period_after_command;
  ASSERT_TRUE(f.guest.run([] {
    motor_set_speed(&left_motor, 150);
    motor_set_speed(&right_motor, 150);
    // Switched on with targets never set: 0, and nothing near.
    enable_obstacle_avoidance();
  }));
  f.r.run_for(60 * kMillisecond);
  EXPECT_EQ(0, left_motor.desired_speed);
  EXPECT_EQ(0, right_motor.desired_speed);
  ASSERT_TRUE(f.guest.run([] {
    const pwmcnt_t before = PWMD4.period;
    left_motor_set_speed(500);
    right_motor_set_speed(-400);
    left_right_after_command[0] = left_motor.desired_speed;
    left_right_after_command[1] = right_motor.desired_speed;
    period_after_command = PWMD4.period == before ? 0 : PWMD4.period;
  }));
  EXPECT_EQ(0, left_right_after_command[0]);
  EXPECT_EQ(0, left_right_after_command[1]);
  EXPECT_EQ(0u, period_after_command);
  f.r.run_for(60 * kMillisecond);
  EXPECT_EQ(500, left_motor.desired_speed);
  EXPECT_EQ(-400, right_motor.desired_speed);

  // Turning away from a wall on the right, then switched off: the wheels
  // keep the last speeds it gave them, whatever the sensors see next.
  f.deltas({0, 0, 100, 0, 0, 0, 0, 0});
  ASSERT_TRUE(f.guest.run([] {
    left_motor_set_speed(300);
    right_motor_set_speed(300);
  }));
  f.r.run_for(60 * kMillisecond);
  ASSERT_EQ(-100, left_motor.desired_speed);
  ASSERT_EQ(700, right_motor.desired_speed);
  ASSERT_TRUE(f.guest.run([] { disable_obstacle_avoidance(); }));
  EXPECT_EQ(0, obstacle_avoidance_enabled());
  f.deltas({0, 0, 0, 0, 0, 0, 0, 0});
  // A new speed takes effect at the timer's next update, up to one halt
  // period after the command: measure from the first steps.
  const int32_t left_before = left_motor.count, right_before = right_motor.count;
  ASSERT_TRUE(f.r.run_until(
      [&] { return left_motor.count != left_before && right_motor.count != right_before; }, 500 * kMillisecond,
      100 * harness::kMicrosecond));
  const int32_t left0 = left_motor.count, right0 = right_motor.count;
  f.r.run_for(500 * kMillisecond);
  EXPECT_EQ(-100, left_motor.desired_speed);
  EXPECT_EQ(700, right_motor.desired_speed);
  EXPECT_NEAR(-100.0, double(left_motor.count - left0), 4.0);
  EXPECT_NEAR(700.0, double(right_motor.count - right0), 4.0);
  // Off, the commands drive the motors again.
  ASSERT_TRUE(f.guest.run([] { left_motor_set_speed(200); }));
  EXPECT_EQ(200, left_motor.desired_speed);
  // And on again, the old targets are back.
  ASSERT_TRUE(f.guest.run([] { enable_obstacle_avoidance(); }));
  f.r.run_for(60 * kMillisecond);
  EXPECT_EQ(300, left_motor.desired_speed);
  EXPECT_EQ(300, right_motor.desired_speed);
}

}  // namespace
