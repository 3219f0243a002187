// Scheduling on the virtual CPU as on the target: preemption from
// interrupts, round robin among equals, sleeps on the tick grid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ch.h"
#include "stm32_clock_tree.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

struct Mark {
  vm::Time at;
  std::string what;
};
std::vector<Mark> g_marks;
void mark(const std::string& what) { g_marks.push_back({vm::cpu().now(), what}); }

binary_semaphore_t g_sem;
vm::Event g_irq;

THD_WORKING_AREA(wa_a, 256);
THD_WORKING_AREA(wa_b, 256);

// Signalling only makes the waiter ready; the switch comes at the interrupt's exit. The "irq" mark
// is therefore recorded before the woken thread's "high", though it follows the signal.
void irq_signal(void*) {
  chSysLockFromISR();
  chBSemSignalI(&g_sem);
  chSysUnlockFromISR();
  mark("irq");
}

TEST(Scheduling, InterruptReadiesHigherPriorityThreadBeforeTheInterruptedOneResumes) {
  Machine m = Machine::kernel([] {
    // Created taken, so the high thread blocks on its first wait and leaves the CPU to the low one
    // until the interrupt.
    chBSemObjectInit(&g_sem, true);
    chThdCreateStatic(wa_a, sizeof wa_a, NORMALPRIO + 10, [](void*) {
      chBSemWait(&g_sem);
      mark("high");
    }, nullptr);
    chThdCreateStatic(wa_b, sizeof wa_b, NORMALPRIO - 10, [](void*) {
      for (;;) {
        (void)chVTGetSystemTime();  // a charging point each time round
        // Marks only a change, so a long spin leaves one entry and the whole run can be compared
        // with four words.
        if (g_marks.empty() || g_marks.back().what != "low") mark("low");
      }
    }, nullptr);
    g_irq.bind(&irq_signal, nullptr);
    vm::cpu().schedule_at(g_irq, 5 * kMillisecond);
  });
  m.run_for(10 * kMillisecond);
  ASSERT_GE(g_marks.size(), 4u);
  // low spins, the interrupt fires, high runs, then low again.
  std::vector<std::string> order;
  for (const Mark& k : g_marks) order.push_back(k.what);
  EXPECT_EQ((std::vector<std::string>{"low", "irq", "high", "low"}), order);
  EXPECT_GE(g_marks[1].at, 5 * kMillisecond);
  // A switch put off to the next tick would take about a millisecond, far over this bound.
  EXPECT_LT(g_marks[2].at - g_marks[1].at, 5 * vm::kMicrosecond);
}

TEST(Scheduling, EqualPriorityThreadsThatNeverBlockShareTheCpuInTwentyTickSlices) {
  static volatile int who = 0;  // shared between the threads
  static std::vector<systime_t> switches;
  Machine m = Machine::kernel([] {
    auto spin = [](void* arg) {
      const int me = static_cast<int>(reinterpret_cast<intptr_t>(arg));
      // A busy loop with no kernel call: only the tick can take the CPU away.
      // The switch is noted under the lock, so the tick cannot split it.
      for (;;) {
        // Only the first round after the other thread has run gets past this, so each turn on the
        // CPU adds one entry to switches.
        if (who == me) continue;
        chSysLock();
        who = me;
        switches.push_back(chVTGetSystemTimeX());
        chSysUnlock();
      }
    };
    chThdCreateStatic(wa_a, sizeof wa_a, LOWPRIO + 1, spin, reinterpret_cast<void*>(1));
    chThdCreateStatic(wa_b, sizeof wa_b, LOWPRIO + 1, spin, reinterpret_cast<void*>(2));
  });
  // With the first entry at tick 0 the others fall at 20, 40 and so on to 200: eleven, one more
  // than the check below needs.
  m.run_for(205 * kMillisecond);
  ASSERT_GE(switches.size(), 10u);
  for (std::size_t i = 1; i < switches.size(); ++i)
    EXPECT_EQ(20u, switches[i] - switches[i - 1]) << "switch " << i;
}

TEST(Scheduling, SleepUntilWindowedPacesTheLoopWhateverTheBodyTakes) {
  static std::vector<systime_t> starts;
  Machine m = Machine::kernel([] {
    systime_t time = chVTGetSystemTime();
    for (int i = 0; i < 12; ++i) {
      // The sleep ended on the previous reading plus 10, so a fresh reading stays on the same
      // grid. With i at 9 the body takes 9 ms and the sleep only the last one.
      time = chVTGetSystemTime();
      starts.push_back(time);
      // Bodies of 0 to 9 ms inside a 10 ms period.
      chSysPolledDelayX(MS2RTC(STM32_SYSCLK, static_cast<uint32_t>(i % 10)));
      chThdSleepUntilWindowed(time, time + 10);
    }
  });
  m.run_for(200 * kMillisecond);
  ASSERT_EQ(12u, starts.size());
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(10u, starts[i] - starts[i - 1]);
}

TEST(Scheduling, SleepUntilWindowedWithTheTargetAlreadyPastReturnsAtOnce) {
  static std::vector<systime_t> starts;
  Machine m = Machine::kernel([] {
    systime_t prev = chVTGetSystemTime();
    for (int i = 0; i < 6; ++i) {
      starts.push_back(chVTGetSystemTime());
      // A polled delay keeps the CPU, so the loop that began at tick 10 reaches its sleep at tick
      // 35.
      if (i == 1) chSysPolledDelayX(MS2RTC(STM32_SYSCLK, 25));  // overrun of 2.5 periods
      // The call returns its target, not the time it woke, which is how the grid survives an
      // overrun. At tick 35 the windows 10 to 20 and 20 to 30 are already past and return at once;
      // 30 to 40 then sleeps until 40.
      prev = chThdSleepUntilWindowed(prev, prev + 10);
    }
  });
  m.run_for(200 * kMillisecond);
  // After the overrun the loop runs back to back until the grid catches up.
  ASSERT_EQ(6u, starts.size());
  EXPECT_EQ(10u, starts[1]);
  EXPECT_EQ(35u, starts[2]);
  EXPECT_EQ(35u, starts[3]);
  EXPECT_EQ(40u, starts[4]);
  EXPECT_EQ(50u, starts[5]);
}

// start and wake are times on the machine's clock, not durations; ticks is the argument of the
// sleep between them.
struct SleepCase {
  vm::Time start;
  systime_t ticks;
  vm::Time wake;
};

class SleepGrid : public ::testing::TestWithParam<SleepCase> {};

TEST_P(SleepGrid, WakesOnTheTickGrid) {
  static SleepCase c;
  static vm::Time woke = 0;
  c = GetParam();
  Machine m = Machine::kernel([] {
    // Takes off the time already spent starting up, so the sleep begins at c.start itself and not
    // that much later.
    chSysPolledDelayX(static_cast<rtcnt_t>(vm::ns_to_cycles(c.start - vm::cpu().now())));
    chThdSleep(c.ticks);
    woke = vm::cpu().now();
  });
  m.run_for(50 * kMillisecond);
  // The wake-up lands on a tick (plus the costs of the calls on the way).
  EXPECT_GE(woke, c.wake);
  EXPECT_LT(woke, c.wake + 5 * vm::kMicrosecond);
}

// Ticks count from the one already begun, so a sleep can be almost a tick shorter than asked. From
// 999 us one tick lasts about 1 us; 1500 us lies in tick 1, so three ticks end at 4 ms.
INSTANTIATE_TEST_SUITE_P(Ticks, SleepGrid,
                         ::testing::Values(SleepCase{100 * vm::kMicrosecond, 1, 1 * kMillisecond},
                                           SleepCase{999 * vm::kMicrosecond, 1, 1 * kMillisecond},
                                           SleepCase{1500 * vm::kMicrosecond, 3, 4 * kMillisecond},
                                           SleepCase{2 * kMillisecond + 1, 10, 12 * kMillisecond}));

TEST(Scheduling, EveryoneAsleepLetsTimeJumpToTheNextEvent) {
  static systime_t woke = 0;
  Machine m = Machine::kernel([] {
    // An hour is 3600000 ticks at one per millisecond. With no thread ready, nothing has to be
    // executed for the time between events.
    chThdSleep(S2ST(3600));
    woke = chVTGetSystemTime();
  });
  m.run_for(3601 * vm::kSecond);
  EXPECT_EQ(3600000u, woke);
}

TEST(Scheduling, SameScenarioTwiceGivesIdenticalTraces) {
  auto scenario = [] {
    Machine m = Machine::kernel([] {
      chBSemObjectInit(&g_sem, true);
      for (int i = 0; i < 2; ++i) {
        chThdCreateStatic(i == 0 ? wa_a : wa_b, sizeof wa_a, NORMALPRIO + static_cast<tprio_t>(i),
                          [](void*) {
                            for (;;) {
                              // The timeout keeps both threads active after the single signal, so
                              // the trace has lines over the whole run.
                              chBSemWaitTimeout(&g_sem, 7);
                              vm::trace().line("test", "%s at %u", chThdGetSelfX()->p_name,
                                               chVTGetSystemTime());
                            }
                          },
                          nullptr);
      }
      g_irq.bind(&irq_signal, nullptr);
      // 12.345 ms lies inside tick 12, so the signal arrives between the timeouts, which fall on
      // tick edges.
      vm::cpu().schedule_at(g_irq, 12345 * vm::kMicrosecond);
    });
    m.run_for(100 * kMillisecond);
  };
  const std::string first = harness::trace_of_child(scenario);
  const std::string second = harness::trace_of_child(scenario);
  // Two empty traces would be equal too, so the threads' own lines must be there before the
  // comparison means anything.
  EXPECT_NE(std::string::npos, first.find(" test "));
  EXPECT_EQ(first, second);
}

}  // namespace
