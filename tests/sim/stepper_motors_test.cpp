// The motor model decodes the coil phases written on the GPIOE pins into
// wheel half-steps and moves the body.
#include "devices/stepper_motors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board_interface.h"
#include "cpu.h"
#include "harness/machine.h"
#include "trace.h"
#include "world/arena.h"

namespace sim {
namespace {

using vm::kMicrosecond;
using vm::kMillisecond;

// The half-step table as the firmware walks it: levels of phases 0..3.
constexpr std::array<std::array<int, 4>, 8> kTable = {{
    {1, 0, 1, 0},
    {0, 0, 1, 0},
    {0, 1, 1, 0},
    {0, 1, 0, 0},
    {0, 1, 0, 1},
    {0, 0, 0, 1},
    {1, 0, 0, 1},
    {1, 0, 0, 0},
}};

std::uint8_t bits(const std::array<int, 4>& levels) {
  std::uint8_t b = 0;
  for (int i = 0; i < 4; ++i)
    b |= static_cast<std::uint8_t>(levels[static_cast<std::size_t>(i)] << i);
  return b;
}

TEST(PhaseDecoder, FollowsTheTableTheShortWayRound) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> patterns;  // from rest on row 0
    std::vector<int> rows;               // what each one moved
  };
  const std::uint8_t off = 0;
  const std::vector<Case> cases = {
      {"up the table", {bits(kTable[1]), bits(kTable[2]), bits(kTable[3])}, {1, 1, 1}},
      {"down the table, wrapping",
       {bits(kTable[7]), bits(kTable[6]), bits(kTable[5])},
       {-1, -1, -1}},
      {"all off holds", {bits(kTable[1]), off, bits(kTable[2]), off, off}, {1, 0, 1, 0, 0}},
      {"coil ends together hold", {0x3, 0xC, 0xF, bits(kTable[1])}, {0, 0, 0, 1}},
      {"same row again", {bits(kTable[1]), bits(kTable[1])}, {1, 0}},
      {"jumps of two and three", {bits(kTable[2]), bits(kTable[5]), bits(kTable[3])}, {2, 3, -2}},
      {"half a turn away: no move", {bits(kTable[4]), bits(kTable[5])}, {0, 1}},
  };
  for (const Case& c : cases) {
    PhaseDecoder d;
    std::vector<int> got;
    for (std::uint8_t p : c.patterns) got.push_back(d.settle(p));
    EXPECT_EQ(got, c.rows) << c.what;
  }
}

// The firmware's side, written independently of the model: GPIOE pads of
// phases 0..3 and the way each motor walks the table going forward.
struct FirmwareMotor {
  std::array<int, 4> pads;
  int forward;  // table direction of a FORWARD half-step
  int index = 0;

  void write(const std::array<int, 4>& levels, const std::array<int, 4>& order) const {
    for (int phase : order)
      vm::board_interface().pins.resolved(vm::kPortE, pads[static_cast<std::size_t>(phase)],
                                levels[static_cast<std::size_t>(phase)] != 0);
  }
  void step(int direction, const std::array<int, 4>& order = {0, 1, 2, 3}) {
    index = (index + forward * direction + 8) % 8;
    write(kTable[static_cast<std::size_t>(index)], order);
  }
  void off(const std::array<int, 4>& order = {0, 1, 2, 3}) const { write({0, 0, 0, 0}, order); }
};

FirmwareMotor left_motor() { return {{9, 8, 11, 10}, +1}; }
FirmwareMotor right_motor() { return {{13, 12, 14, 15}, -1}; }

void idle_main() {
  for (;;) vm::cpu().idle();
}

// One board per process; the cases share it and its clock.
harness::Machine& machine() {
  static harness::Machine m(&idle_main);
  return m;
}

class StepperMotorsTest : public testing::Test {
 protected:
  StepperMotorsTest() {
    machine();
    for (int pad = 8; pad < 16; ++pad) vm::board_interface().pins.resolved(vm::kPortE, pad, false);
    machine().run_for(kMillisecond);
    world_.place({500, 500, 0});
    motors_.emplace(vm::board_interface().pins, world_);
  }

  // Lets virtual time pass (the phases settle, events run).
  void wait(vm::Time d) { machine().run_for(d); }

  world::World world_{world::Arena{}};
  std::optional<StepperMotors> motors_;
};

TEST_F(StepperMotorsTest, EachWheelForwardAndBack) {
  struct Case {
    const char* what;
    bool left;
    int direction;
  };
  for (const Case c : {Case{"left forward", true, +1}, Case{"left back", true, -1},
                       Case{"right forward", false, +1}, Case{"right back", false, -1}}) {
    FirmwareMotor m = c.left ? left_motor() : right_motor();
    world_.place({500, 500, 0});
    const auto wheel = c.left ? world::Wheel::kLeft : world::Wheel::kRight;
    const auto other = c.left ? world::Wheel::kRight : world::Wheel::kLeft;
    const std::int64_t before = world_.half_steps(wheel), other_before = world_.half_steps(other);
    for (int i = 0; i < 40; ++i) {
      m.step(c.direction);
      wait(kMillisecond);
    }
    m.off();
    wait(kMillisecond);
    EXPECT_EQ(world_.half_steps(wheel) - before, 40 * c.direction) << c.what;
    EXPECT_EQ(world_.half_steps(other), other_before) << c.what;
    // One wheel forward swings the body away from its side; back, towards it.
    const double turn = world_.pose().heading;
    EXPECT_NEAR(turn, (c.left ? -1 : 1) * c.direction * 40 * world::body::kHalfStepLength / 53,
                1e-9)
        << c.what;
    // 40 half-steps are five turns of the table: the next case starts on row 0 again.
  }
}

TEST_F(StepperMotorsTest, AnyWriteOrderAndPowerSaveCountEachHalfStepOnce) {
  // Power save cuts all phases early in each half-step; the next row is then
  // written one pin at a time, in whatever order.
  std::array<int, 4> order = {0, 1, 2, 3};
  FirmwareMotor m = left_motor();
  int steps = 0;
  do {
    m.step(+1, order);
    wait(1530 * kMicrosecond);
    m.off(order);
    wait(500 * kMicrosecond);
    ++steps;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(steps, 24);
  EXPECT_EQ(world_.half_steps(world::Wheel::kLeft), steps);
  EXPECT_EQ(motors_->half_steps(world::Wheel::kLeft), steps);

  // Halted: coils off for a while, nothing moves; then it carries on.
  const world::Pose still = world_.pose();
  wait(100 * kMillisecond);
  EXPECT_EQ(world_.pose(), still);
  m.step(+1, {3, 2, 1, 0});
  wait(kMillisecond);
  EXPECT_EQ(world_.half_steps(world::Wheel::kLeft), steps + 1);
}

TEST_F(StepperMotorsTest, ThousandStepsOnBothWheelsDriveOneWheelTurn) {
  // Top speed: 1100 steps/s, a half-step every 450 us on each timer.
  FirmwareMotor l = left_motor(), r = right_motor();
  const world::Pose start = world_.pose();
  double cruise = 0;
  for (int i = 0; i < 2 * world::body::kStepsPerTurn; ++i) {
    l.step(+1);
    wait(225 * kMicrosecond);
    r.step(+1);
    wait(225 * kMicrosecond);
    if (i == 1000) cruise = world_.motion(machine().now()).speed;
  }
  wait(kMillisecond);
  EXPECT_NEAR(world_.pose().x - start.x, std::acos(-1.0) * 41, 1.0);
  EXPECT_NEAR(world_.pose().y - start.y, 0, 0.1);
  EXPECT_EQ(motors_->half_steps(world::Wheel::kLeft), 2000);
  EXPECT_EQ(motors_->half_steps(world::Wheel::kRight), 2000);
  // A half-step of 0.0644 mm every 450 us.
  EXPECT_NEAR(cruise, world::body::kHalfStepLength / 450e-6, 0.01);
}

TEST_F(StepperMotorsTest, HeldPatternsMoveOnlyOnceSettled) {
  FirmwareMotor m = left_motor();
  m.step(+1);
  wait(StepperMotors::kPhaseSettle / 2);
  EXPECT_EQ(world_.half_steps(world::Wheel::kLeft), 0);  // the rotor has not caught up yet
  wait(StepperMotors::kPhaseSettle);
  EXPECT_EQ(world_.half_steps(world::Wheel::kLeft), 1);

  // A row two ahead, held, pulls the rotor two half-steps.
  m.write(kTable[3], {0, 1, 2, 3});
  wait(kMillisecond);
  EXPECT_EQ(world_.half_steps(world::Wheel::kLeft), 3);
}

TEST_F(StepperMotorsTest, PoseIsTracedOnChangeAtMostTenTimesASecond) {
  FirmwareMotor l = left_motor(), r = right_motor();
  vm::trace().clear_captured();
  for (int i = 0; i < 1000; ++i) {  // one second of driving
    l.step(+1);
    r.step(+1);
    wait(kMillisecond);
  }
  wait(kMillisecond);
  std::vector<vm::Time> times;
  std::string last;
  for (const auto& line : machine().timed_lines("pose")) {
    times.push_back(line.us * kMicrosecond);
    last = line.text;
  }
  ASSERT_GE(times.size(), 10u);
  EXPECT_LE(times.size(), 11u);
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 100 * kMillisecond);
  // The last line shows where the robot came to rest.
  const world::Pose& p = world_.pose();
  char expected[96];
  std::snprintf(expected, sizeof expected, "x=%.1f y=%.1f th=%.3f", p.x, p.y, p.heading);
  EXPECT_NE(last.find(expected), std::string::npos) << last;

  // Standing still, nothing more is traced.
  const std::size_t count = times.size();
  wait(500 * kMillisecond);
  EXPECT_EQ(machine().trace_lines("pose").size(), count);
}

}  // namespace
}  // namespace sim
