// The whole firmware in the arena: the wheels' steps move the simulated
// robot, the proximity sensors see walls and the room's light, and obstacle
// avoidance keeps the robot off the walls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "behaviors.h"
#include "firmware/sense_move_util.h"
#include "harness/robot.h"
#include "motors.h"
#include "sensors/proximity.h"
#include "world/body.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

namespace {

// Drives each wheel by `steps` at `speed` (signed per wheel) and stops it
// exactly there, polling its count from a thread above the services.
void drive_steps(sense_move::Guest& guest, int left_speed, int right_speed, int steps) {
  static int ls, rs, n;
  ls = left_speed;
  rs = right_speed;
  n = steps;
  ASSERT_TRUE(guest.run([] {
    left_motor_set_pos(0);
    right_motor_set_pos(0);
    motor_set_speed(&left_motor, ls);
    motor_set_speed(&right_motor, rs);
    bool left_done = false, right_done = false;
    while (!left_done || !right_done) {
      // The getters are firmware functions: each call lets time pass.
      if (!left_done && std::abs(left_motor_get_pos()) >= n) {
        motor_set_speed(&left_motor, 0);
        left_done = true;
      }
      if (!right_done && std::abs(right_motor_get_pos()) >= n) {
        motor_set_speed(&right_motor, 0);
        right_done = true;
      }
    }
  }));
}

TEST(Motion, AThousandStepsForwardRollOneWheelCircumference) {
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::Guest guest(r, NORMALPRIO + 5);
  const world::Pose p0 = r.board().world().pose();
  drive_steps(guest, 1000, 1000, 1000);
  r.run_for(100 * kMillisecond);
  const world::Pose p1 = r.board().world().pose();
  EXPECT_EQ(1000, left_motor_get_pos());
  EXPECT_EQ(1000, right_motor_get_pos());
  EXPECT_EQ(2000, r.board().world().half_steps(world::Wheel::kLeft));
  EXPECT_EQ(2000, r.board().world().half_steps(world::Wheel::kRight));
  const double moved = std::hypot(p1.x - p0.x, p1.y - p0.y);
  EXPECT_NEAR(world::body::kWheelCircumference, moved, 1.0);
  EXPECT_NEAR(0.0, world::wrap_angle(p1.heading - p0.heading), 0.01);
  // Straight ahead along the heading.
  const double along = (p1.x - p0.x) * std::cos(p0.heading) + (p1.y - p0.y) * std::sin(p0.heading);
  EXPECT_NEAR(world::body::kWheelCircumference, along, 1.0);
}

TEST(Motion, OppositeSpeedsTurnTheRobotOnTheSpot) {
  struct Case {
    int left, right;
    double turn;  // radians, counter-clockwise
  };
  // 500 steps roll each wheel 64.4 mm, in opposite ways 53 mm apart.
  const double arc = world::body::kWheelCircumference / 2;
  const Case cases[] = {{-500, 500, 2 * arc / world::body::kWheelSpacing},
                        {700, -700, -2 * arc / world::body::kWheelSpacing}};
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::Guest guest(r, NORMALPRIO + 5);
  for (const Case& c : cases) {
    const world::Pose p0 = r.board().world().pose();
    drive_steps(guest, c.left, c.right, 500);
    r.run_for(100 * kMillisecond);
    const world::Pose p1 = r.board().world().pose();
    EXPECT_NEAR(0.0, std::hypot(p1.x - p0.x, p1.y - p0.y), 0.5) << c.left;
    EXPECT_NEAR(world::wrap_angle(c.turn), world::wrap_angle(p1.heading - p0.heading), 0.01) << c.left;
  }
}

TEST(ProximityInTheWorld, AWallApproachedHeadOnRaisesTheFrontSensors) {
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  // Facing the arena's east wall (x = 1000), the body's edge `gap` mm away.
  const double gaps[] = {200, 100, 60, 40, 25, 15, 8, 3};
  std::vector<int> front0, front7, back;
  for (double gap : gaps) {
    r.board().world().place({1000 - world::body::kRadius - gap, 400, 0});
    r.run_for(50 * kMillisecond);
    front0.push_back(get_prox(0));
    front7.push_back(get_prox(7));
    back.push_back(get_prox(3) + get_prox(4));
  }
  EXPECT_LT(front0.front(), 10);
  EXPECT_LT(front7.front(), 10);
  for (size_t k = 1; k < front0.size(); ++k) {
    EXPECT_GT(front0[k], front0[k - 1]) << gaps[k];
    EXPECT_GT(front7[k], front7[k - 1]) << gaps[k];
    EXPECT_LT(back[k], 20) << gaps[k];
  }
  EXPECT_GT(front0.back(), 1000);
}

TEST(ProximityInTheWorld, BrighterAmbientLightLowersTheAmbientReading) {
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  const double lux[] = {0, 100, 300, 1000, 3000, 6000};
  std::vector<int> ambient;
  for (double l : lux) {
    r.board().world().set_ambient_lux(l);
    r.run_for(50 * kMillisecond);
    int sum = 0;
    for (unsigned i = 0; i < 8; ++i) sum += get_ambient_light(i);
    ambient.push_back(sum / 8);
  }
  EXPECT_GT(ambient.front(), 3500);
  for (size_t k = 1; k < ambient.size(); ++k) EXPECT_LT(ambient[k], ambient[k - 1]) << lux[k];
}

TEST(ObstacleAvoidanceInTheArena, DrivingAt600StepsPerSecondForTwoMinutesNeverTouchesAWall) {
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  ASSERT_TRUE(sense_move::wait_startup(r));
  sense_move::Guest guest(r);
  ASSERT_TRUE(guest.run([] {
    enable_obstacle_avoidance();
    left_motor_set_speed(600);
    right_motor_set_speed(600);
  }));
  world::World& w = r.board().world();
  const world::Pose start = w.pose();
  double travelled = 0, farthest = 0;
  world::Pose last = start;
  for (int k = 0; k < 12000; ++k) {
    r.run_for(10 * kMillisecond);
    ASSERT_FALSE(w.touching()) << "at " << k * 10 << " ms, pose " << w.pose().x << " " << w.pose().y;
    const world::Pose p = w.pose();
    travelled += std::hypot(p.x - last.x, p.y - last.y);
    farthest = std::max(farthest, std::hypot(p.x - start.x, p.y - start.y));
    last = p;
  }
  EXPECT_EQ(0u, w.blocked_half_steps());
  // It went places: most of two minutes at up to 77 mm/s.
  EXPECT_GT(travelled, 4000.0);
  EXPECT_GT(farthest, 300.0);
  EXPECT_FALSE(r.machine().halted()) << r.machine().halt_reason();
}

TEST(SenseAndMove, TheSameRunGivesTheSameTrace) {
  const auto run = [] {
    // Left standing: the child ends without tearing the board down.
    Robot& r = *new Robot;
    if (!sense_move::until_running(r) || !sense_move::wait_startup(r)) return;
    sense_move::Guest guest(r);
    guest.run([] {
      enable_obstacle_avoidance();
      left_motor_set_speed(900);
      right_motor_set_speed(700);
    });
    r.run_for(5 * kSecond);
  };
  const std::string a = harness::trace_of_child(run);
  const std::string b = harness::trace_of_child(run);
  EXPECT_NE(std::string::npos, a.find(" pose "));
  EXPECT_NE(std::string::npos, a.find(" pin PE9 "));
  EXPECT_EQ(a, b);
}

}  // namespace
