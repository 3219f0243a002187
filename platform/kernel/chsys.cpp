// System, scheduler, threads, registry, system time and virtual timers.
#include <algorithm>
#include <new>

#include "ch_internal.h"

ch_system_t ch;

namespace chk {

namespace {

// Holds the threads that could run, most urgent first; the running thread is not in it.
threads_queue_t g_ready;
thread_t* g_idle = nullptr;
THD_WORKING_AREA(g_idle_wa, PORT_IDLE_THREAD_STACK_SIZE);
bool g_started = false;
// A detached thread that exited, released once another thread runs (it
// cannot free the working area it runs on).
thread_t* g_dead_thread = nullptr;
uint32_t g_next_uid = 0;
// One start value is enough for all threads, because chSysLock halts when the lock is already held
// and zones therefore cannot nest.
rtcnt_t g_crit_thd_start = 0;

// A thread-level critical zone, from the lock to the unlock on the same
// side of any switch: a thread switched in ends the zone that switched it.
void crit_thd_start() { g_crit_thd_start = port_rt_get_counter_value(); }
void crit_thd_stop() {
  time_measurement_t& m = ch.kernel_stats.m_crit_thd;
  // The last field carries the start value into chTMStopMeasurementX, which replaces it with the
  // duration.
  m.last = g_crit_thd_start;
  chTMStopMeasurementX(&m);
}
rtcnt_t g_crit_isr_start = 0;

uint64_t tick_now() { return port_tick_now(); }

// An empty list gives NOPRIO, so callers can compare priorities without a separate test.
tprio_t ready_top_prio() { return queue_isempty(&g_ready) ? NOPRIO : g_ready.p_next->p_prio; }

const char* name_of(const thread_t* tp) { return tp->p_name != nullptr ? tp->p_name : "-"; }

// ---- statistics: threads are timed on a clock that stops while the CPU
// serves interrupts, so thread times and interrupt time add up to the
// elapsed time. 64 bits, so a stretch longer than the 25.6 s period of the
// cycle counter still counts whole.
rttime_t thread_clock() { return port_thread_clock(); }

void stats_update_isr() { ch.kernel_stats.isr_cycles = port_isr_cycles(); }

void stats_switch(thread_t* otp, thread_t* ntp) {
  const rttime_t now = thread_clock();
  time_measurement_t& m = otp->p_stats;
  const rttime_t ran = now - otp->p_stats_start;
  m.n++;
  // Only the sum keeps the full 64 bits; last, worst and best are narrowed to the counter's type.
  m.last = static_cast<rtcnt_t>(ran);
  m.cumulative += ran;
  if (m.last > m.worst) m.worst = m.last;
  if (m.last < m.best) m.best = m.last;
  ntp->p_stats_start = now;
  stats_update_isr();
}

void free_thread(thread_t* tp);
void expire(thread_t* tp);

// Switches from `otp` (already queued or put in its new state) to `ntp`.
void switch_to(thread_t* ntp, thread_t* otp, bool fresh_slice) {
  // A thread that sleeps or yields starts its next run with a full slice. One pushed aside through
  // reschedule_ahead keeps what it had left.
  if (fresh_slice) otp->p_preempt = CH_CFG_TIME_QUANTUM;
  port_charge_switch();
  ntp->p_state = CH_STATE_CURRENT;
  currp = ntp;
  ch.kernel_stats.n_ctxswc++;
  stats_switch(otp, ntp);
  // A finished thread never runs again, so it leaves through its own port call. If references
  // remain, the last chThdRelease frees the record instead.
  if (otp->p_state == CH_STATE_FINAL) {
    // Nobody holds a detached thread: its record goes with it.
    if (otp->p_refs == 0) g_dead_thread = otp;
    port_exit_switch(ntp, otp);
  }
  port_switch(ntp, otp);
}

// For a thread pushed aside by a more urgent one: it goes in front of its peers with the rest of
// its slice, so it does not lose its turn.
void reschedule_ahead() {
  thread_t* otp = currp;
  chSchReadyAheadI(otp);
  switch_to(queue_fifo_remove(&g_ready), otp, false);
}

// For a thread that gives way: it goes behind its peers with a new slice, so threads of equal
// priority take turns. Callers first check that a thread of at least equal priority is ready.
void reschedule_behind() {
  thread_t* otp = currp;
  chSchReadyI(otp);
  switch_to(queue_fifo_remove(&g_ready), otp, true);
}

// After interrupts, in thread context: preemption as at the IRQ epilogue. A
// thread whose slice is used up yields to a peer too, and goes behind it.
void irq_epilogue() {
  if (!g_started || port_halted()) return;
  stats_update_isr();
  const tprio_t top = ready_top_prio();
  const bool slice_left = currp->p_preempt > 0;
  // While ticks are left, only a higher priority takes over; at zero an equal one is enough. With
  // the running thread and the top of the list both at 64, 3 ticks left returns here and 0 goes on
  // to switch.
  if (slice_left ? top <= currp->p_prio : top < currp->p_prio) return;
  // The port's switch from an interrupt is a critical zone of its own.
  port_set_locked(true);
  crit_thd_start();
  if (slice_left) reschedule_ahead();
  else reschedule_behind();
  crit_thd_stop();
  port_set_locked(false);
}

void irq_entered(uint32_t count) {
  ch.kernel_stats.n_irq += count;
  stats_update_isr();
}

// The tick handler's share of round robin: the running thread's slice.
void tick() {
  // Stops at zero, which irq_epilogue reads as used up; no switch happens here. The idle thread is
  // not rationed.
  if (currp != g_idle && currp->p_preempt > 0) currp->p_preempt--;
}

const char* current_thread_name() { return currp != nullptr ? currp->p_name : nullptr; }

// New threads go in at the newest end, so a walk along p_newer from r_older meets them in order of
// creation.
void registry_insert(thread_t* tp) {
  tp->p_newer = nullptr;
  tp->p_older = ch.rlist.r_newer;
  if (ch.rlist.r_newer != nullptr) ch.rlist.r_newer->p_newer = tp;
  else ch.rlist.r_older = tp;
  ch.rlist.r_newer = tp;
}

// Harmless to repeat: a thread already removed has null links and is named by neither end of the
// list. Static threads need that, since they leave in chThdExitS and free_thread removes them
// again.
void registry_remove(thread_t* tp) {
  if (tp->p_older != nullptr) tp->p_older->p_newer = tp->p_newer;
  else if (ch.rlist.r_older == tp) ch.rlist.r_older = tp->p_newer;
  if (tp->p_newer != nullptr) tp->p_newer->p_older = tp->p_older;
  else if (ch.rlist.r_newer == tp) ch.rlist.r_newer = tp->p_older;
  tp->p_newer = tp->p_older = nullptr;
}

// A new thread is switched in while the lock is held, so it has to unlock before its function
// runs. A function that returns ends the thread with MSG_OK.
void thread_start(void* p) {
  auto* tp = static_cast<thread_t*>(p);
  port_thread_entered();
  chSysUnlock();
  tp->p_entry(tp->p_arg);
  chThdExit(MSG_OK);
}

void timeout_expired(void* p) {
  port_timer_body([p] { expire(static_cast<thread_t*>(p)); });
}

void expire(thread_t* tp) {
  charge_op();
  // A thread woken by someone else between the expiry and now keeps that.
  if (tp->p_state == CH_STATE_READY || tp->p_state == CH_STATE_CURRENT ||
      tp->p_state == CH_STATE_FINAL)
    return;
  port_set_locked(true);
  // Undoes what the wait had set up, so that no waker finds a thread that has gone. Sleeping
  // threads and those waiting for events are linked nowhere and fall to the default.
  switch (tp->p_state) {
    case CH_STATE_SUSPENDED:
      *tp->p_u.wttrp = nullptr;
      break;
    case CH_STATE_WTSEM:
      // The waiter had lowered the count, for example from 0 to -1. Raising it to 0 again keeps a
      // later signal from looking for a thread in an empty queue.
      static_cast<semaphore_t*>(tp->p_u.wtobjp)->s_cnt++;
      queue_dequeue(tp);
      break;
    case CH_STATE_QUEUED:
    case CH_STATE_WTCOND:
      queue_dequeue(tp);
      break;
    default:
      break;
  }
  tp->p_u.rdymsg = MSG_TIMEOUT;
  // The thread is only readied; a switch to it has to wait until the interrupt ends.
  chSchReadyI(tp);
  port_set_locked(false);
}

void init_thread(thread_t* tp, tprio_t prio) {
  tp->p_prio = prio;
  tp->p_realprio = prio;
  tp->p_state = CH_STATE_WTSTART;
  tp->p_flags = CH_FLAG_MODE_STATIC;
  // This first reference belongs to the creator and is given up through chThdWait or chThdRelease.
  tp->p_refs = 1;
  tp->p_preempt = CH_CFG_TIME_QUANTUM;
  tp->p_name = nullptr;
  // Threads waiting for the exit form a single chain that ends in null, unlike the queues with
  // their sentinel.
  tp->p_waiting.p_next = nullptr;
  tp->p_epending = 0;
  tp->p_mtxlist = nullptr;
  tp->p_heapblock = nullptr;
  tp->p_mpool = nullptr;
  queue_init(&tp->p_msgqueue);
  tp->p_uid = g_next_uid++;
  chTMObjectInit(&tp->p_stats);
  tp->p_stats_start = 0;
  port_timer_bind(tp->p_timeout, &timeout_expired, tp);
  registry_insert(tp);
}

// The record lives at the bottom of the working area.
static_assert(sizeof(thread_t) <= THD_WORKING_AREA_OVERHEAD, "thread record must fit the working area");

// Returns a thread that is registered but not ready, in CH_STATE_WTSTART. The arguments are not
// checked here; chThdCreateI does that for its callers.
thread_t* create_thread(void* wsp, size_t size, tprio_t prio, tfunc_t pf, void* arg) {
  charge_op();
  auto* tp = new (wsp) thread_t{};
  init_thread(tp, prio);
  tp->p_stklimit = static_cast<stkalign_t*>(wsp);
  tp->p_wasize = size;
  tp->p_entry = pf;
  tp->p_arg = arg;
  port_create_thread(tp, &thread_start);
  port_trace_thread("create #%u prio=%u stack=%zu", static_cast<unsigned>(tp->p_uid), static_cast<unsigned>(prio),
                    size - THD_WORKING_AREA_OVERHEAD);
  return tp;
}

void free_thread(thread_t* tp) {
  // The main thread's record is a member of ch, so there is no working area to give back.
  if (tp == &ch.mainthread) return;
  registry_remove(tp);
  // The timeout event lives in the record and must not fire once the record is gone.
  port_timer_cancel(tp->p_timeout);
  // Both pointers are copied out because the record that holds them is destroyed before the memory
  // goes back.
  void* block = tp->p_heapblock;
  memory_pool_t* pool = tp->p_mpool;
  tp->~thread_t();
  if (block != nullptr) heap_free_locked(block);
  // The record sits at the base of the working area, the pool's object.
  if (pool != nullptr) pool_free_locked(pool, tp);
}

void idle_thread(void*) {
  for (;;) port_idle();
}

}  // namespace

void reap_dead_thread() {
  if (g_dead_thread != nullptr) {
    thread_t* tp = g_dead_thread;
    // The slot is emptied first, so the same record is not freed twice.
    g_dead_thread = nullptr;
    free_thread(tp);
  }
}

// Stops the timeout as well, so that it cannot cut short a later wait of the same thread. The
// caller still has to reschedule.
void wakeup_ready(thread_t* tp, msg_t msg) {
  port_timer_cancel(tp->p_timeout);
  tp->p_u.rdymsg = msg;
  chSchReadyI(tp);
}

void check_class_i() {
  if (!port_locked()) chSysHalt("SV#10");
}

// S calls may switch threads, so besides the lock they need thread context.
void check_class_s() {
  if (!port_locked() || port_in_isr()) chSysHalt("SV#11");
}

// To be called after p_prio has changed: the list is sorted on insertion only, so the thread has
// to be taken out and put back.
void requeue_for_priority(thread_t* tp) {
  if (tp->p_state == CH_STATE_READY) queue_prio_insert(queue_dequeue(tp), &g_ready);
}

}  // namespace chk

using namespace chk;

// ====================================================================== system

void chSysInit(void) {
  port_start_rt_counter();
  queue_init(&g_ready);
  heap_init();
  ch.dbg.panic_msg = nullptr;
  thread_t* mp = &ch.mainthread;
  // Being the first thread created, main gets uid 0 and the oldest place in the registry; idle
  // follows with uid 1.
  init_thread(mp, NORMALPRIO);
  mp->p_name = "main";
  // Replaces the CH_STATE_WTSTART set by init_thread, since main is already running.
  mp->p_state = CH_STATE_CURRENT;
  port_init_main_thread(mp);
  mp->p_wasize = THD_WORKING_AREA_SIZE(2048);
  currp = mp;
  port_init(&irq_epilogue, &irq_entered, &tick, &current_thread_name);
  chTMObjectInit(&ch.kernel_stats.m_crit_thd);
  chTMObjectInit(&ch.kernel_stats.m_crit_isr);
  mp->p_stats_start = thread_clock();
  // From here on irq_epilogue may switch threads and chSysUnlock checks the ready list, so main
  // and currp have to be in place before.
  g_started = true;
  // SysTick: the kernel's 1 ms tick interrupt.
  port_start_tick();
  port_trace_thread("create #%u prio=%u stack=2048 main", static_cast<unsigned>(mp->p_uid), NORMALPRIO);

  // chSchReadyI halts without the lock. The idle thread ranks below main, so no reschedule is
  // needed afterwards.
  port_set_locked(true);
  g_idle = create_thread(g_idle_wa, sizeof g_idle_wa, IDLEPRIO, &idle_thread, nullptr);
  g_idle->p_name = "idle";
  chSchReadyI(g_idle);
  port_set_locked(false);
  port_started();
}

void chSysHalt(const char* reason) {
  port_halt(reason);
  // Recorded before the hook: the firmware's hook never returns.
  ch.dbg.panic_msg = reason;
  CH_CFG_SYSTEM_HALT_HOOK(reason);
  port_stop();
}

void chSysDisable(void) {
  if (port_in_isr() || port_locked()) chSysHalt("SV#1");
  port_set_locked(true);
}

void chSysSuspend(void) {
  if (port_in_isr() || port_locked()) chSysHalt("SV#2");
  port_set_locked(true);
}

void chSysEnable(void) {
  if (port_in_isr() || !port_locked()) chSysHalt("SV#3");
  port_set_locked(false);
  // Runs after the lock is off, so interrupts held back during the zone are served now.
  port_run_pending_interrupts();
}

void chSysLock(void) {
  port_charge_lock();
  if (port_in_isr() || port_locked()) chSysHalt("SV#4");
  port_set_locked(true);
  crit_thd_start();
}

// Pairs with chSysLock, though after a switch it may be another thread that unlocks.
void chSysUnlock(void) {
  port_charge_unlock();
  if (port_in_isr() || !port_locked()) chSysHalt("SV#5");
  // Catches a caller that readied a more urgent thread and did not reschedule. Without the check
  // that thread would wait until some later switch.
  if (g_started && ready_top_prio() > currp->p_prio) chSysHalt("chSysUnlock");
  crit_thd_stop();
  port_set_locked(false);
  port_run_pending_interrupts();
}

void chSysLockFromISR(void) {
  if (!port_in_isr() || port_locked()) chSysHalt("SV#6");
  port_set_locked(true);
  g_crit_isr_start = port_rt_get_counter_value();
}

void chSysUnlockFromISR(void) {
  if (!port_in_isr() || !port_locked()) chSysHalt("SV#7");
  time_measurement_t& m = ch.kernel_stats.m_crit_isr;
  m.last = g_crit_isr_start;
  chTMStopMeasurementX(&m);
  port_set_locked(false);
  port_unlocked_from_isr();
}

// Works from threads and interrupts, locked or not. The result 1 means the lock was already held,
// and chSysRestoreStatusX then leaves it held, so such pairs may nest.
syssts_t chSysGetStatusAndLockX(void) {
  if (port_locked()) return 1;
  if (port_in_isr()) chSysLockFromISR();
  else chSysLock();
  return 0;
}

void chSysRestoreStatusX(syssts_t sts) {
  if (sts != 0) return;
  if (port_in_isr()) {
    chSysUnlockFromISR();
  } else {
    chSchRescheduleS();
    chSysUnlock();
  }
}

void chSysUnconditionalLock(void) {
  if (!port_locked()) chSysLock();
}

void chSysUnconditionalUnlock(void) {
  if (port_locked()) chSysUnlock();
}

bool chSysIsInISRX(void) {
  charge_x();
  return port_in_isr();
}

rtcnt_t port_rt_get_counter_value(void) { return port_rt_counter(); }

rtcnt_t chSysGetRealtimeCounterX(void) {
  charge_x();
  return port_rt_get_counter_value();
}

bool chSysIsCounterWithinX(rtcnt_t cnt, rtcnt_t start, rtcnt_t end) {
  charge_x();
  // Unsigned differences keep the test right when the counter wraps inside the window. With start
  // 100 and end 150, 120 gives 20 < 50 and is inside, 150 gives 50 and is outside; equal bounds
  // contain nothing.
  return static_cast<rtcnt_t>(cnt - start) < static_cast<rtcnt_t>(end - start);
}

void chSysPolledDelayX(rtcnt_t cycles) { port_polled_delay(cycles); }

void port_wait_for_interrupt(void) { port_wfi(); }

void chDbgCheckClassI(void) { check_class_i(); }
void chDbgCheckClassS(void) { check_class_s(); }

// =================================================================== scheduler

// A thread already in the ready list, or finished, must not be readied.
static void check_readyable(const thread_t* tp, const char* fn) {
  if (tp->p_state == CH_STATE_READY || tp->p_state == CH_STATE_FINAL) chSysHalt(fn);
}

// Makes the thread ready without switching to it. It must be off any wait queue by now, since the
// ready list uses the same links.
void chSchReadyI(thread_t* tp) {
  check_class_i();
  check_readyable(tp, __func__);
  charge_op();
  tp->p_state = CH_STATE_READY;
  queue_prio_insert(tp, &g_ready);
}

void chSchReadyAheadI(thread_t* tp) {
  check_class_i();
  check_readyable(tp, __func__);
  charge_op();
  tp->p_state = CH_STATE_READY;
  // Stops at the first thread of equal or lower priority, so the new one goes ahead of its peers:
  // in a list of 80, 64, 64 a thread at 64 lands right after the 80.
  thread_t* cp = g_ready.p_next;
  while (cp != sentinel(&g_ready) && cp->p_prio > tp->p_prio) cp = cp->p_next;
  queue_insert_before(tp, cp);
}

// The caller must first have left the thread where a waker can find it, such as in a queue or a
// reference. The call returns once the thread has been woken and scheduled.
void chSchGoSleepS(tstate_t newstate) {
  check_class_s();
  charge_op();
  thread_t* otp = currp;
  otp->p_state = newstate;
  // Relies on the ready list not being empty, which is what the idle thread is there for.
  switch_to(queue_fifo_remove(&g_ready), otp, true);
}

// TIME_INFINITE sleeps without a timer. TIME_IMMEDIATE gets no special treatment here, so callers
// have to deal with it beforehand.
msg_t chSchGoSleepTimeoutS(tstate_t newstate, systime_t time) {
  check_class_s();
  thread_t* tp = currp;
  if (time != TIME_INFINITE) {
    port_timer_arm(tp->p_timeout, tick_now() + time);
    chSchGoSleepS(newstate);
    // Some wakers, such as chCondSignal, leave the timer armed; it would otherwise run into the
    // thread's next wait.
    port_timer_cancel(tp->p_timeout);
  } else {
    chSchGoSleepS(newstate);
  }
  return tp->p_u.rdymsg;
}

// A woken thread that is more urgent than the caller runs at once, without passing through the
// ready list; otherwise it is queued and the caller goes on. It must have left its wait queue
// already.
void chSchWakeupS(thread_t* ntp, msg_t msg) {
  check_class_s();
  ntp->p_u.rdymsg = msg;
  if (ntp->p_prio <= currp->p_prio) {
    chSchReadyI(ntp);
    return;
  }
  thread_t* otp = currp;
  chSchReadyI(otp);
  switch_to(ntp, otp, true);
}

bool chSchIsRescheduleRequiredI(void) {
  check_class_i();
  return ready_top_prio() > currp->p_prio;
}

void chSchRescheduleS(void) {
  check_class_s();
  if (chSchIsRescheduleRequiredI()) reschedule_ahead();
}

// Equal priority is enough here, unlike in chSchIsRescheduleRequiredI, since a yield is meant to
// let peers run.
bool chSchCanYieldS(void) {
  check_class_s();
  return ready_top_prio() >= currp->p_prio;
}

void chSchDoYieldS(void) {
  if (chSchCanYieldS()) reschedule_behind();
}

// ===================================================================== threads

// The creation checks, in the function that makes them on the target: the
// static and heap variants create through chThdCreateI.
thread_t* chThdCreateI(void* wsp, size_t size, tprio_t prio, tfunc_t pf, void* arg) {
  check_class_i();
  // The working area must be aligned to 8 bytes, with a size that is a multiple of 8 and no
  // smaller than an area for an empty stack.
  if (wsp == nullptr || (reinterpret_cast<uintptr_t>(wsp) & 7U) != 0 ||
      size < THD_WORKING_AREA_SIZE(0) || (size & 7U) != 0 || prio > HIGHPRIO || prio == NOPRIO ||
      pf == nullptr)
    chSysHalt(__func__);
  // A working area may carry only one live thread at a time.
  for (thread_t* t = ch.rlist.r_older; t != nullptr; t = t->p_newer)
    if (t->p_stklimit == wsp && t->p_state != CH_STATE_FINAL) chSysHalt(__func__);
  return create_thread(wsp, size, prio, pf, arg);
}

thread_t* chThdCreateStatic(void* wsp, size_t size, tprio_t prio, tfunc_t pf, void* arg) {
  charge();
  chSysLock();
  thread_t* tp = chThdCreateI(wsp, size, prio, pf, arg);
  // If the new thread is more urgent than the caller, it runs before this function returns.
  chSchWakeupS(tp, MSG_OK);
  chSysUnlock();
  return tp;
}

// Starts a thread that chThdCreateI left waiting; one that has been started already fails the
// assertion.
thread_t* chThdStart(thread_t* tp) {
  chSysLock();
  chDbgAssert(tp->p_state == CH_STATE_WTSTART, "wrong state");
  chSchWakeupS(tp, MSG_OK);
  chSysUnlock();
  return tp;
}

thread_t* chThdCreateFromHeap(memory_heap_t* heapp, size_t size, tprio_t prio, tfunc_t pf, void* arg) {
  charge();
  void* wsp = chHeapAlloc(heapp, size);
  // Lack of memory is reported to the caller with null, while bad arguments halt in chThdCreateI.
  if (wsp == nullptr) return nullptr;
  chSysLock();
  thread_t* tp = chThdCreateI(wsp, size, prio, pf, arg);
  // Must be set before the wakeup: a more urgent thread may run to its end inside chSchWakeupS,
  // and chThdExitS goes by this mode.
  tp->p_flags = CH_FLAG_MODE_HEAP;
  tp->p_heapblock = wsp;
  chSchWakeupS(tp, MSG_OK);
  chSysUnlock();
  return tp;
}

tprio_t chThdSetPriority(tprio_t newprio) {
  chDbgCheck(newprio <= HIGHPRIO);
  chSysLock();
  const tprio_t oldprio = currp->p_realprio;
  // A boost from a mutex is not cut short. With an own priority of 64 raised to 100, setting 80
  // leaves 100 in force and stores 80 as the own priority, to which a later unlock can return.
  if (currp->p_prio == currp->p_realprio || newprio > currp->p_prio) currp->p_prio = newprio;
  currp->p_realprio = newprio;
  chSchRescheduleS();
  chSysUnlock();
  return oldprio;
}

void chThdExit(msg_t msg) {
  chSysLock();
  // The lock is not given back here; the thread switched in next releases it.
  chThdExitS(msg);
}

void chThdExitS(msg_t msg) {
  check_class_s();
  thread_t* tp = currp;
  tp->p_u.exitcode = msg;
  while (tp->p_waiting.p_next != nullptr) {
    thread_t* w = tp->p_waiting.p_next;
    // The link has to be read before chSchReadyI reuses p_next for the ready list.
    tp->p_waiting.p_next = w->p_next;
    chSchReadyI(w);
  }
  port_trace_thread("end #%u %s", static_cast<unsigned>(tp->p_uid), name_of(tp));
  // Static threads leave the registry at once; heap ones when released.
  if ((tp->p_flags & CH_FLAG_MODE_MASK) == CH_FLAG_MODE_STATIC) registry_remove(tp);
  chSchGoSleepS(CH_STATE_FINAL);
  __builtin_unreachable();
}

msg_t chThdWait(thread_t* tp) {
  charge();
  chDbgCheck(tp != nullptr && tp != currp);
  chSysLock();
  chDbgAssert(tp->p_refs > 0, "not referenced");
  // A thread that has already finished is not waited for; its exit code stays in the record as
  // long as a reference is held.
  if (tp->p_state != CH_STATE_FINAL) {
    currp->p_next = tp->p_waiting.p_next;
    tp->p_waiting.p_next = currp;
    chSchGoSleepS(CH_STATE_WTEXIT);
  }
  const msg_t msg = tp->p_u.exitcode;
  chSysUnlock();
  // Waiting uses up one reference, so tp must not be used afterwards unless the caller holds
  // another. Several waiters need one each, taken with chThdAddRef.
  chThdRelease(tp);
  return msg;
}

thread_t* chThdAddRef(thread_t* tp) {
  chSysLock();
  chDbgAssert(tp->p_refs < 255U, "too many references");
  tp->p_refs++;
  chSysUnlock();
  return tp;
}

void chThdRelease(thread_t* tp) {
  chSysLock();
  chDbgAssert(tp->p_refs > 0U, "not referenced");
  tp->p_refs--;
  // Both conditions are needed: a thread released while it still runs is picked up by switch_to
  // when it exits.
  const bool gone = tp->p_refs == 0 && tp->p_state == CH_STATE_FINAL;
  chSysUnlock();
  if (gone) free_thread(tp);
}

// Only sets a flag; the thread has to poll chThdShouldTerminateX and leave by itself.
void chThdTerminate(thread_t* tp) {
  chSysLock();
  tp->p_flags |= CH_FLAG_TERMINATE;
  chSysUnlock();
}

bool chThdShouldTerminateX(void) {
  charge_x();
  return (currp->p_flags & CH_FLAG_TERMINATE) != 0;
}

bool chThdTerminatedX(thread_t* tp) {
  charge_x();
  return tp->p_state == CH_STATE_FINAL;
}

void chThdSleep(systime_t time) {
  chSysLock();
  chThdSleepS(time);
  chSysUnlock();
}

void chThdSleepS(systime_t time) {
  if (time == TIME_IMMEDIATE) chSysHalt("chThdSleepS");
  chSchGoSleepTimeoutS(CH_STATE_SLEEPING, time);
}

void chThdSleepUntil(systime_t time) {
  chSysLock();
  // The time must not be past yet, because the unsigned difference cannot tell a past time from
  // one far ahead. chThdSleepUntilWindowed tests for that.
  const systime_t delta = time - chVTGetSystemTimeX();
  if (delta > 0) chThdSleepS(delta);
  chSysUnlock();
}

// For periodic loops: returns next, to be passed as prev the following time, so delays do not add
// up. With prev 100 and next 200, a call at 150 sleeps 50 ticks, and one at 230 returns at once
// because 130 is not below 100.
systime_t chThdSleepUntilWindowed(systime_t prev, systime_t next) {
  chSysLock();
  const systime_t now = chVTGetSystemTimeX();
  if (chVTIsTimeWithinX(now, prev, next)) chThdSleepS(next - now);
  chSysUnlock();
  return next;
}

void chThdYield(void) {
  chSysLock();
  chSchDoYieldS();
  chSysUnlock();
}

thread_t* chThdGetSelfX(void) {
  charge_x();
  return currp;
}

tprio_t chThdGetPriorityX(void) {
  charge_x();
  return currp->p_prio;
}

rttime_t chThdGetTicksX(thread_t* tp) {
  charge_x();
  return tp->p_stats.cumulative;
}

// The reference stands for one sleeping thread and must be null beforehand. Whoever resumes the
// thread clears it and supplies the message returned here.
msg_t chThdSuspendS(thread_reference_t* trp) {
  check_class_s();
  chDbgAssert(*trp == nullptr, "not NULL");
  thread_t* tp = currp;
  *trp = tp;
  tp->p_u.wttrp = trp;
  chSchGoSleepS(CH_STATE_SUSPENDED);
  return tp->p_u.rdymsg;
}

msg_t chThdSuspendTimeoutS(thread_reference_t* trp, systime_t timeout) {
  check_class_s();
  chDbgAssert(*trp == nullptr, "not NULL");
  if (timeout == TIME_IMMEDIATE) return MSG_TIMEOUT;
  thread_t* tp = currp;
  *trp = tp;
  // Lets expire find and clear the reference, so that a late resume sees null.
  tp->p_u.wttrp = trp;
  return chSchGoSleepTimeoutS(CH_STATE_SUSPENDED, timeout);
}

void chThdResumeI(thread_reference_t* trp, msg_t msg) {
  check_class_i();
  // Nobody is suspended, so there is nothing to do; the resume is not remembered for a later
  // suspend.
  if (*trp == nullptr) return;
  thread_t* tp = *trp;
  chDbgAssert(tp->p_state == CH_STATE_SUSPENDED, "not THD_STATE_SUSPENDED");
  *trp = nullptr;
  wakeup_ready(tp, msg);
}

void chThdResumeS(thread_reference_t* trp, msg_t msg) {
  check_class_s();
  if (*trp == nullptr) return;
  thread_t* tp = *trp;
  chDbgAssert(tp->p_state == CH_STATE_SUSPENDED, "not THD_STATE_SUSPENDED");
  *trp = nullptr;
  // Needed because chSchWakeupS, unlike wakeup_ready, leaves the timeout running.
  port_timer_cancel(tp->p_timeout);
  chSchWakeupS(tp, msg);
}

void chThdResume(thread_reference_t* trp, msg_t msg) {
  chSysLock();
  chThdResumeS(trp, msg);
  chSysUnlock();
}

void chThdQueueObjectInit(threads_queue_t* tqp) { queue_init(tqp); }

bool chThdQueueIsEmptyI(threads_queue_t* tqp) {
  check_class_i();
  return queue_isempty(tqp);
}

msg_t chThdEnqueueTimeoutS(threads_queue_t* tqp, systime_t timeout) {
  check_class_s();
  if (timeout == TIME_IMMEDIATE) return MSG_TIMEOUT;
  // No clean-up follows the sleep: the thread is unlinked by the dequeue that wakes it or by
  // expire.
  queue_insert(currp, tqp);
  return chSchGoSleepTimeoutS(CH_STATE_QUEUED, timeout);
}

void chThdDequeueNextI(threads_queue_t* tqp, msg_t msg) {
  check_class_i();
  if (queue_isempty(tqp)) return;
  thread_t* tp = queue_fifo_remove(tqp);
  wakeup_ready(tp, msg);
}

void chThdDequeueAllI(threads_queue_t* tqp, msg_t msg) {
  check_class_i();
  while (!queue_isempty(tqp)) chThdDequeueNextI(tqp, msg);
}

// ==================================================================== registry

void chRegSetThreadName(const char* name) {
  // Only the pointer is stored, so the string must outlive its use as the name.
  currp->p_name = name;
  port_trace_thread("name #%u %s", static_cast<unsigned>(currp->p_uid), name_of(currp));
}

const char* chRegGetThreadNameX(thread_t* tp) { return tp->p_name; }

void chRegSetThreadNameX(thread_t* tp, const char* name) { tp->p_name = name; }

// The thread comes back with a reference added, which chRegNextThread takes over or the caller has
// to release.
thread_t* chRegFirstThread(void) {
  chSysLock();
  thread_t* tp = ch.rlist.r_older;
  if (tp != nullptr) tp->p_refs++;
  chSysUnlock();
  return tp;
}

thread_t* chRegNextThread(thread_t* tp) {
  chSysLock();
  thread_t* ntp = tp->p_newer;
  // The next thread is referenced before the current one is let go, so a scan has a valid record
  // in hand at each step. A static thread that exited meanwhile has no links, and the scan ends
  // there.
  if (ntp != nullptr) ntp->p_refs++;
  chSysUnlock();
  // A finished heap thread that nobody holds is dropped by the scan.
  chThdRelease(tp);
  return ntp;
}

// ========================================================= time and timers

systime_t chVTGetSystemTimeX(void) {
  charge_x();
  // Narrowed from the 64-bit tick count, so later times should be compared through unsigned
  // differences, as chVTIsTimeWithinX does.
  return static_cast<systime_t>(tick_now());
}

systime_t chVTGetSystemTime(void) {
  chSysLock();
  const systime_t t = chVTGetSystemTimeX();
  chSysUnlock();
  return t;
}

systime_t chVTTimeElapsedSinceX(systime_t start) { return chVTGetSystemTimeX() - start; }

bool chVTIsTimeWithinX(systime_t time, systime_t start, systime_t end) {
  charge_x();
  return static_cast<systime_t>(time - start) < static_cast<systime_t>(end - start);
}

bool chVTIsSystemTimeWithinX(systime_t start, systime_t end) {
  return chVTIsTimeWithinX(chVTGetSystemTimeX(), start, end);
}

// Timer callbacks run in the tick interrupt, as code of the core.
static void vt_fire(void* p) {
  auto* vtp = static_cast<virtual_timer_t*>(p);
  port_timer_body([vtp] {
    charge_op();
    vtp->vt_func(vtp->vt_par);
  });
}

void chVTObjectInit(virtual_timer_t* vtp) {
  vtp->vt_func = nullptr;
  vtp->vt_par = nullptr;
  port_timer_bind(vtp->vt_event, &vt_fire, vtp);
}

void chVTDoSetI(virtual_timer_t* vtp, systime_t delay, vtfunc_t vtfunc, void* par) {
  check_class_i();
  chDbgCheck(vtfunc != nullptr && delay != TIME_IMMEDIATE);
  // A running timer has to be stopped first; chVTSetI does so before it calls this.
  chDbgAssert(!vtp->vt_event.armed(), "timer armed");
  charge_op();
  vtp->vt_func = vtfunc;
  vtp->vt_par = par;
  port_timer_bind(vtp->vt_event, &vt_fire, vtp);
  // The due time is counted in 64 bits from the current tick and so does not wrap with systime_t.
  port_timer_arm(vtp->vt_event, tick_now() + delay);
}

void chVTSetI(virtual_timer_t* vtp, systime_t delay, vtfunc_t vtfunc, void* par) {
  if (chVTIsArmedI(vtp)) port_timer_cancel(vtp->vt_event);
  chVTDoSetI(vtp, delay, vtfunc, par);
}

void chVTSet(virtual_timer_t* vtp, systime_t delay, vtfunc_t vtfunc, void* par) {
  chSysLock();
  chVTSetI(vtp, delay, vtfunc, par);
  chSysUnlock();
}

void chVTDoResetI(virtual_timer_t* vtp) {
  check_class_i();
  chDbgAssert(vtp->vt_event.armed(), "timer not armed");
  port_timer_cancel(vtp->vt_event);
}

// Leaves an idle timer alone, where chVTDoResetI asserts that it is armed.
void chVTResetI(virtual_timer_t* vtp) {
  if (chVTIsArmedI(vtp)) chVTDoResetI(vtp);
}

void chVTReset(virtual_timer_t* vtp) {
  chSysLock();
  chVTResetI(vtp);
  chSysUnlock();
}

bool chVTIsArmedI(virtual_timer_t* vtp) {
  check_class_i();
  return vtp->vt_event.armed();
}

// ============================================================ time measurement

void chTMObjectInit(time_measurement_t* tmp) {
  // The largest value, so the first measurement taken becomes the best.
  tmp->best = static_cast<rtcnt_t>(-1);
  tmp->worst = 0;
  tmp->last = 0;
  tmp->n = 0;
  tmp->cumulative = 0;
}

void chTMStartMeasurementX(time_measurement_t* tmp) {
  charge_x();
  // Until the stop, last holds the start stamp, so one object can time only one stretch at a time.
  tmp->last = port_rt_get_counter_value();
}

static void tm_stop(time_measurement_t* tmp, rtcnt_t now) {
  tmp->n++;
  // Turns the stamp into a duration: a start of 1000 and a stop at 1250 leave 250. The unsigned
  // difference also holds when the counter wraps once in between.
  tmp->last = now - tmp->last;
  tmp->cumulative += tmp->last;
  if (tmp->last > tmp->worst) tmp->worst = tmp->last;
  if (tmp->last < tmp->best) tmp->best = tmp->last;
}

void chTMStopMeasurementX(time_measurement_t* tmp) {
  charge_x();
  tm_stop(tmp, port_rt_get_counter_value());
}

void chTMChainMeasurementToX(time_measurement_t* tmp1, time_measurement_t* tmp2) {
  charge_x();
  // A single reading ends the first measurement and starts the second, so no cycles are lost or
  // counted twice between them.
  const rtcnt_t now = port_rt_get_counter_value();
  tm_stop(tmp1, now);
  tmp2->last = now;
}
