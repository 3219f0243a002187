// Mailboxes, virtual timers, the timed condition wait, heap coalescing,
// priority changes and the mutex calls the services lean on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ch.h"
#include "harness/machine.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

THD_WORKING_AREA(wa1, 256);
THD_WORKING_AREA(wa2, 256);
THD_WORKING_AREA(wa3, 256);
vm::Event g_irq;

std::vector<std::string> g_log;
void log(const std::string& s) { g_log.push_back(s + "@" + std::to_string(chVTGetSystemTimeX())); }

TEST(Mailbox, KeepsOrderPostsAheadBlocksWhenFullAndWakesFromAnInterrupt) {
  static msg_t buf[3];
  static mailbox_t mb;
  Machine m = Machine::kernel([] {
    chMBObjectInit(&mb, buf, 3);
    // Around the ring twice, with one post ahead of the queue.
    for (msg_t round = 0; round < 2; ++round) {
      chMBPost(&mb, 10 * round + 1, TIME_INFINITE);
      chMBPost(&mb, 10 * round + 2, TIME_INFINITE);
      chMBPostAhead(&mb, 10 * round + 3, TIME_INFINITE);
      chSysLock();
      log("used " + std::to_string(chMBGetUsedCountI(&mb)) + " free " +
          std::to_string(chMBGetFreeCountI(&mb)));
      chSysUnlock();
      log("full post " + std::to_string(chMBPost(&mb, 99, 4)));
      for (int i = 0; i < 3; ++i) {
        msg_t got = 0;
        chMBFetch(&mb, &got, TIME_INFINITE);
        log("got " + std::to_string(got));
      }
    }
    msg_t none = 0;
    log("empty fetch " + std::to_string(chMBFetch(&mb, &none, 2)));
    // A fetcher asleep on the empty box takes what an interrupt posts.
    g_irq.bind([](void*) {
      vm::cpu().exception([] {
        chSysLockFromISR();
        chMBPostI(&mb, 77);
        chSysUnlockFromISR();
      });
    }, nullptr);
    vm::cpu().schedule_in(g_irq, 3 * kMillisecond);
    msg_t got = 0;
    const msg_t r = chMBFetch(&mb, &got, TIME_INFINITE);
    log("woken " + std::to_string(r) + " with " + std::to_string(got));
    // A reset releases a poster blocked on a full box.
    for (msg_t i = 0; i < 3; ++i) chMBPost(&mb, i, TIME_INFINITE);
    chThdCreateStatic(wa1, sizeof wa1, NORMALPRIO + 1, [](void*) {
      log("blocked post " + std::to_string(chMBPost(&mb, 5, TIME_INFINITE)));
    }, nullptr);
    chMBReset(&mb);
    chSysLock();
    log("after reset used " + std::to_string(chMBGetUsedCountI(&mb)));
    chSysUnlock();
  });
  m.run_for(50 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{
                "used 3 free 0@0", "full post -2@4", "got 3@4", "got 1@4", "got 2@4",
                "used 3 free 0@4", "full post -2@8", "got 13@8", "got 11@8", "got 12@8",
                "empty fetch -2@10", "woken 0 with 77@13", "blocked post -1@13", "after reset used 0@13"}),
            g_log);
}

TEST(VirtualTimer, FiresOnTheTickGridInInterruptContextAndCanRearmOrBeReset) {
  static virtual_timer_t periodic, once, cancelled, first, second;
  static int periods = 0;
  Machine m = Machine::kernel([] {
    chVTObjectInit(&periodic);
    chVTObjectInit(&once);
    chVTObjectInit(&cancelled);
    chVTObjectInit(&first);
    chVTObjectInit(&second);
    chVTSet(&once, 7, [](void*) {
      log(std::string("once in isr ") + (chSysIsInISRX() ? "yes" : "no"));
      chSysLockFromISR();
      log(std::string("armed in own callback ") + (chVTIsArmedI(&once) ? "yes" : "no"));
      chSysUnlockFromISR();
    }, nullptr);
    chVTSet(&periodic, 10, [](void*) {
      log("period");
      chSysLockFromISR();
      if (++periods < 3) chVTSetI(&periodic, 10, periodic.vt_func, nullptr);
      chSysUnlockFromISR();
    }, nullptr);
    chVTSet(&cancelled, 5, [](void*) { log("cancelled fired"); }, nullptr);
    // Equal deadlines: the later-armed timer runs first.
    chVTSet(&first, 15, [](void*) { log("first"); }, nullptr);
    chVTSet(&second, 15, [](void*) { log("second"); }, nullptr);
    chThdSleep(2);
    chSysLock();
    log(std::string("armed ") + (chVTIsArmedI(&cancelled) ? "yes" : "no"));
    chSysUnlock();
    chVTReset(&cancelled);
  });
  m.run_for(60 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"armed yes@2", "once in isr yes@7", "armed in own callback no@7",
                                      "period@10", "second@15", "first@15", "period@20", "period@30"}),
            g_log);
}

TEST(CondVar, ATimedWaitRetakesTheMutexWhenSignalledAndLosesItOnTimeout) {
  static mutex_t mtx;
  static condition_variable_t cv;
  Machine m = Machine::kernel([] {
    chMtxObjectInit(&mtx);
    chCondObjectInit(&cv);
    chThdCreateStatic(wa1, sizeof wa1, NORMALPRIO + 1, [](void*) {
      chMtxLock(&mtx);
      const msg_t r = chCondWaitTimeout(&cv, 10);
      log("signalled " + std::to_string(r) + " owner " + (mtx.m_owner == chThdGetSelfX() ? "me" : "?"));
      const msg_t t = chCondWaitTimeout(&cv, 4);
      log("timeout " + std::to_string(t) + " owns " + (chThdGetSelfX()->p_mtxlist != nullptr ? "yes" : "no"));
    }, nullptr);
    chThdSleep(3);
    // Signalled while the signaller holds the mutex: the waiter gets it
    // once it is unlocked, not before.
    chMtxLock(&mtx);
    chCondSignal(&cv);
    log("signaller still runs");
    chThdSleep(2);
    chMtxUnlock(&mtx);
  });
  m.run_for(30 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"signaller still runs@3", "signalled 0 owner me@5", "timeout -2 owns no@9"}),
            g_log);
  EXPECT_EQ(nullptr, mtx.m_owner);
}

TEST(Heap, AFreedBlockMergesWithTheFreeBlockThatFollowsIt) {
  static size_t fragments[4], totals[4];
  static memory_heap_t heap;
  alignas(8) static uint8_t area[1024];
  Machine m = Machine::kernel([] {
    chHeapObjectInit(&heap, area, sizeof area);
    void* a = chHeapAlloc(&heap, 64);
    void* b = chHeapAlloc(&heap, 64);
    void* c = chHeapAlloc(&heap, 64);
    fragments[0] = chHeapStatus(&heap, &totals[0]);
    chHeapFree(b);  // between two used blocks: a fragment of its own
    fragments[1] = chHeapStatus(&heap, &totals[1]);
    chHeapFree(a);  // followed by b's free block: one fragment
    fragments[2] = chHeapStatus(&heap, &totals[2]);
    chHeapFree(c);  // joins both neighbours and the rest of the area
    fragments[3] = chHeapStatus(&heap, &totals[3]);
  });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // Free bytes leave out the headers: each merge frees one 8-byte header.
  EXPECT_EQ(1u, fragments[0]);
  EXPECT_EQ(2u, fragments[1]);
  EXPECT_EQ(totals[0] + 64, totals[1]);
  EXPECT_EQ(2u, fragments[2]);
  EXPECT_EQ(totals[1] + 64 + 8, totals[2]);
  EXPECT_EQ(1u, fragments[3]);
  EXPECT_EQ(totals[2] + 64 + 8 + 8, totals[3]);
}

TEST(Threads, SetPriorityPreemptsOrWaitsAndKeepsAnInheritedPriority) {
  static mutex_t mtx;
  static tprio_t returned[3];
  Machine m = Machine::kernel([] {
    chMtxObjectInit(&mtx);
    chThdCreateStatic(wa1, sizeof wa1, NORMALPRIO - 5, [](void*) { log("peer runs"); }, nullptr);
    // Above the ready peer: nothing happens; below it: the peer runs first.
    returned[0] = chThdSetPriority(NORMALPRIO + 1);
    log("raised");
    returned[1] = chThdSetPriority(NORMALPRIO - 10);
    log("lowered");
    // Owning a mutex a higher thread waits for, the inherited priority
    // stays until the unlock, then the new one applies.
    chMtxLock(&mtx);
    chThdCreateStatic(wa2, sizeof wa2, NORMALPRIO + 2, [](void*) {
      chMtxLock(&mtx);
      log("waiter got it");
      chMtxUnlock(&mtx);
    }, nullptr);
    returned[2] = chThdSetPriority(NORMALPRIO - 20);
    log("holder at " + std::to_string(chThdGetPriorityX()));
    chMtxUnlock(&mtx);
    log("holder at " + std::to_string(chThdGetPriorityX()));
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"raised@0", "peer runs@0", "lowered@0", "holder at 66@0", "waiter got it@0",
                                      "holder at 44@0"}),
            g_log);
  EXPECT_EQ(NORMALPRIO, returned[0]);
  EXPECT_EQ(NORMALPRIO + 1, returned[1]);
  EXPECT_EQ(NORMALPRIO - 10, returned[2]);
}

TEST(Mutex, TryLockNeverWaitsAndUnlockAllHandsEachMutexToItsWaiter) {
  static mutex_t a, b;
  Machine m = Machine::kernel([] {
    chMtxObjectInit(&a);
    chMtxObjectInit(&b);
    chThdCreateStatic(wa1, sizeof wa1, NORMALPRIO + 1, [](void*) {
      chMtxLock(&a);
      chThdSleep(2);
      chMtxUnlock(&a);
    }, nullptr);
    log(std::string("try held ") + (chMtxTryLock(&a) ? "yes" : "no"));
    log(std::string("try free ") + (chMtxTryLock(&b) ? "yes" : "no"));
    chThdSleep(3);
    log(std::string("try released ") + (chMtxTryLock(&a) ? "yes" : "no"));
    // Two waiters above the holder raise it; unlocking all gives each its
    // mutex and the holder its own priority back.
    chThdCreateStatic(wa2, sizeof wa2, NORMALPRIO + 3, [](void*) {
      chMtxLock(&a);
      log("a to waiter");
    }, nullptr);
    chThdCreateStatic(wa3, sizeof wa3, NORMALPRIO + 2, [](void*) {
      chMtxLock(&b);
      log("b to waiter");
    }, nullptr);
    log("holder at " + std::to_string(chThdGetPriorityX()));
    chMtxUnlockAll();
    log("holder at " + std::to_string(chThdGetPriorityX()));
  });
  m.run_for(10 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"try held no@0", "try free yes@0", "try released yes@3", "holder at 67@3",
                                      "a to waiter@3", "b to waiter@3", "holder at 64@3"}),
            g_log);
}

TEST(Semaphore, SignalWaitSignalsOneAndWaitsOnTheOtherAtomically) {
  static semaphore_t ping, pong;
  Machine m = Machine::kernel([] {
    chSemObjectInit(&ping, 0);
    chSemObjectInit(&pong, 0);
    chThdCreateStatic(wa1, sizeof wa1, NORMALPRIO + 1, [](void*) {
      for (int i = 0; i < 3; ++i) {
        chSemWait(&ping);
        log("pong " + std::to_string(i));
        chSemSignal(&pong);
      }
    }, nullptr);
    for (int i = 0; i < 3; ++i) {
      // The higher thread runs only once this one waits on the other.
      const msg_t r = chSemSignalWait(&ping, &pong);
      log("ping " + std::to_string(i) + " " + std::to_string(r));
    }
    // A counter above zero is taken at once, with no switch.
    chSemSignal(&pong);
    chSemObjectInit(&ping, 0);
    log("no wait " + std::to_string(chSemSignalWait(&ping, &pong)));
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"pong 0@0", "ping 0 0@0", "pong 1@0", "ping 1 0@0", "pong 2@0", "ping 2 0@0",
                                      "no wait 0@0"}),
            g_log);
}

}  // namespace
