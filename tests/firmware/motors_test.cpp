// The stepper motors seen from their phase pins: the half-step interval for
// each speed, power save cutting the coils early in each half-step, the step
// table walked in opposite orders by the two wheels, coils off at speed 0,
// and the step counts behind the positions.
#include "motors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "behaviors.h"
#include "firmware/sense_move_util.h"
#include "harness/robot.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

// The half-step table as bits of phases 0..3, written down from the levels.
constexpr std::array<uint8_t, 8> kRows = {0x5, 0x4, 0x6, 0x2, 0xA, 0x8, 0x9, 0x1};

using Pins = std::array<const char*, 4>;
// Index in the array is the phase number, which is also the bit position in a Pattern. The names
// need the two-character port prefix, because the pad number is parsed from the third character
// on.
const Pins kLeftPins = {"PE9", "PE8", "PE11", "PE10"};
const Pins kRightPins = {"PE13", "PE12", "PE14", "PE15"};

// One settled state of the four phases. The time is that of the last write in the burst, and bits
// of 0 mean that all coils are off.
struct Pattern {
  Time at_us;
  uint8_t bits;
};

// The motor's four phases after each burst of writes (a burst's pin writes
// follow each other within microseconds).
std::vector<Pattern> patterns(const harness::Machine& m, const Pins& pins, Time from_us, Time to_us) {
  // The whole trace is replayed from its start, not just the window, so that bits already holds
  // the right levels when from_us is reached. The window only decides which patterns are returned.
  std::vector<Pattern> out;
  std::istringstream in(m.trace());
  std::string line;
  uint8_t bits = 0;
  Time last = 0;
  bool pending = false;
  while (std::getline(in, line)) {
    const std::size_t k = line.find(" pin ");
    if (k == std::string::npos) continue;
    const std::string name = line.substr(k + 5, line.find(' ', k + 5) - (k + 5));
    int phase = -1;
    for (int i = 0; i < 4; ++i)
      if (name == pins[static_cast<size_t>(i)]) phase = i;
    if (phase < 0) continue;
    const Time t = std::strtoull(line.c_str(), nullptr, 10);
    // A burst is known to be over only when a write to one of these pins comes more than 3 us
    // after the previous one. The pattern is stored before the new write changes bits, and the
    // window includes from_us but not to_us.
    if (pending && t > last + 3 && last >= from_us && last < to_us) out.push_back({last, bits});
    const bool level = line.back() == '1';
    // With bits at 0x5 (phases 0 and 2 on), a falling phase 2 leaves 0x1, and a rising phase 1
    // would give 0x7.
    bits = static_cast<uint8_t>(level ? bits | (1u << phase) : bits & ~(1u << phase));
    last = t;
    pending = true;
  }
  // The last burst has no later write to close it, so it is flushed here.
  if (pending && last >= from_us && last < to_us) out.push_back({last, bits});
  return out;
}

// Gives -1 for any pattern outside the table, including 0 for all coils off, so callers that may
// see dark patterns must filter them first.
int row_of(uint8_t bits) {
  for (int i = 0; i < 8; ++i)
    if (kRows[static_cast<size_t>(i)] == bits) return i;
  return -1;
}

TEST(Motors, EachSpeedGivesItsHalfStepIntervalAndPowerSaveBelow325StepsPerSecond) {
  struct Case {
    int speed;
    int desired;
    uint8_t direction;
    pwmcnt_t interval;  // timer ticks of 10 us
    bool power_save;
  };
  // The moving intervals equal 100000 ticks per second divided by twice the clamped speed,
  // truncated: 325 gives 100000 / 650 = 153 and 324 gives 100000 / 648 = 154. Speeds beyond 1100
  // are held at 1100, and halt has its own period of 1000.
  static const Case cases[] = {
      {5000, 1100, FORWARD, 45, false}, {-5000, -1100, BACKWARD, 45, false}, {1100, 1100, FORWARD, 45, false},
      {325, 325, FORWARD, 153, false},  {324, 324, FORWARD, 154, true},      {-324, -324, BACKWARD, 154, true},
      {-325, -325, BACKWARD, 153, false}, {40, 40, FORWARD, 1250, true},    {0, 0, HALT, 1000, false},
  };
  constexpr size_t kCases = sizeof cases / sizeof cases[0];
  constexpr Time kSettle = 700 * kMillisecond;  // the previous period runs out first
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::Guest guest(r);
  for (size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    // Static, so that the lambda run in the guest thread can read it without a capture.
    static int speed;
    speed = c.speed;
    ASSERT_TRUE(guest.run([] {
      left_motor_set_speed(speed);
      right_motor_set_speed(speed);
    }));
    const Time from = (r.now() + kSettle) / kMicrosecond;
    // Read after the speed calls have returned, so in the halt case any later half-step would show
    // as a difference.
    const int32_t count_before = left_motor.count;
    // Beyond the settling time this spans eight intervals, from 3.6 ms at 45 ticks to 100 ms at
    // 1250.
    r.run_for(kSettle + 8 * Time{c.interval} * 10 * kMicrosecond);
    const Time to = r.now() / kMicrosecond;
    for (stepper_motor_s* m : {&left_motor, &right_motor}) {
      EXPECT_EQ(c.desired, m->desired_speed) << c.speed;
      EXPECT_EQ(c.direction, m->direction) << c.speed;
      EXPECT_EQ(c.interval, m->timer->period) << c.speed;
    }
    for (const Pins* pins : {&kLeftPins, &kRightPins}) {
      const auto p = patterns(r.machine(), *pins, from, to);
      std::vector<Time> steps;
      for (size_t k = 0; k < p.size(); ++k) {
        // Dark patterns are not steps. Leaving them out makes the spacing below run from one
        // energised pattern to the next, with or without power save.
        if (p[k].bits == 0) continue;
        ASSERT_NE(-1, row_of(p[k].bits)) << c.speed;
        steps.push_back(p[k].at_us);
        // Power save: the pattern is cut 1.53 ms in; without, it stays.
        if (k + 1 < p.size()) {
          // At 324 the interval is 1540 us, so the coils are dark for only about 10 us, still
          // longer than the 3 us that would merge both bursts into one pattern.
          if (c.power_save) {
            EXPECT_EQ(0, p[k + 1].bits) << c.speed;
            // Within what the other services' interrupts may delay the timer's.
            EXPECT_NEAR(1530.0, double(p[k + 1].at_us - p[k].at_us), 6.0) << c.speed;
          } else {
            EXPECT_NE(0, p[k + 1].bits) << c.speed;
          }
        }
      }
      if (c.direction == HALT) {
        EXPECT_TRUE(steps.empty()) << c.speed;
        continue;
      }
      // Two fewer than the eight intervals of the window, which leaves room for patterns falling
      // at its ends.
      ASSERT_GE(steps.size(), 6u) << c.speed;
      for (size_t k = 0; k + 1 < steps.size(); ++k)
        EXPECT_NEAR(double(c.interval) * 10, double(steps[k + 1] - steps[k]), 6.0) << c.speed;  // other interrupts delay the timer's
    }
    if (c.direction == HALT) {
      // Coils off, the count kept.
      EXPECT_EQ(count_before, left_motor.count);
      for (const char* pin : kLeftPins) EXPECT_FALSE(r.pin(vm::kPortE, std::atoi(pin + 2))) << pin;
      for (const char* pin : kRightPins) EXPECT_FALSE(r.pin(vm::kPortE, std::atoi(pin + 2))) << pin;
    }
  }
  EXPECT_FALSE(r.machine().halted()) << r.machine().halt_reason();
}

TEST(Motors, TheTwoWheelsWalkTheStepTableInOppositeOrders) {
  struct Case {
    int speed;
    int left_walk, right_walk;  // rows per forward half-step
    int count_sign;
  };
  // 500 is above the power save threshold, so no dark patterns come between the rows and
  // neighbouring patterns can be compared directly. A half-step takes 1 ms here, which puts about
  // 100 patterns in the 100 ms window.
  const Case cases[] = {{500, +1, -1, +1}, {-500, -1, +1, -1}};
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::Guest guest(r);
  for (const Case& c : cases) {
    static int speed;
    speed = c.speed;
    ASSERT_TRUE(guest.run([] {
      left_motor_set_speed(speed);
      right_motor_set_speed(speed);
    }));
    r.run_for(700 * kMillisecond);
    const Time from = r.now() / kMicrosecond;
    // Taken at the same simulated moment as from, so the counts and the pin patterns cover the
    // same window.
    const int32_t left0 = left_motor.count, right0 = right_motor.count;
    r.run_for(100 * kMillisecond);
    const Time to = r.now() / kMicrosecond;
    const struct {
      const Pins* pins;
      int walk;
      int32_t counted;
    } motors[] = {{&kLeftPins, c.left_walk, left_motor.count - left0},
                  {&kRightPins, c.right_walk, right_motor.count - right0}};
    for (const auto& m : motors) {
      const auto p = patterns(r.machine(), *m.pins, from, to);
      ASSERT_GE(p.size(), 50u);
      for (size_t k = 0; k + 1 < p.size(); ++k) {
        const int a = row_of(p[k].bits), b = row_of(p[k + 1].bits);
        ASSERT_NE(-1, a);
        // Adding 8 keeps the remainder from going negative: from row 0 with a walk of -1 the next
        // row is 7.
        EXPECT_EQ((a + m.walk + 8) % 8, b) << c.speed << " at " << p[k + 1].at_us;
      }
      // Each pattern applied is one half-step counted.
      EXPECT_NEAR(double(c.count_sign) * double(p.size()), double(m.counted), 1.0) << c.speed;
    }
  }
}

TEST(Motors, PositionsAreHalfOfTheCountTruncatedTowardZero) {
  Robot r;
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::Guest guest(r);
  // A few half-steps at a time: at 100 steps/s one comes every 5 ms.
  struct Case {
    int32_t set_pos;
    int speed;
    int half_steps;
    int32_t count, pos;
  };
  // Setting position -3 makes the count -6. One half-step back gives -7 and position -3, and one
  // forward gives -5 and position -2, where rounding down would give -3.
  static const Case cases[] = {
      {-3, -100, 1, -7, -3}, {-3, 100, 1, -5, -2}, {0, 100, 100, 100, 50}, {0, -100, 3, -3, -1}, {7, 100, 1, 15, 7},
  };
  static const Case* c;
  for (const Case& k : cases) {
    c = &k;
    ASSERT_TRUE(guest.run([] {
      for (stepper_motor_s* m : {&left_motor, &right_motor}) {
        if (m == &left_motor) left_motor_set_pos(c->set_pos);
        else right_motor_set_pos(c->set_pos);
      }
      // One start value serves both wheels, since both were just set to the same position and have
      // not yet been given a speed.
      const int32_t start = left_motor.count;
      left_motor_set_speed(c->speed);
      right_motor_set_speed(c->speed);
      bool left_done = false, right_done = false;
      while (!left_done || !right_done) {
        // Each wheel is stopped on its own count, as the two need not reach the target in the same
        // poll. Polling every 1 ms against a half-step of 5 ms stops a wheel before it can take
        // one too many.
        if (!left_done && std::abs(left_motor.count - start) >= c->half_steps) {
          motor_set_speed(&left_motor, 0);
          left_done = true;
        }
        if (!right_done && std::abs(right_motor.count - start) >= c->half_steps) {
          motor_set_speed(&right_motor, 0);
          right_done = true;
        }
        chThdSleepMilliseconds(1);
      }
    }));
    // Long enough for ten more half-steps at this speed, so a wheel that had not really stopped
    // would miss the exact counts below.
    r.run_for(50 * kMillisecond);
    EXPECT_EQ(k.count, left_motor.count) << k.set_pos << " " << k.speed;
    EXPECT_EQ(k.pos, left_motor_get_pos()) << k.set_pos << " " << k.speed;
    EXPECT_EQ(k.count, right_motor.count) << k.set_pos << " " << k.speed;
    EXPECT_EQ(k.pos, right_motor_get_pos()) << k.set_pos << " " << k.speed;
  }
}

}  // namespace
