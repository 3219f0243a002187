// Threads: the ready list's order, priority changes, sleeps, exit codes and
// waiting, termination requests, yielding, suspend and resume, the registry.
#include <cstring>
#include <initializer_list>

#include "chtest/test.h"

namespace {

// Cases create threads at priorities relative to their own, then give up the CPU by waiting,
// sleeping, yielding or dropping their priority, and compare the order of the tokens with the one
// the scheduler should give. A thread below the case stays ready until the case gives way; one
// above it runs before its creation returns. Threads made with test_create_thread are kept by slot
// in test_threads, where test_wait_threads or wait_slot collects them. Two cases have threads that
// loop until asked to stop, and name test_terminate_threads as their cleanup.
tprio_t offset(tprio_t prio, int by) { return static_cast<tprio_t>(static_cast<int>(prio) + by); }

// Emits once and returns, so the tokens show the order in which the threads got the CPU.
void token_thread(void* p) { test_emit_token(test_token_of(p)); }

// ---------------------------------------------------------------- 2.1
struct Creation {
  // Negative throughout the table: no thread runs while the others are being created, and the
  // ready list has to sort all five.
  int prio_offset;
  char token;
};
// Created in three orders; they run by priority, A the most urgent.
const Creation kOrders[][TEST_MAX_THREADS] = {
    {{-5, 'E'}, {-4, 'D'}, {-3, 'C'}, {-2, 'B'}, {-1, 'A'}},
    {{-1, 'A'}, {-2, 'B'}, {-3, 'C'}, {-4, 'D'}, {-5, 'E'}},
    {{-3, 'C'}, {-5, 'E'}, {-1, 'A'}, {-4, 'D'}, {-2, 'B'}},
};

void thd1_execute() {
  const tprio_t prio = chThdGetPriorityX();
  unsigned point = 1;
  for (const auto& order : kOrders) {
    for (unsigned i = 0; i < TEST_MAX_THREADS; i++)
      test_create_thread(i, offset(prio, order[i].prio_offset), token_thread, test_token_arg(order[i].token));
    test_wait_threads();
    test_assert_sequence(point++, "ABCDE");
  }
}

const test_case thd1 = {"Ready list, priority order", thd1_execute, nullptr};

// ---------------------------------------------------------------- 2.2
void thd2_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // Below the creator they wait for it; above, each runs at its creation.
  for (int by : {-1, 1}) {
    // In the first pass five threads are ready together and the list keeps their order. In the
    // second each has finished before the next is created.
    for (unsigned i = 0; i < TEST_MAX_THREADS; i++)
      test_create_thread(i, offset(prio, by), token_thread, test_token_arg(static_cast<char>('A' + i)));
    test_wait_threads();
    test_assert_sequence(by < 0 ? 1 : 2, "ABCDE");
  }
}

const test_case thd2 = {"Ready list, equal priorities in creation order", thd2_execute, nullptr};

// ---------------------------------------------------------------- 2.3
void thd3_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // The call returns the priority it replaces, which both assertions below check along with the
  // new one.
  tprio_t old = chThdSetPriority(prio + 1);
  test_assert(1, old == prio && chThdGetPriorityX() == prio + 1);
  old = chThdSetPriority(prio);
  test_assert(2, old == prio + 1 && chThdGetPriorityX() == prio);
  // Dropping below a ready thread hands it the CPU at once.
  test_create_thread(0, prio - 1, token_thread, test_token_arg('A'));
  // The thread at prio - 1 now outranks the case, so it emits A before this call returns.
  chThdSetPriority(prio - 2);
  test_emit_token('B');
  chThdSetPriority(prio);
  test_assert_sequence(3, "AB");
}

// The cleanup puts the priority back if the case stops between two changes.
const test_case thd3 = {"Priority change", thd3_execute, [] { chThdSetPriority(NORMALPRIO); }};

// ---------------------------------------------------------------- 2.4
void thd4_execute() {
  // Taken at the start of a tick, so that the deadlines counted from t are not short by part of
  // one.
  systime_t t = test_wait_tick();
  chThdSleep(5);
  test_assert_time_window(1, t + 5, t + 5 + TEST_ALLOWED_DELAY);
  t = test_wait_tick();
  chThdSleepMilliseconds(7);
  test_assert_time_window(2, t + MS2ST(7), t + MS2ST(7) + TEST_ALLOWED_DELAY);
  t = test_wait_tick();
  chThdSleepUntil(t + 10);
  test_assert_time_window(3, t + 10, t + 10 + TEST_ALLOWED_DELAY);
  // Until now: no sleep at all.
  t = test_wait_tick();
  chThdSleepUntil(t);
  // Holds only because the case has just been aligned to a tick; even a one-tick sleep would make
  // the times differ.
  test_assert(4, chVTGetSystemTime() == t);
  // Inside the window it sleeps to its end...
  t = test_wait_tick();
  // The result is the end of the window whether or not the call slept, so a periodic loop can pass
  // it on as its next start.
  systime_t next = chThdSleepUntilWindowed(t, t + 4);
  test_assert(5, next == t + 4);
  test_assert_time_window(6, t + 4, t + 4 + TEST_ALLOWED_DELAY);
  // ...and past it, it returns at once.
  t = test_wait_tick();
  // The present time t lies outside the window from t - 5 to t - 1, which means the deadline was
  // missed.
  next = chThdSleepUntilWindowed(t - 5, t - 1);
  test_assert(7, next == t - 1 && chVTGetSystemTime() == t);
}

const test_case thd4 = {"Sleeps", thd4_execute, nullptr};

// ---------------------------------------------------------------- 2.5
msg_t wait_slot(unsigned slot) {
  // Waiting gives up the reference to the thread, so the slot is cleared: a later
  // test_wait_threads must not wait for it again. The slot can then be reused, as the next case
  // does with slot 0.
  const msg_t msg = chThdWait(test_threads[slot]);
  test_threads[slot] = nullptr;
  return msg;
}

void thd5_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // Less urgent than the case, so it has not started yet and the wait really sleeps until it
  // exits.
  test_create_thread(0, prio - 1, [](void*) { chThdExit(42); }, nullptr);
  test_assert(1, wait_slot(0) == 42);
  // Returning from the thread function exits with MSG_OK.
  test_create_thread(0, prio - 1, token_thread, test_token_arg('A'));
  test_assert(2, wait_slot(0) == MSG_OK);
  // A thread already final is waited for at once.
  thread_t* tp = test_create_thread(0, prio + 1, [](void*) { chThdExit(7); }, nullptr);
  // The thread outranks the case and has exited before its creation returned; the reference still
  // held keeps its exit code readable.
  test_assert(3, chThdTerminatedX(tp));
  test_assert(4, wait_slot(0) == 7);
  test_assert_sequence(5, "A");
}

const test_case thd5 = {"Exit codes and waiting", thd5_execute, nullptr};

// ---------------------------------------------------------------- 2.6
thread_t* g_waited;

void thd6_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // One reference per waiter: each wait releases one.
  g_waited = chThdCreateStatic(test_wa[TEST_MAX_THREADS - 1], TEST_WA_SIZE, prio + 1,
                               [](void*) { chThdSleep(5); }, nullptr);
  // Creation gives one reference and these two make three, for three waiters. The thread is
  // created directly and is not in test_threads, so test_wait_threads does not use up a fourth.
  chThdAddRef(g_waited);
  chThdAddRef(g_waited);
  for (unsigned i = 0; i < 3; i++) {
    // More urgent than the case, so each blocks in chThdWait before the next is created, and they
    // arrive as A, B, C while the target sleeps. At equal priority they then run in the order they
    // are woken.
    test_create_thread(i, prio + 2, [](void* p) {
      chThdWait(g_waited);
      test_emit_token(test_token_of(p));
    }, test_token_arg(static_cast<char>('A' + i)));
  }
  test_wait_threads();
  test_assert_sequence(1, "CBA");
}

const test_case thd6 = {"Waiters wake newest first", thd6_execute, nullptr};

// ---------------------------------------------------------------- 2.7
void until_terminated(void* p) {
  while (!chThdShouldTerminateX()) chThdSleep(1);
  // Reached only once the request has been seen, so the token proves that the thread ended by
  // itself.
  test_emit_token(test_token_of(p));
}

void thd7_execute() {
  const tprio_t prio = chThdGetPriorityX();
  thread_t* tp = test_create_thread(0, prio - 1, until_terminated, test_token_arg('A'));
  // Gives the less urgent thread time to start and to go round its loop.
  chThdSleep(3);
  // A request is only a flag: the thread runs on until it looks.
  test_assert(1, !chThdTerminatedX(tp));
  // This reads the caller's own flag, not the thread's.
  test_assert(2, !chThdShouldTerminateX());
  chThdTerminate(tp);
  // The case has not given way since the request, so the thread cannot have acted on it yet.
  test_assert(3, !chThdTerminatedX(tp));
  test_wait_threads();
  test_assert_sequence(4, "A");
}

const test_case thd7 = {"Termination requests", thd7_execute, test_terminate_threads};

// ---------------------------------------------------------------- 2.8
void thd8_execute() {
  const tprio_t prio = chThdGetPriorityX();
  // Each yield puts the caller behind its equal. A emits and yields to B, B emits and yields back,
  // three times over, which gives ABABAB once the case waits.
  auto yielder = [](void* p) {
    for (int i = 0; i < 3; i++) {
      test_emit_token(test_token_of(p));
      chThdYield();
    }
  };
  test_create_thread(0, prio - 1, yielder, test_token_arg('A'));
  test_create_thread(1, prio - 1, yielder, test_token_arg('B'));
  // No peer at the caller's priority: yielding returns at once.
  chThdYield();
  test_emit_token('X');
  test_wait_threads();
  test_assert_sequence(1, "XABABAB");
}

const test_case thd8 = {"Yielding to equal priorities", thd8_execute, nullptr};

// ---------------------------------------------------------------- 2.9
thread_reference_t g_ref;
virtual_timer_t g_vt;

// The S-class calls need the lock held. Storing the reference and going to sleep happen in one
// zone, so a resume cannot slip in between.
msg_t suspend(systime_t timeout) {
  chSysLock();
  const msg_t msg = timeout == TIME_INFINITE ? chThdSuspendS(&g_ref) : chThdSuspendTimeoutS(&g_ref, timeout);
  chSysUnlock();
  return msg;
}

void thd9_execute() {
  const tprio_t prio = chThdGetPriorityX();
  g_ref = nullptr;
  // With nothing to wait for, the call must leave no reference behind.
  test_assert(1, suspend(TIME_IMMEDIATE) == MSG_TIMEOUT && g_ref == nullptr);
  const systime_t t = test_wait_tick();
  test_assert(2, suspend(5) == MSG_TIMEOUT && g_ref == nullptr);
  test_assert_time_window(3, t + 5, t + 5 + TEST_ALLOWED_DELAY);
  // Resumed from an interrupt; a second resume finds nobody.
  chVTSet(&g_vt, 2, [](void*) {
    chSysLockFromISR();
    chThdResumeI(&g_ref, 0x55);
    // The first resume has cleared the reference, so this one finds null and its message is
    // dropped: the suspended thread gets 0x55.
    chThdResumeI(&g_ref, 0x66);
    chSysUnlockFromISR();
  }, nullptr);
  test_assert(4, suspend(TIME_INFINITE) == 0x55 && g_ref == nullptr);
  // Resumed by a thread.
  test_create_thread(0, prio - 1, [](void*) { chThdResume(&g_ref, 7); }, nullptr);
  // The resuming thread is less urgent and runs only once the case sleeps, when g_ref is already
  // set. The limit of 20 ticks ends the wait if no resume comes.
  test_assert(5, suspend(20) == 7);
}

// Disarms the timer, whose callback would otherwise resume whatever a later run stores in g_ref.
const test_case thd9 = {"Suspend and resume", thd9_execute, [] { chVTReset(&g_vt); }};

// ---------------------------------------------------------------- 2.10
void thd10_execute() {
  const tprio_t prio = chThdGetPriorityX();
  thread_t* target = test_create_thread(0, prio - 1, [](void*) {
    chRegSetThreadName("regtest");
    while (!chThdShouldTerminateX()) chThdSleep(1);
  }, nullptr);
  // Lets the target run far enough to set its name before the scan looks for it.
  chThdSleep(1);
  const trefs_t refs = target->p_refs;
  int self_at = -1;
  int target_at = -1;
  bool named = false;
  int i = 0;
  // Each step takes a reference to the next thread and releases the one it leaves. The loop
  // therefore goes on to the end even after both threads are found; a break would keep one
  // reference.
  for (thread_t* tp = chRegFirstThread(); tp != nullptr; tp = chRegNextThread(tp), i++) {
    if (tp == chThdGetSelfX()) self_at = i;
    if (tp == target) {
      target_at = i;
      const char* name = chRegGetThreadNameX(tp);
      // Compared by content, after the check for a thread that has no name.
      named = name != nullptr && std::strcmp(name, "regtest") == 0;
    }
  }
  // In creation order, and a whole scan leaves the references as they were.
  test_assert(1, self_at >= 0 && target_at > self_at);
  test_assert(2, named);
  test_assert(3, target->p_refs == refs);
  chThdTerminate(target);
}

const test_case thd10 = {"Registry", thd10_execute, test_terminate_threads};

}  // namespace

extern const test_case* const test_group_thd[] = {&thd1, &thd2, &thd3, &thd4, &thd5,
                                                  &thd6, &thd7, &thd8, &thd9, &thd10, nullptr};
