// The PWM driver on the general-purpose timers: counter frequency from the
// 84 MHz timer clock, period callbacks at each period start and channel
// callbacks at their compare match, in interrupt context; width and period
// changes preloaded to the next period; the checks that halt on misuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hal.h"
#include "harness/machine.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

namespace {

// The HAL and the kernel up, then the test's body as main.
Machine boot(std::function<void()> body) { return Machine::hal(std::move(body)); }

struct Call {
  std::string what;
  Time at;
  bool in_isr;
};
std::vector<Call> g_calls;

void log_call(const char* what) { g_calls.push_back({what, vm::cpu().now(), vm::cpu().in_isr()}); }
void on_period(PWMDriver*) { log_call("period"); }
void on_ch0(PWMDriver*) { log_call("ch0"); }
void on_ch2(PWMDriver*) { log_call("ch2"); }
void on_ch3(PWMDriver*) { log_call("ch3"); }

PWMConfig config(uint32_t frequency, pwmcnt_t period) {
  return PWMConfig{frequency,
                   period,
                   on_period,
                   {{PWM_OUTPUT_ACTIVE_HIGH, on_ch0},
                    {PWM_OUTPUT_ACTIVE_HIGH, nullptr},
                    {PWM_OUTPUT_ACTIVE_HIGH, on_ch2},
                    {PWM_OUTPUT_ACTIVE_HIGH, on_ch3}},
                   0,
                   0};
}

PWMConfig g_cfg;

TEST(PwmDriver, PeriodCallbacksComeAtEachPeriodStartFromTheTimerClock) {
  struct Case {
    uint32_t frequency;
    pwmcnt_t period;
    int periods;         // callbacks looked at after the first
    Time expected_span;  // from the first to the last of them
  };
  // 42 MHz ticks are 23.8 ns: 7 of them 166.67 ns, which must not drift.
  const Case cases[] = {
      {1000000, 1250, 20, 20 * 1250 * kMicrosecond},
      {100000, 45, 20, 20 * 450 * kMicrosecond},
      {100000, 65535, 3, 3 * 655350 * kMicrosecond},
      {84000000, 840, 50, 500 * kMicrosecond},
      {42000000, 420, 300, 3000 * kMicrosecond},
  };
  struct Result {
    const Case* c;
    PWMDriver* drv;
    std::vector<Call> calls;
  };
  static std::vector<Result> results;
  static const Case* all = cases;
  static const size_t n = sizeof cases / sizeof cases[0];
  Machine m = boot([] {
    for (size_t i = 0; i < n; ++i) {
      const Case& k = all[i];
      for (PWMDriver* d : {&PWMD2, &PWMD3, &PWMD4}) {
        g_calls.clear();
        // Logging must not outlast a 10 us period, or updates are lost as
        // on the chip: no vector growth inside the callbacks.
        g_calls.reserve(static_cast<size_t>(k.periods) + 8);
        g_cfg = config(k.frequency, k.period);
        pwmStart(d, &g_cfg);
        pwmEnablePeriodicNotification(d);
        const Time period_ns = static_cast<Time>(k.period) * 1000000000ULL / k.frequency;
        chThdSleep(static_cast<systime_t>(period_ns * static_cast<Time>(k.periods + 2) / kMillisecond + 1));
        pwmStop(d);
        results.push_back({&k, d, g_calls});
      }
    }
  });
  m.run_for(15 * harness::kSecond);
  ASSERT_EQ(3 * n, results.size());
  for (const Result& r : results) {
    std::vector<Time> t;
    for (const Call& call : r.calls) {
      t.push_back(call.at);
      EXPECT_TRUE(call.in_isr);
    }
    ASSERT_GE(t.size(), static_cast<size_t>(r.c->periods + 1)) << r.drv->name << " " << r.c->frequency;
    EXPECT_EQ(r.c->expected_span, t[static_cast<size_t>(r.c->periods)] - t[0])
        << r.drv->name << " " << r.c->frequency;
  }
  EXPECT_FALSE(m.halted()) << m.halt_reason();
}

// Microseconds from a clock read taken just before pwmStart, on the timer's
// 10 us grid: the driver's own code delays the counter's start by less.
Time on_grid(Time since_start) { return since_start / (10 * kMicrosecond) * 10; }

TEST(PwmDriver, ChannelCallbacksAtTheirCompareChannelsBeforeThePeriodicOne) {
  static Time started;
  Machine m = boot([] {
    g_cfg = config(1000000, 1000);
    started = vm::cpu().now();
    pwmStart(&PWMD2, &g_cfg);
    pwmEnableChannel(&PWMD2, 0, 300);
    pwmEnableChannel(&PWMD2, 2, 0);  // matches at the reload itself
    pwmEnableChannel(&PWMD2, 3, 700);
    pwmEnableChannelNotification(&PWMD2, 0);
    pwmEnableChannelNotification(&PWMD2, 2);
    pwmEnableChannelNotification(&PWMD2, 3);
    pwmEnablePeriodicNotification(&PWMD2);
  });
  m.run_for(3800 * kMicrosecond);
  // Widths are preloaded: the channels only match from the second period.
  std::vector<std::string> seq;
  std::vector<Time> offsets;
  for (const Call& c : g_calls) {
    seq.push_back(c.what);
    offsets.push_back(on_grid(c.at - started));
  }
  EXPECT_EQ((std::vector<std::string>{"ch2", "period", "ch0", "ch3", "ch2", "period", "ch0", "ch3", "ch2",
                                      "period", "ch0", "ch3"}),
            seq);
  EXPECT_EQ((std::vector<Time>{1000, 1000, 1300, 1700, 2000, 2000, 2300, 2700, 3000, 3000, 3300, 3700}),
            offsets);
}

TEST(PwmDriver, PeriodAndWidthChangesOnARunningTimerTakeEffectAtTheNextPeriod) {
  static Time started;
  Machine m = boot([] {
    g_cfg = config(1000000, 1000);
    started = vm::cpu().now();
    pwmStart(&PWMD3, &g_cfg);
    pwmEnableChannel(&PWMD3, 0, 300);
    pwmEnableChannelNotification(&PWMD3, 0);
    pwmEnablePeriodicNotification(&PWMD3);
  });
  m.run_for(1100 * kMicrosecond);
  // 100 us into the second period: it keeps its length and its compare.
  m.spawn([] {
    pwmChangePeriod(&PWMD3, 500);
    pwmEnableChannel(&PWMD3, 0, 200);
  });
  m.run_for(2000 * kMicrosecond);
  std::vector<std::string> got;
  for (const Call& c : g_calls) got.push_back(c.what + "@" + std::to_string(on_grid(c.at - started)));
  EXPECT_EQ((std::vector<std::string>{"period@1000", "ch0@1300", "period@2000", "ch0@2200", "period@2500",
                                      "ch0@2700", "period@3000"}),
            got);
  EXPECT_EQ(500u, PWMD3.period);
}

TEST(PwmDriver, NotificationsAreNeitherStaleNorLeftOverAndStopEndsThem) {
  static Time started;
  Machine m = boot([] {
    g_cfg = config(1000000, 1000);
    started = vm::cpu().now();
    pwmStart(&PWMD4, &g_cfg);
    pwmEnableChannel(&PWMD4, 0, 300);
    pwmEnableChannel(&PWMD4, 3, 1000);  // as long as the period: never matches
  });
  // Enabled 500 us into a period whose compare at 300 has passed: the first
  // call is the next period's.
  m.run_for(1500 * kMicrosecond);
  m.spawn([] {
    pwmEnableChannelNotification(&PWMD4, 0);
    pwmEnableChannelNotification(&PWMD4, 3);
  });
  m.run_for(1000 * kMicrosecond);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ("ch0", g_calls[0].what);
  EXPECT_EQ(2300u, on_grid(g_calls[0].at - started));
  // Disabling the channel turns its notification off with it.
  m.spawn([] { pwmDisableChannel(&PWMD4, 0); });
  m.run_for(3 * kMillisecond);
  EXPECT_EQ(1u, g_calls.size());
  EXPECT_EQ(0u, PWMD4.enabled & 1U);
  // A restart leaves every channel disabled and every notification off.
  m.spawn([] {
    pwmEnableChannel(&PWMD4, 0, 300);
    pwmEnableChannelNotification(&PWMD4, 0);
    pwmEnablePeriodicNotification(&PWMD4);
    pwmStart(&PWMD4, &g_cfg);
  });
  m.run_for(3 * kMillisecond);
  EXPECT_EQ(1u, g_calls.size());
  EXPECT_EQ(0u, PWMD4.enabled);
  m.spawn([] {
    pwmEnablePeriodicNotification(&PWMD4);
    pwmStop(&PWMD4);
  });
  m.run_for(3 * kMillisecond);
  EXPECT_EQ(1u, g_calls.size());
  EXPECT_EQ(PWM_STOP, PWMD4.state);
  EXPECT_FALSE(m.halted()) << m.halt_reason();
}

struct Misuse {
  const char* name;
  void (*act)();
  const char* reason;
};

const PWMConfig kNoCallbacks = {1000000, 1000, nullptr, {}, 0, 0};

const Misuse kMisuses[] = {
    {"PrescalerTooLarge", [] { g_cfg = config(1000, 100); pwmStart(&PWMD2, &g_cfg); }, "pwmStart"},
    {"FrequencyNotADivisor", [] { g_cfg = config(1000001, 100); pwmStart(&PWMD2, &g_cfg); }, "pwmStart"},
    {"FrequencyZero", [] { g_cfg = config(0, 100); pwmStart(&PWMD2, &g_cfg); }, "pwmStart"},
    {"PeriodBeyondA16BitCounter", [] { g_cfg = config(1000000, 65537); pwmStart(&PWMD3, &g_cfg); }, "pwmStart"},
    {"PeriodZero", [] { g_cfg = config(1000000, 0); pwmStart(&PWMD4, &g_cfg); }, "pwmStart"},
    {"ChannelOnAStoppedDriver", [] { pwmEnableChannel(&PWMD2, 0, 10); }, "pwmEnableChannelI"},
    {"PeriodOfAStoppedDriver", [] { pwmChangePeriod(&PWMD3, 10); }, "pwmChangePeriodI"},
    {"NoSuchChannel",
     [] {
       g_cfg = config(1000000, 100);
       pwmStart(&PWMD2, &g_cfg);
       pwmEnableChannel(&PWMD2, 4, 1);
     },
     "pwmEnableChannelI"},
    {"NotificationOfADisabledChannel",
     [] { g_cfg = config(1000000, 100); pwmStart(&PWMD2, &g_cfg); pwmEnableChannelNotification(&PWMD2, 0); },
     "pwmEnableChannelNotificationI"},
    {"NotificationWithoutChannelCallback",
     [] {
       g_cfg = config(1000000, 100);
       pwmStart(&PWMD2, &g_cfg);
       pwmEnableChannel(&PWMD2, 1, 10);
       pwmEnableChannelNotification(&PWMD2, 1);
     },
     "pwmEnableChannelNotificationI"},
    {"PeriodicNotificationWithoutCallback",
     [] { pwmStart(&PWMD4, &kNoCallbacks); pwmEnablePeriodicNotification(&PWMD4); },
     "pwmEnablePeriodicNotificationI"},
    {"IClassOutsideALock",
     [] {
       g_cfg = config(1000000, 100);
       pwmStart(&PWMD2, &g_cfg);
       pwmChangePeriodI(&PWMD2, 5);
     },
     "SV#10"},
};

class PwmMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(PwmMisuse, HaltsWithTheCheckingFunctionsName) {
  static const Misuse* c;
  c = &GetParam();
  Machine m = boot([] { c->act(); });
  m.run_for(10 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(c->reason, m.halt_reason());
}

INSTANTIATE_TEST_SUITE_P(All, PwmMisuse, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& i) { return std::string(i.param.name); });

}  // namespace
