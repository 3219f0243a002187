// Loops that poll without sleeping end when they would on the processor:
// every basic block and every kernel getter costs core cycles, so time
// passes, the tick and the other interrupts come, and a higher-priority
// thread preempts the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ch.h"
#include "stm32_clock_tree.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::Machine;
using harness::Time;
using vm::kMicrosecond;

namespace {

THD_WORKING_AREA(wa_loop, 256);
THD_WORKING_AREA(wa_other, 256);

// Atomic rather than volatile: the sanitizer build checks a volatile bool once
// and keeps the value it checked.
std::atomic<bool> g_flag{false};
thread_t* g_looper = nullptr;
Time g_began = 0;
Time g_ended = 0;

struct Loop {
  const char* name;
  void (*loop)();   // runs in the looping thread
  void (*other)();  // runs in a thread above it, or nullptr
  Time ends_after;  // when the loop ends on the chip, from its start
  bool in_ticks;    // counted from the tick it started in
};

const Loop kLoops[] = {
    {"FlagSetByAHigherPriorityThread", [] { while (!g_flag) {} },
     [] {
       chThdSleep(5);
       g_flag = true;
     },
     5 * kMillisecond, true},
    {"SystemTime", [] {
       const systime_t start = chVTGetSystemTimeX();
       while (chVTGetSystemTimeX() - start < 5) {}
     },
     nullptr, 5 * kMillisecond, true},
    {"SystemTimeWithin", [] {
       const systime_t start = chVTGetSystemTimeX();
       while (chVTIsSystemTimeWithinX(start, start + 5)) {}
     },
     nullptr, 5 * kMillisecond, true},
    {"CycleCounter", [] {
       const rtcnt_t start = chSysGetRealtimeCounterX();
       while (chSysGetRealtimeCounterX() - start < MS2RTC(STM32_SYSCLK, 2)) {}
     },
     nullptr, 2 * kMillisecond, false},
    {"CycleCounterWithin", [] {
       const rtcnt_t start = chSysGetRealtimeCounterX();
       const rtcnt_t end = start + US2RTC(STM32_SYSCLK, 1500);
       while (chSysIsCounterWithinX(chSysGetRealtimeCounterX(), start, end)) {}
     },
     nullptr, 1500 * kMicrosecond, false},
    {"TerminationRequest", [] { while (!chThdShouldTerminateX()) {} },
     [] {
       chThdSleep(3);
       chThdTerminate(g_looper);
     },
     3 * kMillisecond, true},
};

class BusyWait : public ::testing::TestWithParam<Loop> {};

// A loop that never yields. (An empty body, `for (;;) {}`, compiles to a
// lone jump with no block to charge: the one loop that stops virtual time.)
volatile unsigned g_rounds = 0;
[[noreturn]] void spin() {
  for (;;) g_rounds = g_rounds + 1;
}

TEST_P(BusyWait, EndsWhenItWouldOnTheChip) {
  static const Loop* c;
  c = &GetParam();
  Machine m = Machine::kernel([] {
    g_looper = chThdCreateStatic(wa_loop, sizeof wa_loop, NORMALPRIO - 1, [](void*) {
      g_began = vm::cpu().now();
      c->loop();
      g_ended = vm::cpu().now();
    }, nullptr);
    if (c->other != nullptr)
      chThdCreateStatic(wa_other, sizeof wa_other, NORMALPRIO + 1, [](void*) { c->other(); }, nullptr);
  });
  m.run_for(20 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_NE(0u, g_ended) << "the loop never ended";
  // What the chip adds: the tick or the wake-up, a switch or two, and the
  // last rounds of the loop.
  const Time from = c->in_ticks ? g_began / kMillisecond * kMillisecond : g_began;
  const Time took = g_ended - from;
  EXPECT_GE(took, c->ends_after);
  EXPECT_LT(took, c->ends_after + 3 * kMicrosecond);
}

INSTANTIATE_TEST_SUITE_P(Loops, BusyWait, ::testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.name); });

// Interrupts keep coming while a thread spins, and an equal-priority thread
// they wake takes over at the interrupt's exit once the spinner's slice is
// used up, not at the next tick.
TEST(BusyWait, AnInterruptWakesAPeerThatRunsAtItsExitOnceTheSliceIsUsedUp) {
  static semaphore_t sem;
  static vm::Event irq;
  static Time signalled = 0, peer_ran = 0;
  Machine m = Machine::kernel([] {
    chSemObjectInit(&sem, 0);
    chThdCreateStatic(wa_other, sizeof wa_other, LOWPRIO + 5, [](void*) {
      chSemWait(&sem);
      peer_ran = vm::cpu().now();
    }, nullptr);
    chThdCreateStatic(wa_loop, sizeof wa_loop, LOWPRIO + 5, [](void*) { spin(); }, nullptr);
    // Mid-tick, 25 slices' worth of ticks after the spinner started.
    irq.bind([](void*) {
      vm::cpu().exception([] {
        signalled = vm::cpu().now();
        chSysLockFromISR();
        chSemSignalI(&sem);
        chSysUnlockFromISR();
      });
    }, nullptr);
    vm::cpu().schedule_at(irq, 25 * kMillisecond + 500 * kMicrosecond);
  });
  m.run_for(30 * kMillisecond);
  ASSERT_NE(0u, peer_ran);
  EXPECT_GE(peer_ran, signalled);
  EXPECT_LT(peer_ran - signalled, 2 * kMicrosecond);
}

// Below its slice, the same wake-up waits for the spinner's turn to end.
TEST(BusyWait, APeerWokenWithinTheSliceWaitsForItsEnd) {
  static semaphore_t sem;
  static vm::Event irq;
  static Time spinner_began = 0, peer_ran = 0;
  Machine m = Machine::kernel([] {
    chSemObjectInit(&sem, 0);
    chThdCreateStatic(wa_other, sizeof wa_other, LOWPRIO + 5, [](void*) {
      chSemWait(&sem);
      peer_ran = vm::cpu().now();
    }, nullptr);
    chThdCreateStatic(wa_loop, sizeof wa_loop, LOWPRIO + 5, [](void*) {
      spinner_began = vm::cpu().now();
      spin();
    }, nullptr);
    irq.bind([](void*) {
      vm::cpu().exception([] {
        chSysLockFromISR();
        chSemSignalI(&sem);
        chSysUnlockFromISR();
      });
    }, nullptr);
    vm::cpu().schedule_at(irq, 5 * kMillisecond + 500 * kMicrosecond);
  });
  m.run_for(30 * kMillisecond);
  ASSERT_NE(0u, peer_ran);
  // The spinner started inside its first tick: its twentieth tick ends it.
  const Time slice_end = (spinner_began / kMillisecond + 20) * kMillisecond;
  EXPECT_GE(peer_ran, slice_end);
  EXPECT_LT(peer_ran - slice_end, 2 * kMicrosecond);
}

}  // namespace
