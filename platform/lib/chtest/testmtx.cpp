// Mutexes and condition variables: priority queues, priority inheritance
// (simple and transitive), try-lock, unlock-all, signal, broadcast and timed
// waits.
#include "chtest/test.h"

namespace {

MUTEX_DECL(g_m1);
MUTEX_DECL(g_m2);
CONDVAR_DECL(g_c1);
tprio_t g_prio_seen;
tprio_t g_prio_seen2;

// What a failed case may leave: mutexes held by the case's thread, a raised
// or lowered priority, threads waiting on the condition variable.
void release_all() {
  chMtxUnlockAll();
  chThdSetPriority(NORMALPRIO);
  chCondBroadcast(&g_c1);
}

// Five priorities in an order unrelated to them; A is the most urgent.
struct Waiter {
  int prio_offset;
  char token;
};
const Waiter kWaiters[TEST_MAX_THREADS] = {{3, 'C'}, {5, 'A'}, {1, 'E'}, {4, 'B'}, {2, 'D'}};

void create_waiters(tfunc_t fn) {
  const tprio_t prio = chThdGetPriorityX();
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++)
    test_create_thread(i, prio + kWaiters[i].prio_offset, fn, test_token_arg(kWaiters[i].token));
}

// ---------------------------------------------------------------- 4.1
// The owner is a thread less urgent than the case's, so that each waiter,
// created in an order unrelated to its priority, blocks as it is created.
const Waiter kMutexWaiters[] = {{2, 'C'}, {4, 'A'}, {1, 'D'}, {3, 'B'}};

void mtx1_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chMtxObjectInit(&g_m1);
  test_create_thread(0, prio - 1, [](void*) {
    chMtxLock(&g_m1);
    chThdSleep(3);
    g_prio_seen = chThdGetPriorityX();
    chMtxUnlock(&g_m1);
    g_prio_seen2 = chThdGetPriorityX();
    test_emit_token('O');
  }, nullptr);
  chThdSleep(1);
  for (unsigned i = 0; i < 4; i++) {
    test_create_thread(i + 1, prio + kMutexWaiters[i].prio_offset, [](void* p) {
      chMtxLock(&g_m1);
      test_emit_token(test_token_of(p));
      chMtxUnlock(&g_m1);
    }, test_token_arg(kMutexWaiters[i].token));
  }
  test_wait_threads();
  test_assert_sequence(1, "ABCDO");
  // The owner ran at its most urgent waiter's priority until it unlocked.
  test_assert(2, g_prio_seen == prio + 4);
  test_assert(3, g_prio_seen2 == prio - 1);
}

const test_case mtx1 = {"Mutex waiters queue by priority", mtx1_execute, release_all};

// ---------------------------------------------------------------- 4.2
// L holds the mutex that H wants; M, between them, wakes while L works. L
// must finish first, at H's priority.
void mtx2_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chMtxObjectInit(&g_m1);
  test_wait_tick();
  test_create_thread(0, prio + 1, [](void*) {
    chMtxLock(&g_m1);
    chThdSleep(2);
    test_cpu_pulse(3);
    g_prio_seen = chThdGetPriorityX();
    test_emit_token('L');
    chMtxUnlock(&g_m1);
  }, nullptr);
  test_create_thread(1, prio + 3, [](void*) {
    chThdSleep(1);
    chMtxLock(&g_m1);
    test_emit_token('H');
    chMtxUnlock(&g_m1);
  }, nullptr);
  test_create_thread(2, prio + 2, [](void*) {
    chThdSleep(3);
    test_emit_token('M');
  }, nullptr);
  test_wait_threads();
  test_assert_sequence(1, "LHM");
  test_assert(2, g_prio_seen == prio + 3);
}

const test_case mtx2 = {"Priority inheritance", mtx2_execute, release_all};

// ---------------------------------------------------------------- 4.3
// H waits for M2, held by M, which waits for M1, held by L: both holders
// run at H's priority.
void mtx3_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chMtxObjectInit(&g_m1);
  chMtxObjectInit(&g_m2);
  test_wait_tick();
  test_create_thread(0, prio + 1, [](void*) {
    chMtxLock(&g_m1);
    chThdSleep(3);
    g_prio_seen = chThdGetPriorityX();
    test_emit_token('L');
    chMtxUnlock(&g_m1);
  }, nullptr);
  test_create_thread(1, prio + 2, [](void*) {
    chMtxLock(&g_m2);
    chThdSleep(1);
    chMtxLock(&g_m1);
    g_prio_seen2 = chThdGetPriorityX();
    test_emit_token('M');
    chMtxUnlock(&g_m1);
    chMtxUnlock(&g_m2);
  }, nullptr);
  test_create_thread(2, prio + 4, [](void*) {
    chThdSleep(2);
    chMtxLock(&g_m2);
    test_emit_token('H');
    chMtxUnlock(&g_m2);
  }, nullptr);
  test_wait_threads();
  test_assert_sequence(1, "LMH");
  test_assert(2, g_prio_seen == prio + 4);
  test_assert(3, g_prio_seen2 == prio + 4);
}

const test_case mtx3 = {"Priority inheritance through a chain", mtx3_execute, release_all};

// ---------------------------------------------------------------- 4.4
void mtx4_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chMtxObjectInit(&g_m1);
  chMtxObjectInit(&g_m2);
  test_assert(1, chMtxTryLock(&g_m1));
  // Owned, by the caller too: refused, not a deadlock.
  test_assert(2, !chMtxTryLock(&g_m1));
  test_create_thread(0, prio + 1, [](void*) {
    if (!chMtxTryLock(&g_m1)) test_emit_token('A');
  }, nullptr);
  test_wait_threads();
  test_assert_sequence(3, "A");
  chMtxLock(&g_m2);
  test_create_thread(0, prio + 3, [](void*) {
    chMtxLock(&g_m1);
    test_emit_token('B');
    chMtxUnlock(&g_m1);
  }, nullptr);
  test_assert(4, chThdGetPriorityX() == prio + 3);
  // A lower priority set while boosted only takes effect at the release.
  const tprio_t old = chThdSetPriority(prio - 1);
  test_assert(5, old == prio && chThdGetPriorityX() == prio + 3);
  chMtxUnlockAll();
  test_assert(6, chThdGetPriorityX() == prio - 1);
  test_emit_token('C');
  chThdSetPriority(prio);
  test_wait_threads();
  test_assert_sequence(7, "BC");
  test_assert(8, g_m1.m_owner == nullptr && g_m2.m_owner == nullptr);
}

const test_case mtx4 = {"Try-lock and unlock-all", mtx4_execute, release_all};

// ---------------------------------------------------------------- 4.5
void mtx5_execute() {
  chMtxObjectInit(&g_m1);
  chCondObjectInit(&g_c1);
  create_waiters([](void* p) {
    chMtxLock(&g_m1);
    if (chCondWait(&g_c1) == MSG_OK) test_emit_token(test_token_of(p));
    chMtxUnlock(&g_m1);
  });
  // Each signal wakes the most urgent waiter.
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++) chCondSignal(&g_c1);
  test_wait_threads();
  test_assert_sequence(1, "ABCDE");
}

const test_case mtx5 = {"Condition variable signal", mtx5_execute, release_all};

// ---------------------------------------------------------------- 4.6
void mtx6_execute() {
  chMtxObjectInit(&g_m1);
  chCondObjectInit(&g_c1);
  create_waiters([](void* p) {
    chMtxLock(&g_m1);
    if (chCondWait(&g_c1) == MSG_RESET) test_emit_token(test_token_of(p));
    chMtxUnlock(&g_m1);
  });
  // All woken while the mutex is held: they queue on it, by priority.
  chMtxLock(&g_m1);
  chCondBroadcast(&g_c1);
  test_emit_token('Z');
  chMtxUnlock(&g_m1);
  test_wait_threads();
  test_assert_sequence(1, "ZABCDE");
}

const test_case mtx6 = {"Condition variable broadcast", mtx6_execute, release_all};

// ---------------------------------------------------------------- 4.7
void mtx7_execute() {
  chMtxObjectInit(&g_m1);
  chCondObjectInit(&g_c1);
  const systime_t t = test_wait_tick();
  chMtxLock(&g_m1);
  test_assert(1, chCondWaitTimeout(&g_c1, 3) == MSG_TIMEOUT);
  test_assert_time_window(2, t + 3, t + 3 + TEST_ALLOWED_DELAY);
  // A timed-out wait does not take the mutex back.
  test_assert(3, g_m1.m_owner == nullptr);
  // Signalled in time, it returns owning it.
  test_create_thread(0, chThdGetPriorityX() - 1, [](void*) {
    chMtxLock(&g_m1);
    chCondSignal(&g_c1);
    test_emit_token('A');
    chMtxUnlock(&g_m1);
  }, nullptr);
  chMtxLock(&g_m1);
  const msg_t msg = chCondWaitTimeout(&g_c1, 10);
  const bool owner = g_m1.m_owner == chThdGetSelfX();
  if (owner) chMtxUnlock(&g_m1);
  test_assert(4, msg == MSG_OK && owner);
  test_wait_threads();
  test_assert_sequence(5, "A");
}

const test_case mtx7 = {"Condition variable timed wait", mtx7_execute, release_all};

}  // namespace

extern const test_case* const test_group_mtx[] = {&mtx1, &mtx2, &mtx3, &mtx4, &mtx5, &mtx6, &mtx7, nullptr};
