// Wrong use of the kernel halts the virtual CPU with a recorded reason, and a
// thread that never reaches a charging point is reported by the watchdog.
#include <gtest/gtest.h>

#include "ch.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

vm::Event g_irq;
semaphore_t g_sem;

// One wrong use of the kernel. act begins in a thread with the kernel unlocked, and reason is the
// exact text the halt must leave.
struct Misuse {
  const char* name;
  void (*act)();
  const char* reason;
};

const Misuse kMisuses[] = {
    {"BlockingCallWithKernelLocked", [] { chSysLock(); chThdSleepMilliseconds(1); }, "SV#4"},
    {"IClassCallOutsideALock", [] { chSemSignalI(&g_sem); }, "SV#10"},
    {"SClassCallOutsideALock", [] { chSchRescheduleS(); }, "SV#11"},
    {"UnlockWithoutLock", [] { chSysUnlock(); }, "SV#5"},
    {"LockTwice", [] { chSysLock(); chSysLock(); }, "SV#4"},
    {"ZeroSleep", [] { chThdSleep(0); }, "chThdSleepS"},
    {"IsrLockFromThread", [] { chSysLockFromISR(); }, "SV#6"},
    {"ReadyWithoutReschedule", [] {
       static THD_WORKING_AREA(wa, 128);
       chSysLock();
       thread_t* tp = chThdCreateI(wa, sizeof wa, HIGHPRIO, [](void*) {}, nullptr);
       // HIGHPRIO puts the new thread above the running one. Readying it does not switch, so
       // unlocking without a reschedule would leave the lower thread running.
       chSchReadyI(tp);
       chSysUnlock();
     }, "chSysUnlock"},
    {"WaitFromInterrupt", [] {
       // chSemWait takes the kernel lock first, and taking it in an interrupt is the SV#4.
       // chThdSleepS in the next case takes no lock, so its S-class check halts with SV#11
       // instead.
       g_irq.bind([](void*) { chSemWait(&g_sem); }, nullptr);
       vm::cpu().schedule_in(g_irq, kMillisecond);
       // Five ticks reach past the event at 1 ms, so the interrupt comes while this thread sleeps.
       chThdSleep(5);
     }, "SV#4"},
    {"SleepFromInterrupt", [] {
       g_irq.bind([](void*) { chThdSleepS(1); }, nullptr);
       vm::cpu().schedule_in(g_irq, kMillisecond);
       chThdSleep(5);
     }, "SV#11"},
    // Every I-class function checks its context, the getters too.
    {"SemCounterOutsideALock", [] { (void)chSemGetCounterI(&g_sem); }, "SV#10"},
    {"MailboxCountOutsideALock", [] {
       static msg_t buf[2];
       static mailbox_t mb;
       chMBObjectInit(&mb, buf, 2);
       (void)chMBGetUsedCountI(&mb);
     }, "SV#10"},
    {"TimerArmedOutsideALock", [] {
       static virtual_timer_t vt;
       chVTObjectInit(&vt);
       (void)chVTIsArmedI(&vt);
     }, "SV#10"},
    {"ReadyOutsideALock", [] { chSchReadyI(chThdGetSelfX()); }, "SV#10"},
    {"IClassInInterruptWithoutItsLock", [] {
       // Being in an interrupt does not excuse an I-class call from the lock: it needs
       // chSysLockFromISR around it.
       g_irq.bind([](void*) { vm::cpu().exception([] { chSemSignalI(&g_sem); }); }, nullptr);
       vm::cpu().schedule_in(g_irq, kMillisecond);
       chThdSleep(5);
     }, "SV#10"},
    // The locked wrappers lock: inside a lock or an interrupt that is SV#4.
    {"SystemTimeWhileLocked", [] { chSysLock(); (void)chVTGetSystemTime(); }, "SV#4"},
    {"SystemTimeFromATimerCallback", [] {
       static virtual_timer_t vt;
       chVTObjectInit(&vt);
       chVTSet(&vt, 1, [](void*) { (void)chVTGetSystemTime(); }, nullptr);
       chThdSleep(5);
     }, "SV#4"},
    {"InterruptLeftLocked", [] {
       // The lock itself is taken correctly here; that it is still held is found when the
       // exception ends.
       g_irq.bind([](void*) { vm::cpu().exception([] { chSysLockFromISR(); }); }, nullptr);
       vm::cpu().schedule_in(g_irq, kMillisecond);
       chThdSleep(5);
     }, "SV#9"},
    // The checker's own halts, by the name of the function that checks.
    {"ReadiedTwice", [] {
       static THD_WORKING_AREA(wa, 128);
       chSysLock();
       thread_t* tp = chThdCreateI(wa, sizeof wa, LOWPRIO, [](void*) {}, nullptr);
       chSchReadyI(tp);
       chSchReadyI(tp);
     }, "chSchReadyI"},
    {"UnlockNotOwned", [] {
       static mutex_t mtx;
       chMtxObjectInit(&mtx);
       chMtxUnlock(&mtx);
     }, "chMtxUnlock"},
    {"UnlockSNotOwned", [] {
       static mutex_t mtx;
       chMtxObjectInit(&mtx);
       // With the kernel locked the S-class check passes and the ownership check is reached;
       // unlocked, the halt would be SV#11.
       chSysLock();
       chMtxUnlockS(&mtx);
     }, "chMtxUnlockS"},
    {"CreateWithoutFunction", [] {
       static THD_WORKING_AREA(wa, 128);
       // chThdCreateStatic goes through chThdCreateI, so the reason carries the inner function's
       // name.
       chThdCreateStatic(wa, sizeof wa, NORMALPRIO, nullptr, nullptr);
     }, "chThdCreateI"},
    {"CreateIWithMisalignedArea", [] {
       static THD_WORKING_AREA(wa, 128);
       chSysLock();
       // Four bytes in breaks the alignment of the area. Taking eight off the size keeps the end
       // inside wa and the size a multiple of what it was aligned to, so the address is what is
       // wrong.
       chThdCreateI(reinterpret_cast<char*>(wa) + 4, sizeof wa - 8, NORMALPRIO, [](void*) {}, nullptr);
     }, "chThdCreateI"},
};

class KernelMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(KernelMisuse, HaltsWithTheCheckersReason) {
  // Static, because the lambda below captures nothing and still has to reach it.
  static const Misuse* c;
  c = &GetParam();
  Machine m = Machine::kernel([] {
    chSemObjectInit(&g_sem, 0);
    c->act();
  });
  m.run_for(10 * kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ(c->reason, m.halt_reason());
  EXPECT_STREQ(c->reason, ch.dbg.panic_msg);
  // The halt stops time-driven work for good and is traced.
  const vm::Time at = m.now();
  m.run_for(10 * kMillisecond);
  EXPECT_EQ(at, m.now());
  EXPECT_EQ(1u, m.trace_lines("halt").size());
}

INSTANTIATE_TEST_SUITE_P(Checks, KernelMisuse, ::testing::ValuesIn(kMisuses),
                         [](const auto& info) { return std::string(info.param.name); });

// Models take no time: a model that never returns is the one thing that
// keeps virtual time from passing.
__attribute__((no_sanitize_coverage)) void broken_model_spins() {
  // The volatile read keeps the compiler from dropping the loop. The attribute on the function
  // leaves its blocks uncharged, so virtual time stands still while it spins.
  static volatile bool never = false;
  while (!never) {
  }
}

TEST(Watchdog, NamesTheThreadWhoseModelCallNeverReturns) {
  // The watchdog ends the process, so the machine runs in a child, and the exit code and the
  // message on stderr are checked from outside.
  EXPECT_EXIT(
      {
        vm::cpu().set_watchdog_ms(200);
        Machine m = Machine::kernel([] {
          static THD_WORKING_AREA(wa, 128);
          // Above its creator, so it runs as soon as it is created, and it takes its name before
          // spinning so that the message can give it.
          chThdCreateStatic(wa, sizeof wa, NORMALPRIO + 1, [](void*) {
            chRegSetThreadName("spinner");
            broken_model_spins();
          }, nullptr);
        });
        m.run_for(kMillisecond);
      },
      ::testing::ExitedWithCode(3), "watchdog: thread \"spinner\"");
}

}  // namespace
