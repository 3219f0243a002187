// Benchmarks: each counts how often it completes its cycle in one second of
// system time and prints the rate, then the RAM the kernel's objects take.
#include "chtest/test.h"

namespace {

constexpr unsigned kPeriodMs = 1000;

// Runs `cycle` until the second is over and returns how many times it ran.
template <typename F>
unsigned measure(F cycle) {
  unsigned n = 0;
  // Starting on a tick edge keeps the used part of a tick out of the count, so runs cover the same
  // length of time.
  test_wait_tick();
  test_start_timer(kPeriodMs);
  // The flag is read only between cycles, so a cycle runs at least once and the last one may end a
  // little after the second. A cycle that blocked for good would hang the suite here.
  do {
    cycle();
    n++;
  } while (!test_timer_done);
  return n;
}

// ------------------------------------------------------- messages
// Answers every message with itself; a 0 ends it.
void echo_server(void*) {
  msg_t msg;
  do {
    thread_t* tp = chMsgWait();
    // The message is read before the release, because the release lets the sender go on, with msg
    // as its answer.
    msg = chMsgGet(tp);
    chMsgRelease(tp, msg);
  } while (msg != 0);
}

// Either priority costs two switches per message. The send blocks and switches to the server; the
// way back is the server's next chMsgWait if it is more urgent, or the release itself if it is
// less urgent. So 1000 answers in the second print as 2000 ctxswc/S.
void messages(tprio_t server_prio) {
  thread_t* server = test_create_thread(0, server_prio, echo_server, nullptr);
  const unsigned n = measure([server] { chMsgSend(server, 1); });
  // The 0 has to go out before the wait, or the server would stay in chMsgWait and
  // test_wait_threads would not return.
  chMsgSend(server, 0);
  test_wait_threads();
  test_printf("--- Score : %u msgs/S, %u ctxswc/S\r\n", n, 2 * n);
}

void bmk1_execute() { messages(chThdGetPriorityX() + 1); }
const test_case bmk1 = {"Messages, to a more urgent thread", bmk1_execute, nullptr};

void bmk2_execute() { messages(chThdGetPriorityX() - 1); }
const test_case bmk2 = {"Messages, to a less urgent thread", bmk2_execute, nullptr};

// ------------------------------------------------------- context switch
thread_reference_t g_ping;

void bmk3_execute() {
  // chThdSuspendS needs an empty reference to store the thread in. The thread is more urgent, so
  // it suspends inside its own creation and g_ping is set before the first resume.
  g_ping = nullptr;
  test_create_thread(0, chThdGetPriorityX() + 1, [](void*) {
    msg_t msg;
    // An S-class call needs the lock held, both on entry and when it returns, so one lock spans
    // the whole loop. While the thread is suspended, the thread switched to leaves the zone with
    // its own unlock.
    chSysLock();
    do {
      msg = chThdSuspendS(&g_ping);
    } while (msg == MSG_OK);
    chSysUnlock();
  }, nullptr);
  // The resumed thread preempts this one and suspends again before chThdResume returns, so the
  // next cycle finds it waiting. That is one switch there and one back, hence 2 * n.
  const unsigned n = measure([] { chThdResume(&g_ping, MSG_OK); });
  chThdResume(&g_ping, MSG_RESET);
  test_wait_threads();
  test_printf("--- Score : %u ctxswc/S\r\n", 2 * n);
}

const test_case bmk3 = {"Context switch", bmk3_execute, nullptr};

// ------------------------------------------------------- threads
void bmk4_execute() {
  // Less urgent, so creation only makes the thread ready. chThdWait then blocks until it has
  // ended, which also frees test_wa[0] for the next cycle.
  const tprio_t prio = chThdGetPriorityX() - 1;
  const unsigned n = measure([prio] {
    chThdWait(chThdCreateStatic(test_wa[0], TEST_WA_SIZE, prio, [](void*) {}, nullptr));
  });
  test_printf("--- Score : %u threads/S\r\n", n);
}

const test_case bmk4 = {"Threads, full cycle", bmk4_execute, nullptr};

void bmk5_execute() {
  // No chThdWait is needed before test_wa[0] is used again, as the thread is over when creation
  // returns. With a priority below the caller's, the next creation would overwrite a live stack.
  const tprio_t prio = chThdGetPriorityX() + 1;
  // More urgent: each runs to its end inside its creation.
  const unsigned n = measure([prio] { chThdCreateStatic(test_wa[0], TEST_WA_SIZE, prio, [](void*) {}, nullptr); });
  test_printf("--- Score : %u threads/S\r\n", n);
}

const test_case bmk5 = {"Threads, create and run", bmk5_execute, nullptr};

// ------------------------------------------------------- mass reschedule
SEMAPHORE_DECL(g_sem, 0);

void bmk6_execute() {
  chSemObjectInit(&g_sem, 0);
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++) {
    test_create_thread(i, chThdGetPriorityX() + 1, [](void*) {
      msg_t msg;
      do {
        msg = chSemWait(&g_sem);
      } while (msg == MSG_RESET);
    }, nullptr);
  }
  // Each reset wakes all five, which run and wait again.
  const unsigned n = measure([] { chSemReset(&g_sem, 0); });
  // A signal wakes one waiter with MSG_OK, which ends its loop, so it takes one signal per thread.
  for (unsigned i = 0; i < TEST_MAX_THREADS; i++) chSemSignal(&g_sem);
  test_wait_threads();
  // A reset costs one switch to each of the five threads and one back here: 6 * n.
  test_printf("--- Score : %u reschedules/S, %u ctxswc/S\r\n", n, (TEST_MAX_THREADS + 1) * n);
}

const test_case bmk6 = {"Mass reschedule", bmk6_execute, nullptr};

// ------------------------------------------------------- timers
virtual_timer_t g_vt1, g_vt2;

void bmk7_execute() {
  const unsigned n = measure([] {
    chSysLock();
    // The Do forms don't check the timer's state: a set expects it disarmed, a reset expects it
    // armed. Doing all four calls in one critical zone keeps that true, since the 1-tick timer
    // can't fire in between.
    chVTDoSetI(&g_vt1, 1, [](void*) {}, nullptr);
    chVTDoSetI(&g_vt2, 10000, [](void*) {}, nullptr);
    chVTDoResetI(&g_vt1);
    chVTDoResetI(&g_vt2);
    chSysUnlock();
  });
  test_printf("--- Score : %u timers/S\r\n", 2 * n);
}

const test_case bmk7 = {"Virtual timers set and reset", bmk7_execute, nullptr};

// ------------------------------------------------------- semaphores, mutexes
void bmk8_execute() {
  // The mass reschedule case leaves this semaphore at 0, where the first wait would block for
  // good. From 1, each wait takes it to 0 and the signal brings it back, so nothing blocks.
  chSemObjectInit(&g_sem, 1);
  const unsigned n = measure([] {
    // Four pairs per cycle spread the cost of the call and the flag check over more work; the
    // printed rate multiplies by the same 4.
    for (int i = 0; i < 4; i++) {
      chSemWait(&g_sem);
      chSemSignal(&g_sem);
    }
  });
  test_printf("--- Score : %u wait+signal/S\r\n", 4 * n);
}

const test_case bmk8 = {"Semaphores wait and signal", bmk8_execute, nullptr};

MUTEX_DECL(g_mtx);

void bmk9_execute() {
  const unsigned n = measure([] {
    for (int i = 0; i < 4; i++) {
      chMtxLock(&g_mtx);
      chMtxUnlock(&g_mtx);
    }
  });
  test_printf("--- Score : %u lock+unlock/S\r\n", 4 * n);
}

const test_case bmk9 = {"Mutexes lock and unlock", bmk9_execute, nullptr};

// ------------------------------------------------------- footprint
void bmk10_execute() {
  // The casts match %u, as size_t may be wider than unsigned on the host.
  test_printf("--- System: %u bytes\r\n", static_cast<unsigned>(sizeof(ch_system_t)));
  test_printf("--- Thread: %u bytes\r\n", static_cast<unsigned>(sizeof(thread_t)));
  test_printf("--- Timer : %u bytes\r\n", static_cast<unsigned>(sizeof(virtual_timer_t)));
  test_printf("--- Semaph: %u bytes\r\n", static_cast<unsigned>(sizeof(semaphore_t)));
  test_printf("--- BSemap: %u bytes\r\n", static_cast<unsigned>(sizeof(binary_semaphore_t)));
  test_printf("--- EventS: %u bytes\r\n", static_cast<unsigned>(sizeof(event_source_t)));
  test_printf("--- EventL: %u bytes\r\n", static_cast<unsigned>(sizeof(event_listener_t)));
  test_printf("--- Mutex : %u bytes\r\n", static_cast<unsigned>(sizeof(mutex_t)));
  test_printf("--- CondV.: %u bytes\r\n", static_cast<unsigned>(sizeof(condition_variable_t)));
  test_printf("--- MailB.: %u bytes\r\n", static_cast<unsigned>(sizeof(mailbox_t)));
  test_printf("--- MemPl.: %u bytes\r\n", static_cast<unsigned>(sizeof(memory_pool_t)));
  test_printf("--- Heap  : %u bytes\r\n", static_cast<unsigned>(sizeof(memory_heap_t)));
}

const test_case bmk10 = {"RAM footprint", bmk10_execute, nullptr};

}  // namespace

extern const test_case* const test_group_bmk[] = {&bmk1, &bmk2, &bmk3, &bmk4, &bmk5,
                                                  &bmk6, &bmk7, &bmk8, &bmk9, &bmk10, nullptr};
