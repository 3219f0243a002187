// Synchronous messages: send, wait, get, release; senders queue in arrival
// order; a receiver sleeps until a sender comes.
#include "chtest/test.h"

namespace {

// Each case stores its own thread in g_receiver before it creates a sender, because the sender
// lambdas capture nothing and can reach the receiver only through that global. The priority given
// to a sender decides the path: above the case it is already blocked in chMsgSend when creation
// returns, below it the case gets to chMsgWait first and sleeps there. Tokens record how the two
// sides interleave.
thread_t* g_receiver;
bool g_answers_ok;

// ---------------------------------------------------------------- 5.1
void msg1_execute() {
  g_receiver = chThdGetSelfX();
  g_answers_ok = true;
  test_create_thread(0, chThdGetPriorityX() + 1, [](void*) {
    // The sender outranks the case, so after each release it runs on to its next send before the
    // loop waits again.
    for (msg_t m = 'A'; m <= 'E'; m++)
      if (chMsgSend(g_receiver, m) != m + 1) g_answers_ok = false;
  }, nullptr);
  for (int i = 0; i < 5; i++) {
    thread_t* tp = chMsgWait();
    const msg_t m = chMsgGet(tp);
    test_emit_token(static_cast<char>(m));
    // The second argument becomes the result of the sender's chMsgSend: 'A' is answered with 'B',
    // which is the m + 1 it compares with.
    chMsgRelease(tp, m + 1);
  }
  test_wait_threads();
  test_assert_sequence(1, "ABCDE");
  test_assert(2, g_answers_ok);
}

const test_case msg1 = {"Send, wait, release", msg1_execute, nullptr};

// ---------------------------------------------------------------- 5.2
bool pending() {
  chSysLock();
  const bool b = chMsgIsPendingI(chThdGetSelfX());
  chSysUnlock();
  return b;
}

void msg2_execute() {
  const tprio_t prio = chThdGetPriorityX();
  g_receiver = chThdGetSelfX();
  const bool none_before = !pending();
  auto sender = [](void* p) { chMsgSend(g_receiver, test_token_of(p)); };
  test_create_thread(0, prio + 1, sender, test_token_arg('A'));
  // B has the highest priority of the three, so a queue ordered by priority would give BCA.
  test_create_thread(1, prio + 3, sender, test_token_arg('B'));
  test_create_thread(2, prio + 2, sender, test_token_arg('C'));
  const bool pending_before = pending();
  bool served = true;
  for (int i = 0; i < 3; i++) {
    thread_t* tp = chMsgWait();
    // Checked before the release, which lets the sender, more urgent than the case, run to its
    // end.
    served = served && tp->p_state == CH_STATE_SNDMSG;
    test_emit_token(static_cast<char>(chMsgGet(tp)));
    chMsgRelease(tp, MSG_OK);
  }
  const bool pending_after = pending();
  test_wait_threads();
  test_assert(1, none_before && pending_before && !pending_after);
  // A sender waits, asleep, until released.
  test_assert(2, served);
  // By arrival, not by priority.
  test_assert_sequence(3, "ABC");
}

const test_case msg2 = {"Senders queue in arrival order", msg2_execute, nullptr};

// ---------------------------------------------------------------- 5.3
void msg3_execute() {
  g_receiver = chThdGetSelfX();
  // Less urgent than the case, so it first runs when chMsgWait sleeps. Its send wakes the case,
  // which emits B and then E without giving way; D has to wait until test_wait_threads blocks.
  test_create_thread(0, chThdGetPriorityX() - 1, [](void*) {
    test_emit_token('A');
    const msg_t answer = chMsgSend(g_receiver, 'B');
    test_emit_token(answer == 'C' ? 'D' : '?');
  }, nullptr);
  thread_t* tp = chMsgWait();
  test_emit_token(static_cast<char>(chMsgGet(tp)));
  chMsgRelease(tp, 'C');
  test_emit_token('E');
  test_wait_threads();
  test_assert_sequence(1, "ABED");
}

const test_case msg3 = {"A receiver waits for a sender", msg3_execute, nullptr};

}  // namespace

extern const test_case* const test_group_msg[] = {&msg1, &msg2, &msg3, nullptr};
