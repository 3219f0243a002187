// The proximity service booted with the whole firmware: the emitter pulse
// cycle and the sampling it times, the scan rate of each mode, the values
// derived from each scan, calibration, the blanking of sensors 0 and 7
// while the distance sensor measures, and stopping and restarting.
#include "sensors/proximity.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "firmware/sense_move_util.h"
#include "harness/robot.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
using sense_move::ProximityInputs;
using sense_move::records;

namespace {

// The ADC's sequence: which sensor each of the 16 conversions of a scan
// reads; pairs alternate dark and lit.
constexpr int kSequence[16] = {0, 4, 0, 4, 1, 5, 1, 5, 2, 6, 2, 6, 3, 7, 3, 7};

TEST(ProximityScan, EachPairIsLitFor300usInTheEvenPeriodsAndSampled40usBeforeItGoesDark) {
  Robot r;
  ProximityInputs in;
  ASSERT_TRUE(sense_move::until_running(r));
  const Time t0 = r.now() / kMicrosecond;
  r.run_for(200 * kMillisecond);

  // Pulses of 300 us, one pair every 2.5 ms, each pair every 10 ms, give or
  // take the other handlers under way when the timer fires (slower in the
  // sanitizer build, whose checks are code too).
#if defined(TARLO2_ASAN)
  constexpr double kLate = 15.0;
#else
  constexpr double kLate = 6.0;
#endif
  const auto first = sense_move::rising(r.machine(), "PB12", t0 + 20000);
  ASSERT_GE(first.size(), 15u);
  for (size_t k = 0; k + 1 < first.size(); ++k) EXPECT_NEAR(10000.0, double(first[k + 1] - first[k]), kLate);
  for (int g = 0; g < 4; ++g) {
    const auto e = sense_move::edges(r.machine(), sense_move::kEmitterPins[g]);
    ASSERT_GE(e.size(), 30u) << g;
    for (size_t k = 0; k + 1 < e.size(); ++k) {
      if (!e[k].level) continue;
      EXPECT_FALSE(e[k + 1].level);
      // Give or take a lower-priority handler under way when the timer
      // fires (the USB core's, during enumeration).
      EXPECT_NEAR(300.0, double(e[k + 1].at_us - e[k].at_us), kLate) << sense_move::kEmitterPins[g];
    }
    const auto up = sense_move::rising(r.machine(), sense_move::kEmitterPins[g], first[0], first.back());
    ASSERT_EQ(first.size() - 1, up.size());
    for (size_t k = 0; k < up.size(); ++k) EXPECT_NEAR(double(first[k] + 2500 * g), double(up[k]), kLate);
  }

  // Conversions, from the first whole scan after the pulses are aligned.
  const auto& log = in.log();
  size_t k0 = 0;
  while (k0 < log.size() && !(log[k0].at >= first[0] * kMicrosecond - 2 * kMillisecond && log[k0].sensor == 0))
    ++k0;
  ASSERT_LT(k0 + 16 * 10, log.size());
  const Time scan0 = log[k0].at;
  for (size_t k = 0; k < 16 * 10; ++k) {
    const auto& c = log[k0 + k];
    const size_t i = k % 16, period = (k / 2) % 8;  // 0-based: periods 2, 4, 6, 8 are 1, 3, 5, 7
    EXPECT_EQ(kSequence[i], c.sensor) << k;
    EXPECT_EQ(period % 2 == 1, c.lit) << k;
    EXPECT_EQ(c.lit ? 1 : 0, c.emitters_lit) << k;
    if (k % 2 == 0) {
      const Time expected = scan0 + (k / 2) * 1250 * kMicrosecond;
      EXPECT_NEAR(double(expected), double(c.at), 1000.0) << k;
    }
  }
  // Lit samples 40 us before their pulse ends.
  const auto b12 = sense_move::edges(r.machine(), "PB12");
  for (size_t k = 2; k < 16 * 10; k += 16) {
    const Time at_us = log[k0 + k].at / kMicrosecond;
    Time fall = 0;
    for (const auto& e : b12)
      if (!e.level && e.at_us > at_us) {
        fall = e.at_us;
        break;
      }
    EXPECT_NEAR(40.0, double(fall - at_us), 2.0);
  }
}

TEST(ProximityValues, DeltaIsAmbientMinusReflectedAndNeverWraps) {
  struct Case {
    int ambient, reflected;
    unsigned delta;
  };
  const Case cases[8] = {
      {3000, 2000, 1000}, {3000, 3001, 0}, {3000, 4095, 0}, {0, 5, 0},
      {4095, 0, 4095},    {2000, 2000, 0}, {100, 99, 1},    {1, 4095, 0},
  };
  Robot r;
  ProximityInputs in;
  for (int i = 0; i < 8; ++i) in.set(i, cases[i].ambient, cases[i].reflected);
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::subscribe(r);
  r.run_for(300 * kMillisecond);
  ASSERT_GE(records().size(), 20u);
  const proximity_msg_t& m = records().back().msg;
  for (unsigned i = 0; i < 8; ++i) {
    EXPECT_EQ(unsigned(cases[i].ambient), m.ambient[i]) << i;
    EXPECT_EQ(unsigned(cases[i].reflected), m.reflected[i]) << i;
    EXPECT_EQ(cases[i].delta, m.delta[i]) << i;
    EXPECT_EQ(int(cases[i].delta), get_prox(i)) << i;
    EXPECT_EQ(cases[i].ambient, get_ambient_light(i)) << i;
    // No calibration yet: no offset.
    EXPECT_EQ(get_prox(i), get_calibrated_prox(i)) << i;
  }
  for (unsigned n : {8u, 9u, 100u, UINT_MAX}) {
    EXPECT_EQ(0, get_prox(n)) << n;
    EXPECT_EQ(0, get_calibrated_prox(n)) << n;
    EXPECT_EQ(0, get_ambient_light(n)) << n;
  }
}

TEST(ProximityCalibration, SpansHundredAndOneScansAndSetsTheMeanDelta) {
  Robot r;
  ProximityInputs in;
  ASSERT_TRUE(sense_move::until_running(r));
  ASSERT_TRUE(sense_move::wait_startup(r));
  sense_move::subscribe(r);
  // A first calibration on a steady delta of 30.
  in.set_all(3000, 30);
  static size_t requested[2], returned[2];
  r.machine().spawn([] {
    chThdSleepMilliseconds(100);
    requested[0] = records().size();
    calibrate_ir();
    returned[0] = records().size();
  });
  r.run_for(2 * kSecond);
  ASSERT_EQ(30, get_prox(3) - get_calibrated_prox(3));
  // Then deltas whose every 100 consecutive scans sum to 1234 (a period of
  // 50: 17 of 13 and 33 of 12), and steady extremes on two sensors.
  in.set_delta_fn([](int sensor, long k) {
    if (sensor == 5) return 0;
    if (sensor == 6) return 2900;
    return k % 50 < 17 ? 13 : 12;
  });
  r.machine().spawn([] {
    chThdSleepMilliseconds(100);
    requested[1] = records().size();
    calibrate_ir();
    returned[1] = records().size();
  });
  r.run_for(3 * kSecond);
  ASSERT_GT(returned[1], requested[1]);

  // The first scan after the request still carries the old offsets; it
  // clears them and 100 more are summed; the 102nd carries the new ones.
  const auto& rec = records();
  const size_t s1 = requested[1];
  EXPECT_EQ(30u, rec[s1].msg.initValue[0]);
  for (size_t k = s1 + 1; k <= s1 + 100; ++k) {
    for (int i = 0; i < 8; ++i) ASSERT_EQ(0u, rec[k].msg.initValue[i]) << k - s1;
  }
  const unsigned expected[8] = {12, 12, 12, 12, 12, 0, 2900, 12};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], rec[s1 + 101].msg.initValue[i]) << i;
  // calibrate_ir polls every 20 ms: it returns within two scans of the end.
  EXPECT_GE(returned[1], s1 + 101);
  EXPECT_LE(returned[1], s1 + 103);
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_EQ(std::max(0, get_prox(i) - int(expected[i])), get_calibrated_prox(i)) << i;
}

TEST(ProximityCalibration, OnAStoppedServiceItReturnsAtOnceAndKeepsTheOffsets) {
  Robot r;
  ProximityInputs in;
  ASSERT_TRUE(sense_move::until_running(r));
  ASSERT_TRUE(sense_move::wait_startup(r));
  in.set_all(3000, 40);
  static Time took[3];
  static int calibrated_after[3];
  r.machine().spawn([] {
    calibrate_ir();
    // Stopped: nothing would ever finish a calibration.
    proximity_stop();
    Time t0 = vm::cpu().now();
    calibrate_ir();
    took[0] = vm::cpu().now() - t0;
    proximity_start(0);
    chThdSleepMilliseconds(50);
    calibrated_after[0] = get_calibrated_prox(2);
  });
  r.run_for(3 * kSecond);
  EXPECT_LT(took[0], kMillisecond);
  EXPECT_EQ(40, get_prox(2));
  EXPECT_EQ(0, calibrated_after[0]);  // the offset of 40 is still there

  // Stopped while a calibration runs: the caller is let go and the old
  // offsets come back.
  in.set_all(3000, 100);
  r.machine().spawn([] {
    const Time t0 = vm::cpu().now();
    calibrate_ir();
    took[1] = vm::cpu().now() - t0;
  });
  r.machine().spawn([] {
    chThdSleepMilliseconds(300);
    proximity_stop();
    chThdSleepMilliseconds(100);
    proximity_start(0);
    chThdSleepMilliseconds(50);
    calibrated_after[1] = get_calibrated_prox(2);
  });
  r.run_for(2 * kSecond);
  EXPECT_GT(took[1], 290 * kMillisecond);
  EXPECT_LT(took[1], 340 * kMillisecond);
  EXPECT_EQ(60, calibrated_after[1]);
  EXPECT_FALSE(r.machine().halted()) << r.machine().halt_reason();
}

TEST(ProximityBlanking, WhileTheDistanceSensorMeasuresSensors0And7StayFrozenForExactlyFiveScans) {
  // Without the sensor, the flag is the test's alone.
  sim::BoardOptions o;
  o.tof = false;
  Robot r(o);
  ProximityInputs in;
  // Every scan reads a new delta on every sensor.
  in.set_delta_fn([](int sensor, long k) { return 100 + 10 * sensor + int(k % 1000); });
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::subscribe(r);
  r.run_for(200 * kMillisecond);
  const size_t before = records().size();
  tof_measuring = true;
  r.run_for(200 * kMillisecond);
  EXPECT_FALSE(tof_measuring);
  const auto& rec = records();
  ASSERT_GT(rec.size(), before + 10);
  int frozen = 0;
  for (size_t k = before; k < rec.size(); ++k) {
    const auto& prev = rec[k - 1].msg;
    const auto& m = rec[k].msg;
    for (int i = 1; i < 7; ++i) EXPECT_NE(prev.delta[i], m.delta[i]) << "sensor " << i << " scan " << k - before;
    const bool same0 = prev.delta[0] == m.delta[0] && prev.ambient[0] == m.ambient[0];
    const bool same7 = prev.delta[7] == m.delta[7] && prev.reflected[7] == m.reflected[7];
    EXPECT_EQ(same0, same7);
    if (k - before < 5) EXPECT_TRUE(same0) << k - before;
    else EXPECT_FALSE(same0) << k - before;
    frozen += same0 ? 1 : 0;
  }
  EXPECT_EQ(5, frozen);
}

TEST(ProximityLifecycle, StopAndRestartInAnyOrderKeepOneTopicAndTheLastStartsRate) {
  enum Op { kStop, kStart0, kStart1, kStart7 };
  struct Step {
    Op op;
    Time period_us;  // PB12 lights every this often afterwards; 0: stopped
  };
  static const Step steps[] = {
      {kStop, 0},          {kStop, 0},          {kStart1, 50000}, {kStart0, 50000}, {kStop, 0},
      {kStart0, 10000},    {kStart1, 10000},    {kStop, 0},       {kStart1, 50000}, {kStop, 0},
      {kStart7, 0},  // no such mode: refused
      {kStart0, 10000},
  };
  constexpr size_t kSteps = sizeof steps / sizeof steps[0];
  static Time marks[kSteps];
  static int topics[kSteps];
  static adcstate_t states[kSteps];
  static pwmstate_t timer_states[kSteps];
  Robot r;
  ProximityInputs in;
  ASSERT_TRUE(sense_move::until_running(r));
  sense_move::subscribe(r);
  r.machine().spawn([] {
    chThdSleepMilliseconds(100);
    for (size_t i = 0; i < kSteps; ++i) {
      switch (steps[i].op) {
        case kStop: proximity_stop(); break;
        case kStart0: proximity_start(0); break;
        case kStart1: proximity_start(1); break;
        case kStart7: proximity_start(7); break;
      }
      marks[i] = vm::cpu().now() / kMicrosecond;
      topics[i] = sense_move::topics_named("/proximity");
      states[i] = ADCD1.state;
      timer_states[i] = PWMD2.state;
      chThdSleepMilliseconds(400);
    }
  });
  r.run_for(100 * kMillisecond + kSteps * 450 * kMillisecond);
  for (size_t i = 0; i < kSteps; ++i) {
    ASSERT_NE(0u, marks[i]) << i;
    EXPECT_EQ(1, topics[i]) << i;
    const Time from = marks[i], to = marks[i] + 400000;
    if (steps[i].period_us == 0) {
      EXPECT_EQ(ADC_STOP, states[i]) << i;
      EXPECT_EQ(PWM_STOP, timer_states[i]) << i;
      // Dark from the stop on.
      for (const char* pin : sense_move::kEmitterPins) {
        EXPECT_TRUE(sense_move::rising(r.machine(), pin, from, to).empty()) << i << " " << pin;
        bool level = false;
        for (const auto& e : sense_move::edges(r.machine(), pin))
          if (e.at_us <= from) level = e.level;
        EXPECT_FALSE(level) << i << " " << pin;
      }
    } else {
      EXPECT_EQ(ADC_ACTIVE, states[i]) << i;
      EXPECT_EQ(PWM_READY, timer_states[i]) << i;
      const auto up = sense_move::rising(r.machine(), "PB12", from + 60000, to);
      ASSERT_GE(up.size(), 2u) << i;
      for (size_t k = 0; k + 1 < up.size(); ++k)
        EXPECT_NEAR(double(steps[i].period_us), double(up[k + 1] - up[k]), 6.0) << i;  // give or take other interrupts
      // One record published per scan, give or take the other services'
      // interrupts and bus transfers, and a cycle of the microphones'
      // processing thread (priority 65, 35 to 125 us every 1.024 ms) that may
      // fall on either end.
      std::vector<Time> published;
      for (const auto& rec : records())
        if (rec.at / kMicrosecond >= from + 60000 && rec.at / kMicrosecond < to)
          published.push_back(rec.at / kMicrosecond);
      ASSERT_GE(published.size(), 2u) << i;
      for (size_t k = 0; k + 1 < published.size(); ++k)
        EXPECT_NEAR(double(steps[i].period_us), double(published[k + 1] - published[k]), 160.0) << i;
    }
  }
  EXPECT_FALSE(r.machine().halted()) << r.machine().halt_reason();
}

}  // namespace
