// The RTOS kernel API (the 16.1 line: RT 3 names and values), running on the
// virtual CPU. Semantics follow the target kernel, including its ordering
// rules and its debug checks, which halt with the checking function's name
// or an "SV#n" code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chconf.h"
#include "chcore.h"  // the port's types: saved context, timers, names

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

// ------------------------------------------------------------------ types
typedef int32_t msg_t;
typedef uint32_t tprio_t;
typedef uint32_t systime_t;
typedef uint32_t eventmask_t;
typedef uint32_t eventflags_t;
typedef int32_t eventid_t;
typedef int32_t cnt_t;
typedef uint32_t ucnt_t;
typedef uint8_t tstate_t;
typedef uint8_t tmode_t;
typedef uint8_t trefs_t;
typedef uint8_t tslices_t;
typedef uint32_t rtcnt_t;
typedef uint64_t rttime_t;
typedef uint32_t syssts_t;
typedef uint64_t stkalign_t;

#define MSG_OK ((msg_t)0)
#define MSG_RESET ((msg_t)-1)
#define MSG_TIMEOUT ((msg_t)-2)

#define NOPRIO ((tprio_t)0)
#define IDLEPRIO ((tprio_t)1)
#define LOWPRIO ((tprio_t)2)
#define NORMALPRIO ((tprio_t)64)
#define HIGHPRIO ((tprio_t)127)
#define ABSPRIO ((tprio_t)255)

#define TIME_IMMEDIATE ((systime_t)0)
#define TIME_INFINITE ((systime_t)-1)
#define TIME_MAXIMUM ((systime_t)-2)

// What the kernel says of itself (the shell's info, the test suite's
// header): the 16.1 kernel's API and behaviour. The port names itself in
// chcore.h.
#define CH_KERNEL_VERSION "3.2.1"

#define ALL_EVENTS ((eventmask_t)-1)
#define EVENT_MASK(eid) ((eventmask_t)1 << (eventmask_t)(eid))

// Thread states.
#define CH_STATE_READY 0
#define CH_STATE_CURRENT 1
#define CH_STATE_WTSTART 2
#define CH_STATE_SUSPENDED 3
#define CH_STATE_QUEUED 4
#define CH_STATE_WTSEM 5
#define CH_STATE_WTMTX 6
#define CH_STATE_WTCOND 7
#define CH_STATE_SLEEPING 8
#define CH_STATE_WTEXIT 9
#define CH_STATE_WTOREVT 10
#define CH_STATE_WTANDEVT 11
#define CH_STATE_SNDMSGQ 12
#define CH_STATE_SNDMSG 13
#define CH_STATE_WTMSG 14
#define CH_STATE_FINAL 15
#define CH_STATE_NAMES                                                                          \
  "READY", "CURRENT", "WTSTART", "SUSPENDED", "QUEUED", "WTSEM", "WTMTX", "WTCOND", "SLEEPING", \
      "WTEXIT", "WTOREVT", "WTANDEVT", "SNDMSGQ", "SNDMSG", "WTMSG", "FINAL"

#define CH_FLAG_MODE_MASK (tmode_t)3U
#define CH_FLAG_MODE_STATIC (tmode_t)0U
#define CH_FLAG_MODE_HEAP (tmode_t)1U
#define CH_FLAG_MODE_MPOOL (tmode_t)2U
#define CH_FLAG_TERMINATE (tmode_t)4U

// Time conversions at the 1 kHz tick, rounding up as the kernel does.
#define S2ST(sec) ((systime_t)((uint32_t)(sec) * (uint32_t)CH_CFG_ST_FREQUENCY))
#define MS2ST(msec) \
  ((systime_t)((((uint32_t)(msec)) * ((uint32_t)CH_CFG_ST_FREQUENCY) + 999UL) / 1000UL))
#define US2ST(usec) \
  ((systime_t)((((uint32_t)(usec)) * ((uint32_t)CH_CFG_ST_FREQUENCY) + 999999UL) / 1000000UL))
#define ST2S(n) (((n) + CH_CFG_ST_FREQUENCY - 1UL) / CH_CFG_ST_FREQUENCY)
#define ST2MS(n) (((n) * 1000UL + CH_CFG_ST_FREQUENCY - 1UL) / CH_CFG_ST_FREQUENCY)
#define ST2US(n) (((n) * 1000000UL + CH_CFG_ST_FREQUENCY - 1UL) / CH_CFG_ST_FREQUENCY)

// Core cycle counter conversions, at the core clock (STM32_SYSCLK of the
// clock tree).
#define S2RTC(freq, sec) ((freq) * (sec))
#define MS2RTC(freq, msec) (rtcnt_t)((((freq) + 999UL) / 1000UL) * (msec))
#define US2RTC(freq, usec) (rtcnt_t)((((freq) + 999999UL) / 1000000UL) * (usec))
#define RTC2S(freq, n) ((((n) - 1UL) / (freq)) + 1UL)
#define RTC2MS(freq, n) ((((n) - 1UL) / ((freq) / 1000UL)) + 1UL)
#define RTC2US(freq, n) ((((n) - 1UL) / ((freq) / 1000000UL)) + 1UL)

struct ch_thread;
struct ch_mutex;
typedef struct ch_thread thread_t;
typedef thread_t* thread_reference_t;
typedef void (*tfunc_t)(void* p);

#define THD_FUNCTION(tname, arg) void tname(void* arg)

// ------------------------------------------------------- queues and lists
typedef struct ch_threads_queue {
  thread_t* p_next;
  thread_t* p_prev;
} threads_queue_t;

typedef struct ch_threads_list {
  thread_t* p_next;
} threads_list_t;

// -------------------------------------------------------- time measurement
typedef struct {
  rtcnt_t best;
  rtcnt_t worst;
  rtcnt_t last;
  ucnt_t n;
  rttime_t cumulative;
} time_measurement_t;

// ------------------------------------------------------------------ thread
// The kernel's per-thread record. On the target it sits in the working area
// with the saved context (376 bytes in all); here the working area is kept
// for accounting and the context lives on a host fiber.
struct ch_thread {
  thread_t* p_next;  // ready list or wait queue links; must stay first
  thread_t* p_prev;
  tprio_t p_prio;
  thread_t* p_newer;  // registry links
  thread_t* p_older;
  const char* p_name;
  stkalign_t* p_stklimit;  // base of the working area
  size_t p_wasize;         // size of the working area in bytes
  tstate_t p_state;
  tmode_t p_flags;
  trefs_t p_refs;
  tslices_t p_preempt;
  union {
    msg_t rdymsg;
    msg_t exitcode;
    void* wtobjp;
    thread_reference_t* wttrp;
    eventmask_t ewmask;
    msg_t sentmsg;  // while queued on a receiver or served by it
  } p_u;
  threads_list_t p_waiting;
  eventmask_t p_epending;
  struct ch_mutex* p_mtxlist;
  tprio_t p_realprio;
  void* p_heapblock;  // working area taken from the heap, if any
  struct memory_pool* p_mpool;  // pool the working area came from, if any
  threads_queue_t p_msgqueue;  // senders waiting for this thread
  time_measurement_t p_stats;
  // The port's side.
  port_context_t p_ctx;
  tfunc_t p_entry;
  void* p_arg;
  port_timer_t p_timeout;
  rttime_t p_stats_start;  // thread clock when it last became current
  uint32_t p_uid;           // creation number, names the thread in traces
};

// Working areas: the usable stack plus 376 bytes for the thread record and
// the saved context.
#define THD_WORKING_AREA_OVERHEAD 376U
#define THD_WORKING_AREA_SIZE(n) \
  ((((size_t)(n)) + THD_WORKING_AREA_OVERHEAD + sizeof(stkalign_t) - 1U) & ~(sizeof(stkalign_t) - 1U))
#define THD_WORKING_AREA(s, n) stkalign_t s[THD_WORKING_AREA_SIZE(n) / sizeof(stkalign_t)]
#define PORT_IDLE_THREAD_STACK_SIZE 16

// ------------------------------------------------------------ sync objects
typedef struct ch_mutex {
  threads_queue_t m_queue;
  thread_t* m_owner;
  struct ch_mutex* m_next;
} mutex_t;
#define _MUTEX_DATA(name) {{(thread_t*)&name.m_queue, (thread_t*)&name.m_queue}, nullptr, nullptr}
#define MUTEX_DECL(name) mutex_t name = _MUTEX_DATA(name)

typedef struct condition_variable {
  threads_queue_t c_queue;
} condition_variable_t;
#define _CONDVAR_DATA(name) {{(thread_t*)&name.c_queue, (thread_t*)&name.c_queue}}
#define CONDVAR_DECL(name) condition_variable_t name = _CONDVAR_DATA(name)

typedef struct ch_semaphore {
  threads_queue_t s_queue;
  cnt_t s_cnt;
} semaphore_t;
#define _SEMAPHORE_DATA(name, n) {{(thread_t*)&name.s_queue, (thread_t*)&name.s_queue}, n}
#define SEMAPHORE_DECL(name, n) semaphore_t name = _SEMAPHORE_DATA(name, n)

typedef struct {
  semaphore_t bs_sem;
} binary_semaphore_t;
#define BSEMAPHORE_DECL(name, taken) \
  binary_semaphore_t name = {_SEMAPHORE_DATA(name.bs_sem, ((taken) ? 0 : 1))}

typedef struct event_listener {
  struct event_listener* el_next;
  thread_t* el_listener;
  eventmask_t el_events;
  eventflags_t el_flags;
  eventflags_t el_wflags;
} event_listener_t;

typedef struct event_source {
  event_listener_t* es_next;
} event_source_t;
#define _EVENTSOURCE_DATA(name) {(event_listener_t*)(&name)}
#define EVENTSOURCE_DECL(name) event_source_t name = _EVENTSOURCE_DATA(name)
typedef void (*evhandler_t)(eventid_t id);

typedef struct {
  msg_t* mb_buffer;
  msg_t* mb_top;
  msg_t* mb_wrptr;
  msg_t* mb_rdptr;
  semaphore_t mb_fullsem;
  semaphore_t mb_emptysem;
} mailbox_t;

// Virtual timers: callbacks run in interrupt context, kernel unlocked.
typedef void (*vtfunc_t)(void* p);
typedef struct virtual_timer {
  port_timer_t vt_event;
  vtfunc_t vt_func;
  void* vt_par;
} virtual_timer_t;

// ------------------------------------------------------------------ memory
typedef struct memory_heap memory_heap_t;
struct memory_heap {
  uint8_t* h_base;    // region the heap owns or pulls from
  size_t h_size;
  uint32_t h_free;    // offset of the first free block, or 0 for none
  bool h_from_core;   // the default heap grows from the core allocator
  uint32_t h_id;
  mutex_t h_mtx;
};

// Memory pools: objects of one size, handed out and taken back in constant
// time. A pool with a provider asks it for one more object when empty; the
// provider is called inside the kernel lock (chCoreAllocI is one).
typedef void* (*memgetfunc_t)(size_t size);
struct pool_header {
  struct pool_header* ph_next;
};
typedef struct memory_pool {
  struct pool_header* mp_next;  // free objects
  size_t mp_object_size;
  memgetfunc_t mp_provider;
} memory_pool_t;
#define _MEMORYPOOL_DATA(name, size, provider) {nullptr, size, provider}
#define MEMORYPOOL_DECL(name, size, provider) memory_pool_t name = _MEMORYPOOL_DATA(name, size, provider)

// ------------------------------------------------------------------ system
typedef struct {
  ucnt_t n_irq;
  ucnt_t n_ctxswc;
  time_measurement_t m_crit_thd;
  time_measurement_t m_crit_isr;
  // Cycles spent serving interrupts, the tick's included. Thread times
  // leave it out, so the two add up to the time since start-up.
  rttime_t isr_cycles;
} kernel_stats_t;

typedef struct {
  const char* volatile panic_msg;
  cnt_t isr_cnt;
  cnt_t lock_cnt;
} system_debug_t;

typedef struct {
  thread_t* r_current;
  thread_t* r_newer;  // registry: newest thread
  thread_t* r_older;  // registry: oldest thread
} ready_list_t;

typedef struct {
  ready_list_t rlist;
  kernel_stats_t kernel_stats;
  system_debug_t dbg;
  thread_t mainthread;
} ch_system_t;

extern ch_system_t ch;

#define currp ch.rlist.r_current

// ------------------------------------------------------------------ API
// System.
void chSysInit(void);
[[noreturn]] void chSysHalt(const char* reason);
void chSysDisable(void);
void chSysSuspend(void);
void chSysEnable(void);
void chSysLock(void);
void chSysUnlock(void);
void chSysLockFromISR(void);
void chSysUnlockFromISR(void);
syssts_t chSysGetStatusAndLockX(void);
void chSysRestoreStatusX(syssts_t sts);
void chSysUnconditionalLock(void);
void chSysUnconditionalUnlock(void);
bool chSysIsInISRX(void);
rtcnt_t chSysGetRealtimeCounterX(void);
bool chSysIsCounterWithinX(rtcnt_t cnt, rtcnt_t start, rtcnt_t end);
void chSysPolledDelayX(rtcnt_t cycles);
rtcnt_t port_rt_get_counter_value(void);
void port_wait_for_interrupt(void);
void chDbgCheckClassI(void);
void chDbgCheckClassS(void);
// The firmware's halt hook, called with interrupts disabled.
extern "C" void panic_handler(const char* reason) __attribute__((weak));

// Scheduler.
void chSchReadyI(thread_t* tp);
void chSchReadyAheadI(thread_t* tp);
void chSchGoSleepS(tstate_t newstate);
msg_t chSchGoSleepTimeoutS(tstate_t newstate, systime_t time);
void chSchWakeupS(thread_t* ntp, msg_t msg);
void chSchRescheduleS(void);
bool chSchIsRescheduleRequiredI(void);
bool chSchCanYieldS(void);
void chSchDoYieldS(void);

// Threads.
thread_t* chThdCreateStatic(void* wsp, size_t size, tprio_t prio, tfunc_t pf, void* arg);
thread_t* chThdCreateI(void* wsp, size_t size, tprio_t prio, tfunc_t pf, void* arg);
thread_t* chThdStart(thread_t* tp);
thread_t* chThdCreateFromHeap(memory_heap_t* heapp, size_t size, tprio_t prio, tfunc_t pf, void* arg);
tprio_t chThdSetPriority(tprio_t newprio);
[[noreturn]] void chThdExit(msg_t msg);
[[noreturn]] void chThdExitS(msg_t msg);
msg_t chThdWait(thread_t* tp);
thread_t* chThdAddRef(thread_t* tp);
void chThdRelease(thread_t* tp);
void chThdTerminate(thread_t* tp);
bool chThdShouldTerminateX(void);
bool chThdTerminatedX(thread_t* tp);
void chThdSleep(systime_t time);
void chThdSleepS(systime_t time);
void chThdSleepUntil(systime_t time);
systime_t chThdSleepUntilWindowed(systime_t prev, systime_t next);
void chThdYield(void);
thread_t* chThdGetSelfX(void);
tprio_t chThdGetPriorityX(void);
rttime_t chThdGetTicksX(thread_t* tp);
msg_t chThdSuspendS(thread_reference_t* trp);
msg_t chThdSuspendTimeoutS(thread_reference_t* trp, systime_t timeout);
void chThdResumeI(thread_reference_t* trp, msg_t msg);
void chThdResumeS(thread_reference_t* trp, msg_t msg);
void chThdResume(thread_reference_t* trp, msg_t msg);
void chThdQueueObjectInit(threads_queue_t* tqp);
bool chThdQueueIsEmptyI(threads_queue_t* tqp);
msg_t chThdEnqueueTimeoutS(threads_queue_t* tqp, systime_t timeout);
void chThdDequeueNextI(threads_queue_t* tqp, msg_t msg);
void chThdDequeueAllI(threads_queue_t* tqp, msg_t msg);
#define chThdSleepSeconds(sec) chThdSleep(S2ST(sec))
#define chThdSleepMilliseconds(msec) chThdSleep(MS2ST(msec))
#define chThdSleepMicroseconds(usec) chThdSleep(US2ST(usec))

// Registry.
void chRegSetThreadName(const char* name);
const char* chRegGetThreadNameX(thread_t* tp);
void chRegSetThreadNameX(thread_t* tp, const char* name);
thread_t* chRegFirstThread(void);
thread_t* chRegNextThread(thread_t* tp);

// Time and virtual timers.
systime_t chVTGetSystemTimeX(void);
systime_t chVTGetSystemTime(void);
systime_t chVTTimeElapsedSinceX(systime_t start);
bool chVTIsTimeWithinX(systime_t time, systime_t start, systime_t end);
bool chVTIsSystemTimeWithinX(systime_t start, systime_t end);
void chVTObjectInit(virtual_timer_t* vtp);
void chVTSet(virtual_timer_t* vtp, systime_t delay, vtfunc_t vtfunc, void* par);
void chVTSetI(virtual_timer_t* vtp, systime_t delay, vtfunc_t vtfunc, void* par);
void chVTDoSetI(virtual_timer_t* vtp, systime_t delay, vtfunc_t vtfunc, void* par);
void chVTReset(virtual_timer_t* vtp);
void chVTResetI(virtual_timer_t* vtp);
void chVTDoResetI(virtual_timer_t* vtp);
bool chVTIsArmedI(virtual_timer_t* vtp);

// Mutexes and condition variables.
void chMtxObjectInit(mutex_t* mp);
void chMtxLock(mutex_t* mp);
void chMtxLockS(mutex_t* mp);
bool chMtxTryLock(mutex_t* mp);
bool chMtxTryLockS(mutex_t* mp);
void chMtxUnlock(mutex_t* mp);
void chMtxUnlockS(mutex_t* mp);
void chMtxUnlockAll(void);
void chCondObjectInit(condition_variable_t* cp);
void chCondSignal(condition_variable_t* cp);
void chCondSignalI(condition_variable_t* cp);
void chCondBroadcast(condition_variable_t* cp);
void chCondBroadcastI(condition_variable_t* cp);
msg_t chCondWait(condition_variable_t* cp);
msg_t chCondWaitS(condition_variable_t* cp);
msg_t chCondWaitTimeout(condition_variable_t* cp, systime_t time);
msg_t chCondWaitTimeoutS(condition_variable_t* cp, systime_t time);

// Semaphores.
void chSemObjectInit(semaphore_t* sp, cnt_t n);
void chSemReset(semaphore_t* sp, cnt_t n);
void chSemResetI(semaphore_t* sp, cnt_t n);
msg_t chSemWait(semaphore_t* sp);
msg_t chSemWaitS(semaphore_t* sp);
msg_t chSemWaitTimeout(semaphore_t* sp, systime_t time);
msg_t chSemWaitTimeoutS(semaphore_t* sp, systime_t time);
void chSemSignal(semaphore_t* sp);
void chSemSignalI(semaphore_t* sp);
void chSemAddCounterI(semaphore_t* sp, cnt_t n);
msg_t chSemSignalWait(semaphore_t* sps, semaphore_t* spw);
cnt_t chSemGetCounterI(semaphore_t* sp);
void chBSemObjectInit(binary_semaphore_t* bsp, bool taken);
msg_t chBSemWait(binary_semaphore_t* bsp);
msg_t chBSemWaitS(binary_semaphore_t* bsp);
msg_t chBSemWaitTimeout(binary_semaphore_t* bsp, systime_t time);
msg_t chBSemWaitTimeoutS(binary_semaphore_t* bsp, systime_t time);
void chBSemReset(binary_semaphore_t* bsp, bool taken);
void chBSemResetI(binary_semaphore_t* bsp, bool taken);
void chBSemSignal(binary_semaphore_t* bsp);
void chBSemSignalI(binary_semaphore_t* bsp);
bool chBSemGetStateI(binary_semaphore_t* bsp);

// Events.
void chEvtObjectInit(event_source_t* esp);
void chEvtRegisterMaskWithFlags(event_source_t* esp, event_listener_t* elp, eventmask_t events,
                                eventflags_t wflags);
void chEvtRegisterMask(event_source_t* esp, event_listener_t* elp, eventmask_t events);
void chEvtRegister(event_source_t* esp, event_listener_t* elp, eventid_t event);
void chEvtUnregister(event_source_t* esp, event_listener_t* elp);
eventmask_t chEvtGetAndClearEvents(eventmask_t events);
eventmask_t chEvtAddEvents(eventmask_t events);
eventmask_t chEvtGetEventsX(void);
eventflags_t chEvtGetAndClearFlags(event_listener_t* elp);
eventflags_t chEvtGetAndClearFlagsI(event_listener_t* elp);
void chEvtSignal(thread_t* tp, eventmask_t events);
void chEvtSignalI(thread_t* tp, eventmask_t events);
void chEvtBroadcastFlags(event_source_t* esp, eventflags_t flags);
void chEvtBroadcastFlagsI(event_source_t* esp, eventflags_t flags);
#define chEvtBroadcast(esp) chEvtBroadcastFlags(esp, 0)
#define chEvtBroadcastI(esp) chEvtBroadcastFlagsI(esp, 0)
void chEvtDispatch(const evhandler_t* handlers, eventmask_t events);
eventmask_t chEvtWaitOne(eventmask_t events);
eventmask_t chEvtWaitAny(eventmask_t events);
eventmask_t chEvtWaitAll(eventmask_t events);
eventmask_t chEvtWaitOneTimeout(eventmask_t events, systime_t time);
eventmask_t chEvtWaitAnyTimeout(eventmask_t events, systime_t time);
eventmask_t chEvtWaitAllTimeout(eventmask_t events, systime_t time);
bool chEvtIsListeningI(event_source_t* esp);

// Mailboxes.
void chMBObjectInit(mailbox_t* mbp, msg_t* buf, cnt_t n);
void chMBReset(mailbox_t* mbp);
void chMBResetI(mailbox_t* mbp);
msg_t chMBPost(mailbox_t* mbp, msg_t msg, systime_t timeout);
msg_t chMBPostS(mailbox_t* mbp, msg_t msg, systime_t timeout);
msg_t chMBPostI(mailbox_t* mbp, msg_t msg);
msg_t chMBPostAhead(mailbox_t* mbp, msg_t msg, systime_t timeout);
msg_t chMBPostAheadS(mailbox_t* mbp, msg_t msg, systime_t timeout);
msg_t chMBPostAheadI(mailbox_t* mbp, msg_t msg);
msg_t chMBFetch(mailbox_t* mbp, msg_t* msgp, systime_t timeout);
msg_t chMBFetchS(mailbox_t* mbp, msg_t* msgp, systime_t timeout);
msg_t chMBFetchI(mailbox_t* mbp, msg_t* msgp);
cnt_t chMBGetSizeI(mailbox_t* mbp);
cnt_t chMBGetFreeCountI(mailbox_t* mbp);
cnt_t chMBGetUsedCountI(mailbox_t* mbp);
msg_t chMBPeekI(mailbox_t* mbp);

// Memory.
void* chCoreAlloc(size_t size);
void* chCoreAllocI(size_t size);
size_t chCoreGetStatusX(void);
void chHeapObjectInit(memory_heap_t* heapp, void* buf, size_t size);
void* chHeapAlloc(memory_heap_t* heapp, size_t size);
void chHeapFree(void* p);
size_t chHeapStatus(memory_heap_t* heapp, size_t* sizep);

// Memory pools.
void chPoolObjectInit(memory_pool_t* mp, size_t size, memgetfunc_t provider);
void chPoolLoadArray(memory_pool_t* mp, void* p, size_t n);
void* chPoolAllocI(memory_pool_t* mp);
void* chPoolAlloc(memory_pool_t* mp);
void chPoolFreeI(memory_pool_t* mp, void* objp);
void chPoolFree(memory_pool_t* mp, void* objp);
#define chPoolAdd(mp, objp) chPoolFree(mp, objp)
#define chPoolAddI(mp, objp) chPoolFreeI(mp, objp)
// A thread on a working area from `mp`, whose objects are working areas;
// NULL when the pool is empty. The area goes back when the thread is final
// and released, as a heap thread's does.
thread_t* chThdCreateFromMemoryPool(memory_pool_t* mp, tprio_t prio, tfunc_t pf, void* arg);

// Synchronous messages: the sender sleeps until the receiver releases it
// with an answer, which chMsgSend returns. Senders queue in arrival order.
msg_t chMsgSend(thread_t* tp, msg_t msg);
// Waits for a sender and returns it, still asleep until released.
thread_t* chMsgWait(void);
msg_t chMsgGet(thread_t* tp);
void chMsgRelease(thread_t* tp, msg_t msg);
void chMsgReleaseS(thread_t* tp, msg_t msg);
bool chMsgIsPendingI(thread_t* tp);

// Time measurement.
void chTMObjectInit(time_measurement_t* tmp);
void chTMStartMeasurementX(time_measurement_t* tmp);
void chTMStopMeasurementX(time_measurement_t* tmp);
void chTMChainMeasurementToX(time_measurement_t* tmp1, time_measurement_t* tmp2);

// Assertions that halt with the checking function's name.
#define chDbgCheck(c)                   \
  do {                                  \
    if (!(c)) chSysHalt(__func__);      \
  } while (0)
#define chDbgAssert(c, remark)          \
  do {                                  \
    if (!(c)) chSysHalt(__func__);      \
  } while (0)
