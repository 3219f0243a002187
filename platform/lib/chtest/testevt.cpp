// Events: registration and the order of listeners, dispatch, waiting for
// one, any or all events with and without timeouts, flags and their filter.
#include "chtest/test.h"

namespace {

EVENTSOURCE_DECL(g_es);
// A registered listener is linked into the source's list, so it has to outlive its registration.
// Being static, these two stay valid when a failed assertion leaves the case early.
event_listener_t g_el1, g_el2;
thread_t* g_receiver;
virtual_timer_t g_vt;

bool listening() {
  // chEvtIsListeningI is an I-class call and needs the critical zone.
  chSysLock();
  const bool b = chEvtIsListeningI(&g_es);
  chSysUnlock();
  return b;
}

// What a failed case may leave: listeners, an armed timer, pending events.
void cleanup() {
  // Unregistering a listener that isn't in the list does nothing, so this also suits a case that
  // passed or never registered.
  chEvtUnregister(&g_es, &g_el1);
  chEvtUnregister(&g_es, &g_el2);
  chVTReset(&g_vt);
  // Pending events belong to the thread, and the cases share the runner's thread, so leftovers
  // would show up in the next case.
  chEvtGetAndClearEvents(ALL_EVENTS);
}

// ---------------------------------------------------------------- 7.1
void evt1_execute() {
  chEvtObjectInit(&g_es);
  test_assert(1, !listening());
  chEvtRegisterMask(&g_es, &g_el1, EVENT_MASK(0));
  chEvtRegisterMask(&g_es, &g_el2, EVENT_MASK(1));
  test_assert(2, listening());
  chEvtUnregister(&g_es, &g_el1);
  chEvtUnregister(&g_es, &g_el1);  // not registered: nothing to do
  test_assert(3, listening());
  chEvtUnregister(&g_es, &g_el2);
  test_assert(4, !listening());
  // A broadcast visits the newest listener first.
  auto listener = [](void* p) {
    // The listener lives on the thread's stack and must be unregistered before the function
    // returns, or the source would keep a pointer into a dead stack.
    event_listener_t el;
    chEvtRegister(&g_es, &el, 0);
    chEvtWaitAny(ALL_EVENTS);
    test_emit_token(test_token_of(p));
    chEvtUnregister(&g_es, &el);
  };
  test_create_thread(0, chThdGetPriorityX() + 1, listener, test_token_arg('A'));
  test_create_thread(1, chThdGetPriorityX() + 1, listener, test_token_arg('B'));
  // Both threads registered and blocked inside their creation, A first. The broadcast makes B
  // ready, then A, before either runs; at equal priority they run in that order, giving "BA".
  chEvtBroadcast(&g_es);
  test_wait_threads();
  test_assert_sequence(5, "BA");
}

const test_case evt1 = {"Registration and listener order", evt1_execute, cleanup};

// ---------------------------------------------------------------- 7.2
const evhandler_t kHandlers[] = {
    [](eventid_t) { test_emit_token('A'); },
    [](eventid_t) { test_emit_token('B'); },
    [](eventid_t) { test_emit_token('C'); },
};

void evt2_execute() {
  // Bit n of the mask calls entry n of the table, lowest first: 7 is bits 0, 1 and 2. A bit beyond
  // the third would index past the table.
  chEvtDispatch(kHandlers, 7);
  test_assert_sequence(1, "ABC");
  // 5 is bits 0 and 2, so the middle handler is skipped.
  chEvtDispatch(kHandlers, 5);
  test_assert_sequence(2, "AC");
  chEvtDispatch(kHandlers, 0);
  test_assert_sequence(3, "");
}

const test_case evt2 = {"Dispatch in event order", evt2_execute, nullptr};

// ---------------------------------------------------------------- 7.3
void evt3_execute() {
  g_receiver = chThdGetSelfX();
  chEvtGetAndClearEvents(ALL_EVENTS);
  // Each wait takes only what it returns.
  chEvtAddEvents(5);
  // 5 is events 1 and 4. chEvtWaitOne takes the lowest pending one, so the first call returns 1
  // and leaves 4 for the second.
  test_assert(1, chEvtWaitOne(ALL_EVENTS) == 1);
  test_assert(2, chEvtWaitOne(ALL_EVENTS) == 4);
  test_assert(3, chEvtGetEventsX() == 0);
  chEvtAddEvents(6);
  test_assert(4, chEvtWaitAny(ALL_EVENTS) == 6 && chEvtGetEventsX() == 0);
  chEvtAddEvents(1);
  // Only event 1 is pending, so none of the three waits can be met. Each returns 0 at once and
  // must leave the event alone, which the next read checks.
  test_assert(5, chEvtWaitAllTimeout(3, TIME_IMMEDIATE) == 0);
  test_assert(6, chEvtWaitAnyTimeout(2, TIME_IMMEDIATE) == 0);
  test_assert(7, chEvtWaitOneTimeout(6, TIME_IMMEDIATE) == 0);
  test_assert(8, chEvtGetAndClearEvents(ALL_EVENTS) == 1);
  systime_t t = test_wait_tick();
  test_assert(9, chEvtWaitAnyTimeout(1, 3) == 0);
  // The wait began at the start of tick t, so it may end in tick t + 3 or t + 4.
  test_assert_time_window(10, t + 3, t + 3 + TEST_ALLOWED_DELAY);
  t = test_wait_tick();
  test_assert(11, chEvtWaitAllTimeout(3, 3) == 0);
  test_assert_time_window(12, t + 3, t + 3 + TEST_ALLOWED_DELAY);
  // Waiting for all: one event is not enough.
  test_create_thread(0, chThdGetPriorityX() - 1, [](void*) {
    // The thread is less urgent and starts only when chEvtWaitAll blocks. Event 2 alone doesn't
    // wake the receiver, so 'A' comes next; event 1 completes the mask 3, the receiver preempts
    // and emits 'B', and 'C' follows during test_wait_threads.
    chEvtSignal(g_receiver, 2);
    test_emit_token('A');
    chEvtSignal(g_receiver, 1);
    test_emit_token('C');
  }, nullptr);
  const eventmask_t all = chEvtWaitAll(3);
  test_emit_token('B');
  test_wait_threads();
  test_assert(13, all == 3);
  test_assert_sequence(14, "ABC");
  // Signalled from an interrupt.
  chVTSet(&g_vt, 2, [](void*) {
    chSysLockFromISR();
    chEvtSignalI(g_receiver, 8);
    chSysUnlockFromISR();
  }, nullptr);
  // The 10-tick limit is well past the timer's 2, so a lost signal fails the case and doesn't hang
  // it.
  test_assert(15, chEvtWaitAnyTimeout(8, 10) == 8);
}

const test_case evt3 = {"Waiting for one, any or all", evt3_execute, cleanup};

// ---------------------------------------------------------------- 7.4
void evt4_execute() {
  chEvtObjectInit(&g_es);
  chEvtGetAndClearEvents(ALL_EVENTS);
  chEvtRegisterMaskWithFlags(&g_es, &g_el1, EVENT_MASK(1), 0x3);
  // 0x4 & 0x3 is 0, so no event is signalled, yet the flag is stored in the listener.
  chEvtBroadcastFlags(&g_es, 0x4);
  test_assert(1, chEvtGetAndClearEvents(ALL_EVENTS) == 0);
  chEvtBroadcastFlags(&g_es, 0x1);
  test_assert(2, chEvtGetAndClearEvents(ALL_EVENTS) == EVENT_MASK(1));
  // The listener keeps every flag posted, filtered ones included.
  test_assert(3, chEvtGetAndClearFlags(&g_el1) == 0x5);
  test_assert(4, chEvtGetAndClearFlags(&g_el1) == 0);
  // A matching flag left unread makes a later broadcast signal too.
  chEvtBroadcastFlags(&g_es, 0x2);
  // This clears the event but not the listener's flags, which still hold 0x2.
  chEvtGetAndClearEvents(ALL_EVENTS);
  chEvtBroadcastFlags(&g_es, 0x4);
  // The filter is applied to the flags gathered so far: 0x2 | 0x4 = 0x6, and 0x6 & 0x3 = 0x2, so
  // the event is signalled although 0x4 alone would not pass.
  test_assert(5, chEvtGetAndClearEvents(ALL_EVENTS) == EVENT_MASK(1));
  test_assert(6, chEvtGetAndClearFlags(&g_el1) == 0x6);
  // No flags: always signalled.
  chEvtBroadcast(&g_es);
  test_assert(7, chEvtGetAndClearEvents(ALL_EVENTS) == EVENT_MASK(1));
  chVTSet(&g_vt, 1, [](void*) {
    chSysLockFromISR();
    chEvtBroadcastFlagsI(&g_es, 0x1);
    chSysUnlockFromISR();
  }, nullptr);
  test_assert(8, chEvtWaitAnyTimeout(EVENT_MASK(1), 5) == EVENT_MASK(1));
  test_assert(9, chEvtGetAndClearFlags(&g_el1) == 0x1);
  chEvtUnregister(&g_es, &g_el1);
}

const test_case evt4 = {"Flags and their filter", evt4_execute, cleanup};

}  // namespace

extern const test_case* const test_group_evt[] = {&evt1, &evt2, &evt3, &evt4, nullptr};
