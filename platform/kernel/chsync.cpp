// Mutexes (with priority inheritance), condition variables, semaphores,
// events and mailboxes.
#include "ch_internal.h"

using namespace chk;

// ===================================================================== mutexes

void chMtxObjectInit(mutex_t* mp) {
  queue_init(&mp->m_queue);
  mp->m_owner = nullptr;
  mp->m_next = nullptr;
}

void chMtxLock(mutex_t* mp) {
  chSysLock();
  chMtxLockS(mp);
  chSysUnlock();
}

// Takes a free mutex at once; otherwise lends the caller's priority along the chain of owners and
// sleeps. With the caller at 90, an owner at 50 that waits for a mutex held by a thread at 60,
// both end at 90. There is no recursion count, so the caller must not own the mutex already.
void chMtxLockS(mutex_t* mp) {
  check_class_s();
  thread_t* ctp = currp;
  if (mp->m_owner == nullptr) {
    mp->m_owner = ctp;
    // Owned mutexes form a stack with the newest at the head, which is the order mtx_unlock
    // insists on.
    mp->m_next = ctp->p_mtxlist;
    ctp->p_mtxlist = mp;
    return;
  }
  // Raise the owner, and whoever it waits for, to the caller's priority.
  thread_t* tp = mp->m_owner;
  while (tp->p_prio < ctp->p_prio) {
    tp->p_prio = ctp->p_prio;
    if (tp->p_state == CH_STATE_WTMTX) {
      auto* wmp = static_cast<mutex_t*>(tp->p_u.wtobjp);
      // Wait queues are kept in priority order, so a raised waiter has to be taken out and
      // inserted again to reach its new place. The walk then goes on to the owner of that mutex.
      queue_prio_insert(queue_dequeue(tp), &wmp->m_queue);
      tp = wmp->m_owner;
      continue;
    }
    // Neither a condition variable nor the ready list has an owner behind it, so the thread only
    // moves to its new place there and the walk ends.
    if (tp->p_state == CH_STATE_WTCOND) {
      auto* cp = static_cast<condition_variable_t*>(tp->p_u.wtobjp);
      queue_prio_insert(queue_dequeue(tp), &cp->c_queue);
    } else if (tp->p_state == CH_STATE_READY) {
      requeue_for_priority(tp);
    }
    break;
  }
  queue_prio_insert(ctp, &mp->m_queue);
  // Lets a later walk find this queue, and through it the next owner.
  ctp->p_u.wtobjp = mp;
  chSchGoSleepS(CH_STATE_WTMTX);
  // Ownership was handed over by the unlocker.
}

bool chMtxTryLock(mutex_t* mp) {
  chSysLock();
  const bool b = chMtxTryLockS(mp);
  chSysUnlock();
  return b;
}

// Neither sleeps nor lends priority: a mutex that has an owner, even the caller itself, gives
// false.
bool chMtxTryLockS(mutex_t* mp) {
  check_class_s();
  if (mp->m_owner != nullptr) return false;
  mp->m_owner = currp;
  mp->m_next = currp->p_mtxlist;
  currp->p_mtxlist = mp;
  return true;
}

// The priority a thread keeps: its own, or that of the most urgent waiter
// on a mutex it still owns.
static tprio_t inherited_priority(thread_t* tp) {
  tprio_t newprio = tp->p_realprio;
  // The first waiter of each queue is its most urgent one, so the others need no look. With an own
  // priority of 50 and first waiters at 70 and 60 on two owned mutexes, the result is 70.
  for (mutex_t* lmp = tp->p_mtxlist; lmp != nullptr; lmp = lmp->m_next)
    if (!queue_isempty(&lmp->m_queue) && lmp->m_queue.p_next->p_prio > newprio)
      newprio = lmp->m_queue.p_next->p_prio;
  return newprio;
}

// Both unlock flavours check ownership and order under their own names.
static void mtx_unlock(mutex_t* mp, const char* fn) {
  thread_t* ctp = currp;
  if (mp == nullptr || ctp->p_mtxlist == nullptr || mp->m_owner != ctp) chSysHalt(fn);
  // Mutexes must be released in the reverse of the order in which they were taken.
  if (ctp->p_mtxlist != mp) chSysHalt(fn);
  ctp->p_mtxlist = mp->m_next;
  if (!queue_isempty(&mp->m_queue)) {
    // The mutex has already left the owned list, so its waiters no longer count and the caller
    // drops to what its other mutexes still justify. A mutex without waiters was lending nothing,
    // so the other branch leaves the priority alone.
    ctp->p_prio = inherited_priority(ctp);
    thread_t* tp = queue_fifo_remove(&mp->m_queue);
    // The first waiter becomes owner before it runs, so no third thread can take the mutex in
    // between.
    mp->m_owner = tp;
    mp->m_next = tp->p_mtxlist;
    tp->p_mtxlist = mp;
    chSchReadyI(tp);
  } else {
    mp->m_owner = nullptr;
  }
}

// Does not reschedule, though a more urgent waiter may now be ready. The caller has to reschedule
// or go to sleep, as chCondWaitS does, before chSysUnlock.
void chMtxUnlockS(mutex_t* mp) {
  check_class_s();
  mtx_unlock(mp, __func__);
}

void chMtxUnlock(mutex_t* mp) {
  chSysLock();
  mtx_unlock(mp, __func__);
  chSchRescheduleS();
  chSysUnlock();
}

void chMtxUnlockAll(void) {
  chSysLock();
  thread_t* ctp = currp;
  while (ctp->p_mtxlist != nullptr) {
    mutex_t* mp = ctp->p_mtxlist;
    ctp->p_mtxlist = mp->m_next;
    if (!queue_isempty(&mp->m_queue)) {
      thread_t* tp = queue_fifo_remove(&mp->m_queue);
      mp->m_owner = tp;
      mp->m_next = tp->p_mtxlist;
      tp->p_mtxlist = mp;
      chSchReadyI(tp);
    } else {
      mp->m_owner = nullptr;
    }
  }
  // With no mutex left nothing can be inherited, so the thread's own priority applies without a
  // scan. It has to be set before the reschedule, which compares against it.
  ctp->p_prio = ctp->p_realprio;
  chSchRescheduleS();
  chSysUnlock();
}

// ========================================================== condition variables

void chCondObjectInit(condition_variable_t* cp) { queue_init(&cp->c_queue); }

// A signal with nobody waiting is not remembered, so a waiter must test its condition under the
// mutex before it waits.
void chCondSignal(condition_variable_t* cp) {
  chSysLock();
  // chSchWakeupS leaves a timeout armed. The woken waiter cancels it on its way out of
  // chSchGoSleepTimeoutS, and an expiry before that finds the thread ready and changes nothing.
  if (!queue_isempty(&cp->c_queue)) chSchWakeupS(queue_fifo_remove(&cp->c_queue), MSG_OK);
  chSysUnlock();
}

// Only readies the waiter; the switch is left to the caller or to the end of the interrupt.
void chCondSignalI(condition_variable_t* cp) {
  check_class_i();
  if (queue_isempty(&cp->c_queue)) return;
  thread_t* tp = queue_fifo_remove(&cp->c_queue);
  wakeup_ready(tp, MSG_OK);
}

void chCondBroadcast(condition_variable_t* cp) {
  chSysLock();
  chCondBroadcastI(cp);
  chSchRescheduleS();
  chSysUnlock();
}

// Waiters get MSG_RESET here and MSG_OK from a signal, which lets them tell the two apart. Each
// still has to lock its mutex again, so they leave chCondWaitS one after another.
void chCondBroadcastI(condition_variable_t* cp) {
  check_class_i();
  while (!queue_isempty(&cp->c_queue)) {
    thread_t* tp = queue_fifo_remove(&cp->c_queue);
    wakeup_ready(tp, MSG_RESET);
  }
}

msg_t chCondWait(condition_variable_t* cp) {
  chSysLock();
  const msg_t msg = chCondWaitS(cp);
  chSysUnlock();
  return msg;
}

// Gives up the newest owned mutex and locks that same one again before returning. The system lock
// stays held from the unlock until the thread is queued, so no signal can fall between the two.
msg_t chCondWaitS(condition_variable_t* cp) {
  check_class_s();
  thread_t* ctp = currp;
  chDbgAssert(ctp->p_mtxlist != nullptr, "not owning a mutex");
  mutex_t* mp = ctp->p_mtxlist;
  chMtxUnlockS(mp);
  queue_prio_insert(ctp, &cp->c_queue);
  ctp->p_u.wtobjp = cp;
  chSchGoSleepS(CH_STATE_WTCOND);
  // Saved first, because chMtxLockS writes to p_u when it has to wait.
  const msg_t msg = ctp->p_u.rdymsg;
  chMtxLockS(mp);
  return msg;
}

msg_t chCondWaitTimeout(condition_variable_t* cp, systime_t time) {
  chSysLock();
  const msg_t msg = chCondWaitTimeoutS(cp, time);
  chSysUnlock();
  return msg;
}

// Works like chCondWaitS with a time limit, but the result decides who owns the mutex: after
// MSG_TIMEOUT the caller must not unlock it.
msg_t chCondWaitTimeoutS(condition_variable_t* cp, systime_t time) {
  check_class_s();
  chDbgCheck(time != TIME_IMMEDIATE);
  thread_t* ctp = currp;
  chDbgAssert(ctp->p_mtxlist != nullptr, "not owning a mutex");
  mutex_t* mp = ctp->p_mtxlist;
  chMtxUnlockS(mp);
  queue_prio_insert(ctp, &cp->c_queue);
  ctp->p_u.wtobjp = cp;
  const msg_t msg = chSchGoSleepTimeoutS(CH_STATE_WTCOND, time);
  // A timed-out waiter does not get the mutex back.
  if (msg != MSG_TIMEOUT) chMtxLockS(mp);
  return msg;
}

// ================================================================== semaphores

void chSemObjectInit(semaphore_t* sp, cnt_t n) {
  // A positive count is the number of free units; a negative one is minus the number of queued
  // threads, so -2 means two waiters. Nobody waits on a new semaphore, hence no negative start.
  chDbgCheck(n >= 0);
  queue_init(&sp->s_queue);
  sp->s_cnt = n;
}

void chSemReset(semaphore_t* sp, cnt_t n) {
  chSysLock();
  chSemResetI(sp, n);
  chSchRescheduleS();
  chSysUnlock();
}

void chSemResetI(semaphore_t* sp, cnt_t n) {
  check_class_i();
  chDbgCheck(n >= 0);
  // The old count tells how many threads to wake: from -2 the loop sees -1 and 0, wakes two and
  // stops at 1, while from 3 it stops at once.
  cnt_t cnt = sp->s_cnt;
  sp->s_cnt = n;
  // Newest waiter first.
  while (++cnt <= 0) {
    thread_t* tp = queue_lifo_remove(&sp->s_queue);
    wakeup_ready(tp, MSG_RESET);
  }
}

msg_t chSemWait(semaphore_t* sp) {
  chSysLock();
  const msg_t msg = chSemWaitS(sp);
  chSysUnlock();
  return msg;
}

msg_t chSemWaitS(semaphore_t* sp) {
  check_class_s();
  // The unit is taken before the test: 1 becomes 0 and the call returns, 0 becomes -1 and the
  // thread sleeps. After a signal the woken thread does not count down again.
  if (--sp->s_cnt < 0) {
    currp->p_u.wtobjp = sp;
    queue_insert(currp, &sp->s_queue);
    chSchGoSleepS(CH_STATE_WTSEM);
    return currp->p_u.rdymsg;
  }
  return MSG_OK;
}

msg_t chSemWaitTimeout(semaphore_t* sp, systime_t time) {
  chSysLock();
  const msg_t msg = chSemWaitTimeoutS(sp, time);
  chSysUnlock();
  return msg;
}

msg_t chSemWaitTimeoutS(semaphore_t* sp, systime_t time) {
  check_class_s();
  if (--sp->s_cnt < 0) {
    if (time == TIME_IMMEDIATE) {
      // Takes the decrement back, since the caller does not join the queue and the count must
      // match the number of waiters.
      sp->s_cnt++;
      return MSG_TIMEOUT;
    }
    currp->p_u.wtobjp = sp;
    queue_insert(currp, &sp->s_queue);
    // On a timeout, expire has already raised the count and unlinked the thread, so nothing is
    // left to undo here.
    return chSchGoSleepTimeoutS(CH_STATE_WTSEM, time);
  }
  return MSG_OK;
}

void chSemSignal(semaphore_t* sp) {
  chSysLock();
  // A result of zero or less means somebody was waiting: -1 becomes 0 and wakes one thread, 0
  // becomes 1 and wakes none.
  if (++sp->s_cnt <= 0) {
    thread_t* tp = queue_fifo_remove(&sp->s_queue);
    // chSchWakeupS does not stop the timeout, unlike wakeup_ready, so it is done here.
    port_timer_cancel(tp->p_timeout);
    chSchWakeupS(tp, MSG_OK);
  }
  chSysUnlock();
}

void chSemSignalI(semaphore_t* sp) {
  check_class_i();
  if (++sp->s_cnt <= 0) {
    thread_t* tp = queue_fifo_remove(&sp->s_queue);
    wakeup_ready(tp, MSG_OK);
  }
}

// Goes unit by unit so that waiters are served as far as the units reach: adding 3 to a count of
// -2 wakes two threads and leaves 1.
void chSemAddCounterI(semaphore_t* sp, cnt_t n) {
  check_class_i();
  chDbgCheck(n > 0);
  while (n > 0) {
    chSemSignalI(sp);
    n--;
  }
}

// Signals one semaphore and waits on the other within one critical zone. The thread signalled is
// only readied at first, so it cannot run before the caller has taken its unit or queued itself.
msg_t chSemSignalWait(semaphore_t* sps, semaphore_t* spw) {
  chSysLock();
  if (++sps->s_cnt <= 0) {
    thread_t* tp = queue_fifo_remove(&sps->s_queue);
    wakeup_ready(tp, MSG_OK);
  }
  msg_t msg;
  if (--spw->s_cnt < 0) {
    currp->p_u.wtobjp = spw;
    queue_insert(currp, &spw->s_queue);
    chSchGoSleepS(CH_STATE_WTSEM);
    msg = currp->p_u.rdymsg;
  } else {
    // Without a sleep there was no switch yet, and the thread readied above may be the more urgent
    // one.
    chSchRescheduleS();
    msg = MSG_OK;
  }
  chSysUnlock();
  return msg;
}

cnt_t chSemGetCounterI(semaphore_t* sp) {
  check_class_i();
  return sp->s_cnt;
}

// A binary semaphore is a counting one whose count stays at 1 or below: 1 is free, 0 is taken, and
// a negative count is taken with threads waiting.
void chBSemObjectInit(binary_semaphore_t* bsp, bool taken) { chSemObjectInit(&bsp->bs_sem, taken ? 0 : 1); }

msg_t chBSemWait(binary_semaphore_t* bsp) { return chSemWait(&bsp->bs_sem); }
msg_t chBSemWaitS(binary_semaphore_t* bsp) { return chSemWaitS(&bsp->bs_sem); }
msg_t chBSemWaitTimeout(binary_semaphore_t* bsp, systime_t time) {
  return chSemWaitTimeout(&bsp->bs_sem, time);
}
msg_t chBSemWaitTimeoutS(binary_semaphore_t* bsp, systime_t time) {
  return chSemWaitTimeoutS(&bsp->bs_sem, time);
}
void chBSemReset(binary_semaphore_t* bsp, bool taken) { chSemReset(&bsp->bs_sem, taken ? 0 : 1); }
void chBSemResetI(binary_semaphore_t* bsp, bool taken) { chSemResetI(&bsp->bs_sem, taken ? 0 : 1); }

void chBSemSignal(binary_semaphore_t* bsp) {
  chSysLock();
  chBSemSignalI(bsp);
  chSchRescheduleS();
  chSysUnlock();
}

void chBSemSignalI(binary_semaphore_t* bsp) {
  check_class_i();
  // A second signal on a free binary semaphore is lost.
  if (bsp->bs_sem.s_cnt < 1) chSemSignalI(&bsp->bs_sem);
}

// True means taken, with or without waiters.
bool chBSemGetStateI(binary_semaphore_t* bsp) {
  check_class_i();
  return bsp->bs_sem.s_cnt <= 0;
}

// ====================================================================== events

void chEvtObjectInit(event_source_t* esp) { esp->es_next = reinterpret_cast<event_listener_t*>(esp); }

// The listener list ends at the source itself instead of at null, so an empty source points to
// itself. The cast pointer is only compared, and nothing is read through it.
static event_listener_t* es_end(event_source_t* esp) { return reinterpret_cast<event_listener_t*>(esp); }

// Links the caller's own listener record at the head, so the latest one registered is signalled
// first. The record must stay in place until it is unregistered and must not be on a list already.
void chEvtRegisterMaskWithFlags(event_source_t* esp, event_listener_t* elp, eventmask_t events,
                                eventflags_t wflags) {
  chSysLock();
  elp->el_next = esp->es_next;
  esp->es_next = elp;
  elp->el_listener = currp;
  elp->el_events = events;
  elp->el_flags = 0;
  elp->el_wflags = wflags;
  chSysUnlock();
}

void chEvtRegisterMask(event_source_t* esp, event_listener_t* elp, eventmask_t events) {
  // All filter bits are set, so whichever flag is broadcast passes.
  chEvtRegisterMaskWithFlags(esp, elp, events, static_cast<eventflags_t>(-1));
}

void chEvtRegister(event_source_t* esp, event_listener_t* elp, eventid_t event) {
  chEvtRegisterMask(esp, elp, EVENT_MASK(event));
}

void chEvtUnregister(event_source_t* esp, event_listener_t* elp) {
  chSysLock();
  event_listener_t* prev = es_end(esp);
  for (event_listener_t* p = esp->es_next; p != es_end(esp); prev = p, p = p->el_next) {
    if (p == elp) {
      // While prev is still the end mark, the listener is the first one and the head in the source
      // has to change instead of a neighbour's link.
      if (prev == es_end(esp)) esp->es_next = p->el_next;
      else prev->el_next = p->el_next;
      break;
    }
  }
  chSysUnlock();
}

bool chEvtIsListeningI(event_source_t* esp) { return esp->es_next != es_end(esp); }

// Reading and clearing share one critical zone, so an event signalled by an interrupt is either
// returned now or left pending.
eventmask_t chEvtGetAndClearEvents(eventmask_t events) {
  chSysLock();
  const eventmask_t m = currp->p_epending & events;
  currp->p_epending &= ~events;
  chSysUnlock();
  return m;
}

// Returns the whole pending set, not only the bits added. The caller is running, so there is
// nobody to wake.
eventmask_t chEvtAddEvents(eventmask_t events) {
  chSysLock();
  const eventmask_t m = (currp->p_epending |= events);
  chSysUnlock();
  return m;
}

eventmask_t chEvtGetEventsX(void) {
  charge_x();
  return currp->p_epending;
}

eventflags_t chEvtGetAndClearFlags(event_listener_t* elp) {
  chSysLock();
  const eventflags_t f = elp->el_flags;
  elp->el_flags = 0;
  chSysUnlock();
  return f;
}

eventflags_t chEvtGetAndClearFlagsI(event_listener_t* elp) {
  check_class_i();
  const eventflags_t f = elp->el_flags;
  elp->el_flags = 0;
  return f;
}

// Events are kept even if the thread is not waiting for them, and a later wait finds them. For a
// mask of 0x5 with nothing pending, 0x1 ends a wait for any event, while a wait for all goes on
// until 0x4 has come too.
void chEvtSignalI(thread_t* tp, eventmask_t events) {
  check_class_i();
  tp->p_epending |= events;
  const bool wake =
      (tp->p_state == CH_STATE_WTOREVT && (tp->p_epending & tp->p_u.ewmask) != 0) ||
      (tp->p_state == CH_STATE_WTANDEVT && (tp->p_epending & tp->p_u.ewmask) == tp->p_u.ewmask);
  if (wake) {
    wakeup_ready(tp, MSG_OK);
  }
}

void chEvtSignal(thread_t* tp, eventmask_t events) {
  chSysLock();
  chEvtSignalI(tp, events);
  chSchRescheduleS();
  chSysUnlock();
}

// Zero flags signal each listener whatever its filter. Other flags are stored first and then
// filtered: a listener with filter 0x2 keeps a broadcast 0x1 in el_flags without being signalled
// for it.
void chEvtBroadcastFlagsI(event_source_t* esp, eventflags_t flags) {
  check_class_i();
  for (event_listener_t* elp = esp->es_next; elp != es_end(esp); elp = elp->el_next) {
    elp->el_flags |= flags;
    // Accumulated flags decide: a stale matching flag keeps signalling.
    if (flags == 0 || (elp->el_flags & elp->el_wflags) != 0) chEvtSignalI(elp->el_listener, elp->el_events);
  }
}

void chEvtBroadcastFlags(event_source_t* esp, eventflags_t flags) {
  chSysLock();
  chEvtBroadcastFlagsI(esp, flags);
  chSchRescheduleS();
  chSysUnlock();
}

// Calls handlers from the lowest event up: 0x5 runs handlers[0] and then handlers[2]. The table
// needs an entry for each bit that can be set in events.
void chEvtDispatch(const evhandler_t* handlers, eventmask_t events) {
  eventid_t eid = 0;
  while (events != 0) {
    if ((events & EVENT_MASK(eid)) != 0) {
      events &= ~EVENT_MASK(eid);
      handlers[eid](eid);
    }
    eid++;
  }
}

static eventmask_t wait_events(eventmask_t events, systime_t time, bool all, bool one) {
  chSysLock();
  thread_t* ctp = currp;
  const auto ready = [&] {
    return all ? (ctp->p_epending & events) == events : (ctp->p_epending & events) != 0;
  };
  if (!ready()) {
    if (time == TIME_IMMEDIATE) {
      chSysUnlock();
      return 0;
    }
    ctp->p_u.ewmask = events;
    // chEvtSignalI wakes with MSG_OK, so a lower value means the wait ended without its events;
    // pending ones stay untouched.
    if (chSchGoSleepTimeoutS(all ? CH_STATE_WTANDEVT : CH_STATE_WTOREVT, time) < MSG_OK) {
      chSysUnlock();
      return 0;
    }
  }
  eventmask_t m = all ? events : (ctp->p_epending & events);
  // Keeps only the lowest set bit: for 0x6, ~m + 1 ends in binary 010, so m becomes 0x2 and 0x4
  // stays pending for the next call.
  if (one) m &= ~m + 1U;
  ctp->p_epending &= ~m;
  chSysUnlock();
  return m;
}

eventmask_t chEvtWaitOne(eventmask_t events) { return wait_events(events, TIME_INFINITE, false, true); }
eventmask_t chEvtWaitAny(eventmask_t events) { return wait_events(events, TIME_INFINITE, false, false); }
eventmask_t chEvtWaitAll(eventmask_t events) { return wait_events(events, TIME_INFINITE, true, false); }
eventmask_t chEvtWaitOneTimeout(eventmask_t events, systime_t time) {
  return wait_events(events, time, false, true);
}
eventmask_t chEvtWaitAnyTimeout(eventmask_t events, systime_t time) {
  return wait_events(events, time, false, false);
}
eventmask_t chEvtWaitAllTimeout(eventmask_t events, systime_t time) {
  return wait_events(events, time, true, false);
}

// =================================================================== mailboxes

void chMBObjectInit(mailbox_t* mbp, msg_t* buf, cnt_t n) {
  chDbgCheck(buf != nullptr && n > 0);
  mbp->mb_buffer = mbp->mb_wrptr = mbp->mb_rdptr = buf;
  mbp->mb_top = buf + n;
  // The two semaphores count free slots and stored messages. Posting takes from the first and
  // signals the second, and fetching does the reverse, so the pointers need no test for full or
  // empty.
  chSemObjectInit(&mbp->mb_emptysem, n);
  chSemObjectInit(&mbp->mb_fullsem, 0);
}

void chMBReset(mailbox_t* mbp) {
  chSysLock();
  chMBResetI(mbp);
  chSchRescheduleS();
  chSysUnlock();
}

void chMBResetI(mailbox_t* mbp) {
  check_class_i();
  // Stored messages are dropped. Threads waiting on either side wake with MSG_RESET and return it
  // without touching the buffer.
  mbp->mb_wrptr = mbp->mb_rdptr = mbp->mb_buffer;
  chSemResetI(&mbp->mb_emptysem, static_cast<cnt_t>(mbp->mb_top - mbp->mb_buffer));
  chSemResetI(&mbp->mb_fullsem, 0);
}

// The caller must already have taken a unit of mb_emptysem. A normal post goes in at mb_wrptr; a
// post ahead goes in just before mb_rdptr and is fetched next. In a buffer of 4 with mb_rdptr at
// slot 0, it lands in slot 3.
static void mb_put(mailbox_t* mbp, msg_t msg, bool ahead) {
  if (ahead) {
    if (--mbp->mb_rdptr < mbp->mb_buffer) mbp->mb_rdptr = mbp->mb_top - 1;
    *mbp->mb_rdptr = msg;
  } else {
    *mbp->mb_wrptr++ = msg;
    if (mbp->mb_wrptr >= mbp->mb_top) mbp->mb_wrptr = mbp->mb_buffer;
  }
}

static msg_t mb_post_s(mailbox_t* mbp, msg_t msg, systime_t timeout, bool ahead) {
  check_class_s();
  msg_t rdymsg = chSemWaitTimeoutS(&mbp->mb_emptysem, timeout);
  if (rdymsg == MSG_OK) {
    mb_put(mbp, msg, ahead);
    chSemSignalI(&mbp->mb_fullsem);
    // The signal only readied a waiting fetcher, which may be more urgent than the poster.
    chSchRescheduleS();
  }
  return rdymsg;
}

static msg_t mb_post_i(mailbox_t* mbp, msg_t msg, bool ahead) {
  check_class_i();
  if (chSemGetCounterI(&mbp->mb_emptysem) <= 0) return MSG_TIMEOUT;
  // The count is above zero here, so it can be lowered directly without a thread having to queue.
  mbp->mb_emptysem.s_cnt--;
  mb_put(mbp, msg, ahead);
  chSemSignalI(&mbp->mb_fullsem);
  return MSG_OK;
}

msg_t chMBPost(mailbox_t* mbp, msg_t msg, systime_t timeout) {
  chSysLock();
  const msg_t r = mb_post_s(mbp, msg, timeout, false);
  chSysUnlock();
  return r;
}
msg_t chMBPostS(mailbox_t* mbp, msg_t msg, systime_t timeout) { return mb_post_s(mbp, msg, timeout, false); }
msg_t chMBPostI(mailbox_t* mbp, msg_t msg) { return mb_post_i(mbp, msg, false); }
msg_t chMBPostAhead(mailbox_t* mbp, msg_t msg, systime_t timeout) {
  chSysLock();
  const msg_t r = mb_post_s(mbp, msg, timeout, true);
  chSysUnlock();
  return r;
}
msg_t chMBPostAheadS(mailbox_t* mbp, msg_t msg, systime_t timeout) {
  return mb_post_s(mbp, msg, timeout, true);
}
msg_t chMBPostAheadI(mailbox_t* mbp, msg_t msg) { return mb_post_i(mbp, msg, true); }

// The caller must hold a unit of mb_fullsem, which shows that the slot has been written.
static msg_t mb_take(mailbox_t* mbp) {
  const msg_t m = *mbp->mb_rdptr++;
  if (mbp->mb_rdptr >= mbp->mb_top) mbp->mb_rdptr = mbp->mb_buffer;
  return m;
}

msg_t chMBFetchS(mailbox_t* mbp, msg_t* msgp, systime_t timeout) {
  check_class_s();
  msg_t rdymsg = chSemWaitTimeoutS(&mbp->mb_fullsem, timeout);
  if (rdymsg == MSG_OK) {
    *msgp = mb_take(mbp);
    chSemSignalI(&mbp->mb_emptysem);
    chSchRescheduleS();
  }
  return rdymsg;
}

msg_t chMBFetch(mailbox_t* mbp, msg_t* msgp, systime_t timeout) {
  chSysLock();
  const msg_t r = chMBFetchS(mbp, msgp, timeout);
  chSysUnlock();
  return r;
}

// Cannot wait, so an empty mailbox gives MSG_TIMEOUT at once and msgp is left unwritten.
msg_t chMBFetchI(mailbox_t* mbp, msg_t* msgp) {
  check_class_i();
  if (chSemGetCounterI(&mbp->mb_fullsem) <= 0) return MSG_TIMEOUT;
  mbp->mb_fullsem.s_cnt--;
  *msgp = mb_take(mbp);
  chSemSignalI(&mbp->mb_emptysem);
  return MSG_OK;
}

// The capacity, not the fill level; it comes from the bounds set at initialisation and needs no
// lock.
cnt_t chMBGetSizeI(mailbox_t* mbp) { return static_cast<cnt_t>(mbp->mb_top - mbp->mb_buffer); }
// Goes negative while posters wait for a slot, as the used count does while fetchers wait.
cnt_t chMBGetFreeCountI(mailbox_t* mbp) {
  check_class_i();
  return chSemGetCounterI(&mbp->mb_emptysem);
}
cnt_t chMBGetUsedCountI(mailbox_t* mbp) {
  check_class_i();
  return chSemGetCounterI(&mbp->mb_fullsem);
}
// Moves neither the read pointer nor the counters, so the message is still there to be fetched.
// The value means something only while the used count is above zero.
msg_t chMBPeekI(mailbox_t* mbp) {
  check_class_i();
  return *mbp->mb_rdptr;
}
