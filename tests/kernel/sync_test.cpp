// Mutexes, condition variables, semaphores, events, suspend/resume and
// thread lifetime, with the target kernel's ordering rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ch.h"
#include "stm32_clock_tree.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

// Shared by the tests, and no code here empties it. Since the expectations compare the whole list,
// a test has to start with an empty log, and its order of entries is the order in which the
// threads ran.
std::vector<std::string> g_log;
void log(const std::string& s) { g_log.push_back(s); }

// Stacks for the static threads, reused from test to test. An area may go to a new thread only
// once the previous one in it has ended; the Threads test waits for its worker before using wa1
// again.
THD_WORKING_AREA(wa1, 256);
THD_WORKING_AREA(wa2, 256);
THD_WORKING_AREA(wa3, 256);
// Stands in for a device interrupt: a test binds a handler and schedules it some virtual time
// ahead. It sits at file scope because a kernel body may return before the event fires.
vm::Event g_irq;

// Burns cycles without giving up the CPU, unlike chThdSleep(). The caller stays the running
// thread, so other threads get in only by having a higher priority.
void spin_ms(int ms) { chSysPolledDelayX(MS2RTC(STM32_SYSCLK, static_cast<uint32_t>(ms))); }

// Traced in ticks of 1 ms: low locks at 0, high blocks on the mutex at 1 and lifts low from 10 to
// 30, low wakes at 5 and spins until 8. Medium becomes ready at 6 but 20 is below 30, so it waits.
// The unlock at 8 lets high run, then medium, then low again.
TEST(Mutex, OwnerInheritsTheWaitersPriorityUntilItUnlocks) {
  // Static because the thread functions are lambdas without captures, passed as plain function
  // pointers. The other tests keep their kernel objects static for the same reason.
  static mutex_t mtx;
  Machine m = Machine::kernel([] {
    chMtxObjectInit(&mtx);
    chThdCreateStatic(wa1, sizeof wa1, 10, [](void*) {
      chMtxLock(&mtx);
      log("low locked");
      chThdSleep(5);  // let high block on the mutex
      log("low prio " + std::to_string(chThdGetPriorityX()));
      // Has to be a spin that spans medium's wake-up at tick 6. If low slept here, medium would
      // run whether or not the priority was inherited.
      spin_ms(3);
      // Drops low back to priority 10 at once, so the two other threads, both ready by now, finish
      // before the next line is logged.
      chMtxUnlock(&mtx);
      log("low unlocked prio " + std::to_string(chThdGetPriorityX()));
    }, nullptr);
    // The sleep of one tick lets low, the lowest priority of the three, reach the mutex first.
    // Without it high would lock a free mutex and nothing would be inherited.
    chThdCreateStatic(wa2, sizeof wa2, 30, [](void*) {
      chThdSleep(1);
      chMtxLock(&mtx);
      log("high locked");
      chMtxUnlock(&mtx);
    }, nullptr);
    chThdCreateStatic(wa3, sizeof wa3, 20, [](void*) {
      chThdSleep(6);
      log("medium ran");
    }, nullptr);
  });
  m.run_for(50 * kMillisecond);
  // Medium wakes while low holds the mutex with high waiting: it must not run
  // before low hands the mutex over.
  EXPECT_EQ((std::vector<std::string>{"low locked", "low prio 30", "high locked", "medium ran",
                                      "low unlocked prio 10"}),
            g_log);
}

// Thread b at priority 41 takes the signal in its first round and waits again. The broadcast then
// finds both threads waiting: b in its second round, a still in its first. Thread a goes on to a
// second wait that nothing ends, which is why it logs only once.
TEST(CondVar, SignalWakesOneAndBroadcastFromAnInterruptWakesAllWithReset) {
  static mutex_t mtx;
  static condition_variable_t cv;
  Machine m = Machine::kernel([] {
    chMtxObjectInit(&mtx);
    chCondObjectInit(&cv);
    auto waiter = [](void* arg) {
      const char* name = static_cast<const char*>(arg);
      for (int i = 0; i < 2; ++i) {
        chMtxLock(&mtx);
        // Gives up the mutex while blocked and holds it again on return, so the log entry is
        // written under the lock and the unlock below is always matched. The message tells a
        // signal, MSG_OK, from a broadcast, MSG_RESET.
        const msg_t msg = chCondWait(&cv);
        log(std::string(name) + (msg == MSG_OK ? " signal" : msg == MSG_RESET ? " broadcast" : " ?"));
        chMtxUnlock(&mtx);
      }
    };
    chThdCreateStatic(wa1, sizeof wa1, 40, waiter, const_cast<char*>("a"));
    chThdCreateStatic(wa2, sizeof wa2, 41, waiter, const_cast<char*>("b"));
    // Lets both waiters reach chCondWait(). A condition variable keeps no memory of a signal, so
    // one sent before that would be lost.
    chThdSleep(1);
    chCondSignal(&cv);  // the higher-priority waiter first
    // The I-class call needs the ISR lock around it and does not switch threads itself; the woken
    // waiters run after the handler is done.
    g_irq.bind([](void*) {
      chSysLockFromISR();
      chCondBroadcastI(&cv);
      chSysUnlockFromISR();
    }, nullptr);
    // Three milliseconds leave b time to log its signal and to wait again before the broadcast
    // comes.
    vm::cpu().schedule_in(g_irq, 3 * kMillisecond);
  });
  m.run_for(20 * kMillisecond);
  EXPECT_EQ((std::vector<std::string>{"b signal", "b broadcast", "a broadcast"}), g_log);
}

// Messages are logged as numbers: 0 is MSG_OK, -1 is MSG_RESET and -2 is MSG_TIMEOUT. The count of
// 2 pays for two immediate waits, and the third is refused without blocking.
TEST(Semaphore, CountsTimesOutAndResetsNewestWaiterFirst) {
  static semaphore_t sem;
  Machine m = Machine::kernel([] {
    chSemObjectInit(&sem, 2);
    log(std::to_string(chSemWaitTimeout(&sem, TIME_IMMEDIATE)));
    log(std::to_string(chSemWaitTimeout(&sem, TIME_IMMEDIATE)));
    log(std::to_string(chSemWaitTimeout(&sem, TIME_IMMEDIATE)));  // none left
    const systime_t t0 = chVTGetSystemTime();
    // Blocks for the full 7 ticks, as nobody signals. A wait that times out takes back its own
    // decrement, so the counter read next is 0 and not -1.
    const msg_t timed = chSemWaitTimeout(&sem, 7);
    log(std::to_string(timed) + " after " + std::to_string(chVTGetSystemTime() - t0));
    // chSemGetCounterI() is an I-class call and must run inside the kernel lock.
    chSysLock();
    log("counter " + std::to_string(chSemGetCounterI(&sem)));
    chSysUnlock();
    auto waiter = [](void* arg) {
      const msg_t msg = chSemWait(&sem);
      log(std::string(static_cast<const char*>(arg)) + " " + std::to_string(msg));
    };
    // Both waiters have the same priority, so they queue in order of creation and priority cannot
    // explain the order in which they are released.
    chThdCreateStatic(wa1, sizeof wa1, 50, waiter, const_cast<char*>("first"));
    chThdCreateStatic(wa2, sizeof wa2, 50, waiter, const_cast<char*>("second"));
    chThdSleep(1);
    // Releases the waiters from the tail of the queue with MSG_RESET. "second" becomes ready
    // before "first", and threads of equal priority run in the order they became ready.
    chSemReset(&sem, 0);
  });
  m.run_for(20 * kMillisecond);
  EXPECT_EQ((std::vector<std::string>{"0", "0", "-2", "-2 after 7", "counter 0", "second -1", "first -1"}),
            g_log);
}

TEST(Semaphore, SecondSignalOfAFreeBinarySemaphoreIsLost) {
  static binary_semaphore_t bs;
  Machine m = Machine::kernel([] {
    // True means taken, so the semaphore starts at 0. The first signal raises it to 1 and the
    // second leaves it there: one wait succeeds with 0, the next gets -2.
    chBSemObjectInit(&bs, true);
    chBSemSignal(&bs);
    chBSemSignal(&bs);
    log(std::to_string(chBSemWaitTimeout(&bs, TIME_IMMEDIATE)));
    log(std::to_string(chBSemWaitTimeout(&bs, TIME_IMMEDIATE)));
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ((std::vector<std::string>{"0", "-2"}), g_log);
}

// EVENT_MASK(3) is 1 << 3, logged as mask 8. The first wake-up reports 0x40 + 0x20 + 0x80 = 0xE0,
// or 224; the second reports 0x100 + 0x80 = 0x180, or 384.
TEST(Events, ListenersGetTheirMaskAndAccumulatedFlags) {
  static event_source_t src;
  static event_listener_t el;
  Machine m = Machine::kernel([] {
    chEvtObjectInit(&src);
    chThdCreateStatic(wa1, sizeof wa1, 50, [](void*) {
      // Only 0x20 and 0x80 wake this thread. Registration happens in the listener itself because
      // the events are delivered to the thread that registers.
      chEvtRegisterMaskWithFlags(&src, &el, EVENT_MASK(3), 0x20 | 0x80);
      for (int i = 0; i < 2; ++i) {
        const eventmask_t got = chEvtWaitAny(ALL_EVENTS);
        // Reading the flags also clears them, so the second round starts from zero and reports
        // nothing from the first.
        log("mask " + std::to_string(got) + " flags " + std::to_string(chEvtGetAndClearFlags(&el)));
      }
    }, nullptr);
    // Gives the listener time to register; a broadcast before that would not reach it.
    chThdSleep(1);
    chEvtBroadcastFlags(&src, 0x40);  // filtered out: no wake-up
    chThdSleep(1);
    g_irq.bind([](void*) {
      chSysLockFromISR();
      // Both broadcasts fall within one ISR lock, so the thread cannot run between them. It wakes
      // once and sees the two flags together instead of using up both of its rounds.
      chEvtBroadcastFlagsI(&src, 0x20);
      chEvtBroadcastFlagsI(&src, 0x80);
      chSysUnlockFromISR();
    }, nullptr);
    vm::cpu().schedule_in(g_irq, 1 * kMillisecond);
    // Waits past the interrupt due after 1 ms, so that the first report is logged before the next
    // flags are added.
    chThdSleep(3);
    chEvtBroadcastFlags(&src, 0x100);  // filtered again
    chEvtBroadcastFlags(&src, 0x80);
  });
  m.run_for(20 * kMillisecond);
  // Filtered flags are kept and reported with the next wake-up.
  EXPECT_EQ((std::vector<std::string>{"mask 8 flags 224", "mask 8 flags 384"}), g_log);
}

// The reference is null while no thread is suspended on it. A resume then has no effect and leaves
// no message behind: the later suspend returns 42 from the interrupt, not the 5 sent beforehand.
TEST(Threads, SuspendResumeFromInterruptAndAResumeWithoutSuspenderDoesNothing) {
  static thread_reference_t ref = nullptr;
  Machine m = Machine::kernel([] {
    chSysLock();
    chThdResumeI(&ref, 5);  // nobody waiting
    chSysUnlock();
    g_irq.bind([](void*) {
      chSysLockFromISR();
      chThdResumeI(&ref, 42);
      chSysUnlockFromISR();
    }, nullptr);
    // Scheduled before the thread suspends, since main cannot do it afterwards. The 2 ms delay
    // gives the "at 2" in the log.
    vm::cpu().schedule_in(g_irq, 2 * kMillisecond);
    chSysLock();
    // S-class: called with the kernel locked and still locked on return, hence the unlock that
    // follows. Holding the lock leaves no gap in which the interrupt could come before the
    // reference is set.
    const msg_t msg = chThdSuspendS(&ref);
    chSysUnlock();
    log("resumed " + std::to_string(msg) + " at " + std::to_string(chVTGetSystemTime()));
    chSysLock();
    // Nobody resumes this time, so after 3 ticks the wait ends with MSG_TIMEOUT, -2. The reference
    // has to be null again, or a late resume would act on a thread that no longer waits.
    log("timeout " + std::to_string(chThdSuspendTimeoutS(&ref, 3)) + (ref == nullptr ? " ref cleared" : ""));
    chSysUnlock();
  });
  m.run_for(20 * kMillisecond);
  EXPECT_EQ((std::vector<std::string>{"resumed 42 at 2", "timeout -2 ref cleared"}), g_log);
}

// Termination is cooperative: the request sets a flag which the worker polls every 2 ticks before
// it leaves with 77. A thread function that simply returns gives exit code 0, as the second thread
// shows.
TEST(Threads, TerminateRequestWaitAndRegistry) {
  Machine m = Machine::kernel([] {
    thread_t* tp = chThdCreateStatic(wa1, sizeof wa1, 50, [](void*) {
      chRegSetThreadName("worker");
      while (!chThdShouldTerminateX()) chThdSleep(2);
      chThdExit(77);
    }, nullptr);
    auto names = [] {
      std::string s;
      // Walks the registry to its end, in order of creation. Each step to the next thread gives up
      // the hold on the current one, so leaving the loop early would keep a reference to a thread.
      for (thread_t* t = chRegFirstThread(); t != nullptr; t = chRegNextThread(t))
        s += std::string(t->p_name != nullptr ? t->p_name : "?") + " ";
      return s;
    };
    // Long enough for the worker, which runs below main, to start and set its name before the
    // registry is read.
    chThdSleep(5);
    log(names());
    chThdTerminate(tp);
    // Blocks until the worker has ended and returns its exit code. Only after that is tp done with
    // and wa1 free for the thread created below.
    log("exit " + std::to_string(chThdWait(tp)));
    log(names());
    // The working area is free again.
    tp = chThdCreateStatic(wa1, sizeof wa1, 50, [](void*) {}, nullptr);
    log("exit " + std::to_string(chThdWait(tp)));
  });
  m.run_for(20 * kMillisecond);
  EXPECT_EQ((std::vector<std::string>{"main idle worker ", "exit 77", "main idle ", "exit 0"}), g_log);
}

// Freed blocks stay with the heap and do not return to the core. After both frees one fragment of
// 168 bytes remains: the 176 taken from the core less the single 8-byte header left after merging.
TEST(Heap, AllocatesFromTheCoreFreesCoalescesAndRunsHeapThreads) {
  Machine m = Machine::kernel([] {
    size_t total = 0;
    auto status = [&total] {
      // A null heap means the default one. The call is a statement of its own so that total is
      // filled in before the text is built from it.
      const size_t n = chHeapStatus(nullptr, &total);
      return "fragments " + std::to_string(n) + " total " + std::to_string(total);
    };
    log(status());
    // Read before the first allocation, so that the difference shows what both blocks took from
    // the core, headers and rounding to 8 bytes included.
    const size_t core = chCoreGetStatusX();
    void* a = chHeapAlloc(nullptr, 100);
    void* b = chHeapAlloc(nullptr, 50);
    log("core used " + std::to_string(core - chCoreGetStatusX()));  // 8+104 + 8+56
    chHeapFree(a);
    chHeapFree(b);
    log(status());
    // The 168-byte fragment is too small for the working area, so the core supplies a new block.
    // Once chThdWait() has released it, it merges with the fragment: 680 - 168 = 512 bytes more,
    // header included, still in one piece.
    thread_t* tp = chThdCreateFromHeap(nullptr, THD_WORKING_AREA_SIZE(128), 50,
                                       [](void*) { chThdExit(9); }, nullptr);
    log("heap thread " + std::to_string(chThdWait(tp)));
    log(status());
    // Asks for as much as the whole core held at the start. Part of that is already used, so the
    // request must fail with null.
    log(chHeapAlloc(nullptr, CH_CFG_MEMCORE_SIZE) == nullptr ? "too big refused" : "?");
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ((std::vector<std::string>{"fragments 0 total 0", "core used 176", "fragments 1 total 168",
                                      "heap thread 9", "fragments 1 total 680", "too big refused"}),
            g_log);
}

// Checks the accounting from the host side after the run. The worker spins 2 ms and sleeps 3, so
// its share is 2 / 5 = 0.4, and 100 ms hold 20 such rounds.
TEST(Statistics, ThreadTimesAndInterruptTimeAddUpToTheCyclesElapsed) {
  static rttime_t booted = 0;
  Machine m = Machine::kernel([] {
    booted = chSysGetRealtimeCounterX();
    chThdCreateStatic(wa1, sizeof wa1, 50, [](void*) {
      for (;;) {
        spin_ms(2);
        chThdSleep(3);
      }
    }, nullptr);
  });
  // Just past the hundredth tick.
  m.run_for(100 * kMillisecond + 10 * vm::kMicrosecond);
  // Sums the closed stretches of all registered threads by walking the kernel's own list. The
  // worker is recognised by its priority, 50, which no other thread here may share.
  rttime_t threads = 0;
  rttime_t worker = 0;
  for (thread_t* t = ch.rlist.r_older; t != nullptr; t = t->p_newer) {
    threads += t->p_stats.cumulative;
    if (t->p_prio == 50) worker = t->p_stats.cumulative;
  }
  // The running thread's current stretch is not closed yet.
  threads += vm::ns_to_cycles(m.now() - vm::cpu().isr_time()) - currp->p_stats_start;
  const rttime_t elapsed = vm::ns_to_cycles(m.now());
  // Threads are timed from the kernel's start, a little before the body.
  EXPECT_NEAR(static_cast<double>(elapsed - booted),
              static_cast<double>(threads + ch.kernel_stats.isr_cycles), 500.0);
  // The tick is the only interrupt: once a millisecond, each costing its
  // handler's cycles, and a little more when one of the 20 sleeps expires.
  EXPECT_EQ(100u, ch.kernel_stats.n_irq);
  // The lower bound is 100 ticks at their plain cost. The upper bound allows 100 extra cycles for
  // each of the 20 expired sleeps.
  EXPECT_LE(100u * vm::Costs{}.tick, ch.kernel_stats.isr_cycles);
  EXPECT_GT(100u * vm::Costs{}.tick + 20u * 100u, ch.kernel_stats.isr_cycles);
  EXPECT_NEAR(0.4, static_cast<double>(worker) / static_cast<double>(elapsed), 0.01);
  EXPECT_GT(ch.kernel_stats.m_crit_thd.n, 0u);
  // Ties the cycle figures to the clock: 168 MHz gives 168,000 cycles in a millisecond.
  EXPECT_EQ(168u * 1000u, vm::ns_to_cycles(vm::kMillisecond));
}

// Three measured delays of 100, 50 and 300 us must give a best of 50, a worst of 300 and a sum of
// 450, all in core cycles. The shortest is in the middle so that neither extreme can come from
// simply keeping the first or last value.
TEST(Statistics, TimeMeasurementsAndInterruptCriticalSectionsCountCoreCycles) {
  static time_measurement_t tm;
  static rtcnt_t before = 0, after = 0;
  Machine m = Machine::kernel([] {
    chTMObjectInit(&tm);
    for (uint32_t us : {100u, 50u, 300u}) {
      chTMStartMeasurementX(&tm);
      chSysPolledDelayX(US2RTC(STM32_SYSCLK, us));
      chTMStopMeasurementX(&tm);
    }
    // Taken about 450 us into a tick, after the three delays. A sleep of 2 ticks ends on the
    // second tick edge, so it lasts between 1 and 2 ms, which is what the bounds on after - before
    // allow.
    before = chSysGetRealtimeCounterX();
    chThdSleepMilliseconds(2);
    after = chSysGetRealtimeCounterX();
    g_irq.bind([](void*) {
      // Runs the body as an exception, which n_irq counts on top of the nine ticks. The 10 us
      // spent under the ISR lock are what m_crit_isr has to show as its worst case.
      vm::cpu().exception([] {
        chSysLockFromISR();
        chSysPolledDelayX(US2RTC(STM32_SYSCLK, 10));
        chSysUnlockFromISR();
      });
    }, nullptr);
    vm::cpu().schedule_in(g_irq, kMillisecond);
  });
  m.run_for(10 * kMillisecond);
  // Polled delays are exact; each measurement adds at most a call's cost.
  const rtcnt_t us = STM32_SYSCLK / 1000000;
  EXPECT_EQ(3u, tm.n);
  EXPECT_GE(tm.best, 50 * us);
  EXPECT_LT(tm.best, 51 * us);
  EXPECT_GE(tm.worst, 300 * us);
  EXPECT_LT(tm.worst, 301 * us);
  EXPECT_GE(tm.cumulative, 450u * us);
  // Each of the three measurements may add up to 1 us of call cost, so 450 us may grow to just
  // under 453.
  EXPECT_LT(tm.cumulative, 453u * us);
  EXPECT_GE(after - before, 2 * 1000 * us - 1000 * us);
  EXPECT_LE(after - before, 2 * 1000 * us);
  const time_measurement_t& isr = ch.kernel_stats.m_crit_isr;
  EXPECT_EQ(1u, isr.n);
  EXPECT_GE(isr.worst, 10 * us);
  EXPECT_LT(isr.worst, 11 * us);
  EXPECT_EQ(9u + 1u, ch.kernel_stats.n_irq) << "the ticks of 1 to 9 ms and the one interrupt";
}

}  // namespace
