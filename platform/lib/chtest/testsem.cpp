// Semaphores: counting waits in arrival order, timeouts, signal-and-wait,
// binary semaphores, resets.
#include "chtest/test.h"

namespace {

SEMAPHORE_DECL(g_sem, 0);
SEMAPHORE_DECL(g_sem2, 0);
BSEMAPHORE_DECL(g_bsem, true);

cnt_t counter(semaphore_t* sp) {
  chSysLock();
  const cnt_t n = chSemGetCounterI(sp);
  chSysUnlock();
  return n;
}

// A failed case may leave threads waiting: a reset releases them.
void release_waiters() {
  chSemReset(&g_sem, 0);
  chSemReset(&g_sem2, 0);
  chBSemReset(&g_bsem, true);
}

// Waiters of five priorities, created in an order unrelated to them.
const int kOffsets[TEST_MAX_THREADS] = {5, 1, 3, 4, 2};

void wait_then_emit(void* p) {
  if (chSemWait(&g_sem) == MSG_OK) test_emit_token(test_token_of(p));
}

void create_waiters() {
  const tprio_t prio = chThdGetPriorityX();
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++)
    test_create_thread(i, prio + kOffsets[i], wait_then_emit, test_token_arg(static_cast<char>('A' + i)));
}

// ---------------------------------------------------------------- 3.1
void sem1_execute() {
  chSemObjectInit(&g_sem, 0);
  create_waiters();
  // One signal at a time: the oldest waiter, whatever its priority.
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++) chSemSignal(&g_sem);
  test_wait_threads();
  test_assert_sequence(1, "ABCDE");
  test_assert(2, counter(&g_sem) == 0);
  // All at once: readied in queue order, then run by priority.
  create_waiters();
  chSysLock();
  chSemAddCounterI(&g_sem, TEST_MAX_THREADS);
  chSchRescheduleS();
  chSysUnlock();
  test_wait_threads();
  test_assert_sequence(3, "ADCEB");
  test_assert(4, counter(&g_sem) == 0);
}

const test_case sem1 = {"Waiters queue in arrival order", sem1_execute, release_waiters};

// ---------------------------------------------------------------- 3.2
void sem2_execute() {
  chSemObjectInit(&g_sem, 0);
  test_assert(1, chSemWaitTimeout(&g_sem, TIME_IMMEDIATE) == MSG_TIMEOUT);
  test_assert(2, counter(&g_sem) == 0);
  for (unsigned i = 0; i < 5; i++) {
    const systime_t t = test_wait_tick();
    test_assert(3, chSemWaitTimeout(&g_sem, 2) == MSG_TIMEOUT);
    test_assert_time_window(4, t + 2, t + 2 + TEST_ALLOWED_DELAY);
    test_emit_token(static_cast<char>('A' + i));
  }
  test_assert_sequence(5, "ABCDE");
  // Each timeout gave its unit back.
  test_assert(6, counter(&g_sem) == 0);
  chSemSignal(&g_sem);
  test_assert(7, chSemWaitTimeout(&g_sem, 2) == MSG_OK);
  test_assert(8, counter(&g_sem) == 0);
}

const test_case sem2 = {"Timeouts", sem2_execute, nullptr};

// ---------------------------------------------------------------- 3.3
void sem3_execute() {
  chSemObjectInit(&g_sem, 0);
  chSemObjectInit(&g_sem2, 0);
  test_create_thread(0, chThdGetPriorityX() + 1, [](void*) {
    chSemWait(&g_sem);
    test_emit_token('B');
    chSemSignal(&g_sem2);
  }, nullptr);
  test_emit_token('A');
  const msg_t msg = chSemSignalWait(&g_sem, &g_sem2);
  test_emit_token('C');
  test_wait_threads();
  test_assert_sequence(1, "ABC");
  test_assert(2, msg == MSG_OK);
  test_assert(3, counter(&g_sem) == 0 && counter(&g_sem2) == 0);
  // With a unit to take it does not sleep.
  chSemSignal(&g_sem2);
  test_assert(4, chSemSignalWait(&g_sem, &g_sem2) == MSG_OK);
  test_assert(5, counter(&g_sem) == 1 && counter(&g_sem2) == 0);
}

const test_case sem3 = {"Signal and wait", sem3_execute, release_waiters};

// ---------------------------------------------------------------- 3.4
bool taken() {
  chSysLock();
  const bool b = chBSemGetStateI(&g_bsem);
  chSysUnlock();
  return b;
}

void sem4_execute() {
  const tprio_t prio = chThdGetPriorityX();
  chBSemObjectInit(&g_bsem, true);
  test_assert(1, taken());
  test_assert(2, chBSemWaitTimeout(&g_bsem, TIME_IMMEDIATE) == MSG_TIMEOUT);
  // A second signal on a free binary semaphore is lost.
  chBSemSignal(&g_bsem);
  chBSemSignal(&g_bsem);
  test_assert(3, !taken());
  test_assert(4, chBSemWaitTimeout(&g_bsem, TIME_IMMEDIATE) == MSG_OK);
  test_assert(5, chBSemWaitTimeout(&g_bsem, TIME_IMMEDIATE) == MSG_TIMEOUT);
  // A waiter is woken by a signal...
  test_create_thread(0, prio + 1, [](void*) {
    if (chBSemWait(&g_bsem) == MSG_OK) test_emit_token('A');
  }, nullptr);
  chBSemSignal(&g_bsem);
  test_wait_threads();
  test_assert_sequence(6, "A");
  test_assert(7, taken());
  // ...and by a reset, with MSG_RESET.
  test_create_thread(0, prio + 1, [](void*) {
    if (chBSemWait(&g_bsem) == MSG_RESET) test_emit_token('R');
  }, nullptr);
  chBSemReset(&g_bsem, false);
  test_wait_threads();
  test_assert_sequence(8, "R");
  test_assert(9, !taken());
}

const test_case sem4 = {"Binary semaphores", sem4_execute, release_waiters};

// ---------------------------------------------------------------- 3.5
void sem5_execute() {
  chSemObjectInit(&g_sem, 0);
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++) {
    test_create_thread(i, chThdGetPriorityX() + 1, [](void* p) {
      if (chSemWait(&g_sem) == MSG_RESET) test_emit_token(test_token_of(p));
    }, test_token_arg(static_cast<char>('A' + i)));
  }
  chSemReset(&g_sem, 2);
  test_wait_threads();
  // Newest waiter first.
  test_assert_sequence(1, "EDCBA");
  test_assert(2, counter(&g_sem) == 2);
  chSemReset(&g_sem, 0);
  test_assert(3, counter(&g_sem) == 0);
}

const test_case sem5 = {"Reset", sem5_execute, release_waiters};

}  // namespace

extern const test_case* const test_group_sem[] = {&sem1, &sem2, &sem3, &sem4, &sem5, nullptr};
