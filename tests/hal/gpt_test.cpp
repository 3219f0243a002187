// The GPT driver: continuous periods of the interval at the configured
// frequency, one-shot timing, interval changes, the counter as a time base,
// polled delays, and the checks that halt on misuse.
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

Machine boot(std::function<void()> body) { return Machine::hal(std::move(body)); }

// The driver's state is taken inside the callback, because that is where continuous and one-shot
// runs differ: GPT_CONTINUOUS in one, already GPT_READY in the other.
struct Call {
  Time at;
  gptstate_t state;
  bool in_isr;
};
// Appended to from the timer's interrupt and read by the tests, so the timer is stopped or the
// machine paused before it is looked at.
std::vector<Call> g_calls;
void on_period(GPTDriver* gptp) { g_calls.push_back({vm::cpu().now(), gptp->state, vm::cpu().in_isr()}); }

// One tick is a microsecond here, so intervals in the tests read directly as microseconds.
const GPTConfig k1MHz = {1000000, on_period, 0, 0};
const GPTConfig k84MHz = {84000000, on_period, 0, 0};

// Exact periods are checked on four timers. For TIM6, 100 periods of 530 ticks at 84 MHz come to
// 630952 ns. TIM5's interval of 70000 does not fit in 16 bits and so needs its 32-bit counter.
TEST(GptDriver, ContinuousPeriodsLastTheIntervalAtEachTimersClock) {
  struct Case {
    GPTDriver* gpt;
    const GPTConfig* cfg;
    gptcnt_t interval;
    int periods;
    Time span;
  };
  // TIM6 at 84 MHz with an interval of 530 is the 440 Hz tone's sample
  // clock: 360 samples a period of 6.31 us; TIM11 counts from the 168 MHz
  // clock of APB2's timers.
  static const Case cases[] = {
      {&GPTD6, &k84MHz, 530, 100, 100 * 530 * 1000000000ULL / 84000000},
      {&GPTD11, &k1MHz, 100, 20, 20 * 100 * kMicrosecond},
      {&GPTD14, &k1MHz, 100, 20, 20 * 100 * kMicrosecond},
      {&GPTD5, &k1MHz, 70000, 3, 3 * 70000 * kMicrosecond},
  };
  static std::vector<std::vector<Call>> got;
  Machine m = boot([] {
    for (const Case& c : cases) {
      g_calls.clear();
      g_calls.reserve(static_cast<std::size_t>(c.periods) + 8);
      gptStart(c.gpt, c.cfg);
      gptStartContinuous(c.gpt, c.interval);
      // The span, two more periods and 2 ms, each part rounded down to milliseconds. For TIM5 that
      // is 210 + 140 + 2 = 352 ms, room for the four callbacks that three periods need.
      chThdSleepMilliseconds(static_cast<uint32_t>(c.span / kMillisecond + 2 * c.span / c.periods / kMillisecond + 2));
      // Stopped before g_calls is copied below, so no callback appends during the copy.
      gptStopTimer(c.gpt);
      gptStop(c.gpt);
      got.push_back(g_calls);
    }
  });
  m.run_for(2 * harness::kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(std::size(cases), got.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    // Strictly more, since n periods lie between n + 1 callbacks.
    ASSERT_GT(got[i].size(), static_cast<std::size_t>(cases[i].periods));
    // Measured from the first callback instead of the start call, which keeps the driver's
    // start-up code out of an exact comparison.
    EXPECT_EQ(cases[i].span, got[i][static_cast<std::size_t>(cases[i].periods)].at - got[i][0].at);
    EXPECT_EQ(GPT_CONTINUOUS, got[i][0].state);
    EXPECT_TRUE(got[i][0].in_isr);
  }
}

TEST(GptDriver, AOneShotCallsBackOnceWithTheTimerStopped) {
  static Time started = 0;
  Machine m = boot([] {
    gptStart(&GPTD14, &k1MHz);
    started = vm::cpu().now();
    gptStartOneShot(&GPTD14, 250);
  });
  // Twenty intervals long, so a timer that went on running would show up as further calls.
  m.run_for(5 * kMillisecond);
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(GPT_READY, g_calls[0].state);
  // The 2000 ns cover the start call's own code and the way into the callback.
  EXPECT_NEAR(250.0 * kMicrosecond, static_cast<double>(g_calls[0].at - started), 2000.0);
  EXPECT_EQ(GPT_READY, GPTD14.state);
}

TEST(GptDriver, TheCounterIsATimeBaseAndAChangedIntervalAppliesAtOnce) {
  static gptcnt_t counter = 0;
  static Time changed = 0;
  Machine m = boot([] {
    static const GPTConfig quiet = {1000000, nullptr, 0, 0};
    gptStart(&GPTD11, &quiet);
    // A long interval, so the counter cannot wrap within the 250 us waited and its value is the
    // time elapsed.
    gptStartContinuous(&GPTD11, 0xFFFF);
    // Keeps the processor busy instead of sleeping, as a sleep would be rounded to system ticks
    // and miss the tolerance of 2 counts.
    vm::cpu().busy_wait(250 * kMicrosecond);
    counter = gptGetCounterX(&GPTD11);
    gptStopTimer(&GPTD11);
    gptStop(&GPTD11);
    gptStart(&GPTD14, &k1MHz);
    gptStartContinuous(&GPTD14, 1000);
    chThdSleepMilliseconds(2);
    changed = vm::cpu().now();
    gptChangeInterval(&GPTD14, 100);
    EXPECT_EQ(100u, gptGetIntervalX(&GPTD14));
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_NEAR(250.0, counter, 2.0);
  std::vector<Time> after;
  for (const Call& c : g_calls)
    if (c.at > changed) after.push_back(c.at);
  ASSERT_GE(after.size(), 3u);
  // The first call after the change may end a period begun before it, so the interval is taken
  // between the second and the third.
  EXPECT_EQ(100 * kMicrosecond, after[2] - after[1]);
}

// No callback is configured: the delay is a wait on the counter, 300 ticks of 1 us, with at most 2
// us allowed for the code around it.
TEST(GptDriver, APolledDelayWaitsItsTicks) {
  static Time took = 0;
  Machine m = boot([] {
    static const GPTConfig quiet = {1000000, nullptr, 0, 0};
    gptStart(&GPTD12, &quiet);
    const Time t0 = vm::cpu().now();
    gptPolledDelay(&GPTD12, 300);
    took = vm::cpu().now() - t0;
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_GE(took, 300 * kMicrosecond);
  EXPECT_LT(took, 302 * kMicrosecond);
}

// One wrong use, run as the body of a fresh machine, and the function name the halt has to report.
struct Misuse {
  const char* name;
  void (*act)();
  const char* reason;
};

const GPTConfig kNoCallback = {1000000, nullptr, 0, 0};

const Misuse kMisuses[] = {
    {"FrequencyNotADivisor",
     [] {
       // The timer's 84 MHz clock cannot be divided by a whole number to give 1000001 Hz.
       static const GPTConfig c = {1000001, nullptr, 0, 0};
       gptStart(&GPTD6, &c);
     },
     "gptStart"},
    {"OneShotWithoutCallback",
     [] {
       gptStart(&GPTD6, &kNoCallback);
       gptStartOneShot(&GPTD6, 10);
     },
     "gptStartOneShotI"},
    {"ChangeOfAStoppedTimer",
     [] {
       // Started but with no interval running, which is a state in which there is nothing to
       // change.
       gptStart(&GPTD6, &kNoCallback);
       gptChangeInterval(&GPTD6, 10);
     },
     "gptChangeIntervalI"},
    {"IntervalBeyondA16BitCounter",
     [] {
       gptStart(&GPTD6, &kNoCallback);
       // 65537 ticks, one more than the 65536 a 16-bit counter can make.
       gptStartContinuous(&GPTD6, 0x10001);
     },
     "gptStartContinuousI"},
};

class GptMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(GptMisuse, HaltsWithTheCheckingFunctionsName) {
  // Static so that the body can reach the case without capturing it; set before the machine runs.
  static const Misuse* c;
  c = &GetParam();
  Machine m = boot([] { c->act(); });
  m.run_for(10 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(c->reason, m.halt_reason());
}

// GoogleTest takes these names as test name suffixes, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(All, GptMisuse, ::testing::ValuesIn(kMisuses),
                         [](const ::testing::TestParamInfo<Misuse>& i) { return std::string(i.param.name); });

}  // namespace
