// Synchronous messages between threads.
#include "ch_internal.h"

using namespace chk;

// Hands a message to another thread and brings back its answer: the sender queues itself on the
// receiver and sleeps, chMsgWait takes the oldest sender off that queue, and a release wakes the
// sender with the value that chMsgSend returns.
msg_t chMsgSend(thread_t* tp, msg_t msg) {
  charge();
  chDbgCheck(tp != nullptr);
  chSysLock();
  thread_t* ctp = currp;
  ctp->p_u.sentmsg = msg;
  charge_op();
  queue_insert(ctp, &tp->p_msgqueue);
  if (tp->p_state == CH_STATE_WTMSG) chSchReadyI(tp);
  chSchGoSleepS(CH_STATE_SNDMSGQ);
  msg = ctp->p_u.rdymsg;
  chSysUnlock();
  return msg;
}

thread_t* chMsgWait(void) {
  charge();
  chSysLock();
  thread_t* ctp = currp;
  // Sleeps only when no sender is queued; one that arrives later readies this thread.
  if (!chMsgIsPendingI(ctp)) chSchGoSleepS(CH_STATE_WTMSG);
  charge_op();
  thread_t* tp = queue_fifo_remove(&ctp->p_msgqueue);
  tp->p_state = CH_STATE_SNDMSG;
  chSysUnlock();
  return tp;
}

msg_t chMsgGet(thread_t* tp) {
  charge_x();
  chDbgAssert(tp->p_state == CH_STATE_SNDMSG, "invalid state");
  return tp->p_u.sentmsg;
}

void chMsgReleaseS(thread_t* tp, msg_t msg) {
  check_class_s();
  chDbgAssert(tp->p_state == CH_STATE_SNDMSG, "invalid state");
  chSchWakeupS(tp, msg);
}

void chMsgRelease(thread_t* tp, msg_t msg) {
  charge();
  chSysLock();
  chMsgReleaseS(tp, msg);
  chSysUnlock();
}

bool chMsgIsPendingI(thread_t* tp) {
  check_class_i();
  return !queue_isempty(&tp->p_msgqueue);
}
