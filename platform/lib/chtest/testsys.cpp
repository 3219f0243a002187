// System: critical zones of every kind, interrupt context, system time and
// its windows, the realtime counter and time measurements, virtual timers.
#include "chtest/test.h"
// The core clock, which the realtime counter counts.
#include "hal.h"

namespace {

// Timers are armed from the case's thread and their callbacks, run in interrupt context, leave
// flags, counts or tokens that the thread checks once it has slept or polled past the deadline.
// The timer objects are global because the kernel keeps them linked while they are armed. Cases
// that depend on exact deadlines call test_wait_tick before arming, so that the deadlines are
// counted from the start of a tick. The window and counter cases compare values directly and need
// no timer.
virtual_timer_t vt1, vt2, vt3, vt4;
// Volatile because a callback changes it while the thread is between two reads.
volatile bool g_fired;
bool g_in_isr;
unsigned g_periods;
bool g_armed_in_callback;

// Emits through the I-class call, so it takes the interrupt form of the lock around it.
void emit_from_isr(void* p) {
  chSysLockFromISR();
  test_emit_token_i(test_token_of(p));
  chSysUnlockFromISR();
}

// Disarms all four whichever case armed them, since resetting an idle timer does nothing. A timer
// left armed could put its token into a later case's sequence.
void reset_timers() {
  chVTReset(&vt1);
  chVTReset(&vt2);
  chVTReset(&vt3);
  chVTReset(&vt4);
}

// ---------------------------------------------------------------- 1.1
// Each kind of zone holds back a timer due inside it until its end.
syssts_t g_sts;
// Plain function pointers, which only captureless lambdas convert to; a status that leave needs
// from enter therefore travels through g_sts.
struct Zone {
  void (*enter)();
  void (*leave)();
};
const Zone kZones[] = {
    {chSysLock, chSysUnlock},
    {chSysSuspend, chSysEnable},
    {chSysDisable, chSysEnable},
    {[] {
       // The second lock finds the zone already closed and the second unlock finds it already
       // open; both must do no harm.
       chSysUnconditionalLock();
       chSysUnconditionalLock();
     },
     [] {
       chSysUnconditionalUnlock();
       chSysUnconditionalUnlock();
     }},
    // Nested: the inner pair must leave the zone as it found it.
    {[] {
       g_sts = chSysGetStatusAndLockX();
       const syssts_t inner = chSysGetStatusAndLockX();
       chSysRestoreStatusX(inner);
     },
     [] { chSysRestoreStatusX(g_sts); }},
};

void sys1_execute() {
  // Two points for each zone: the third zone, for example, reports as 5 and 6.
  unsigned point = 1;
  for (const Zone& zone : kZones) {
    test_wait_tick();
    g_fired = false;
    chVTSet(&vt1, 1, [](void*) { g_fired = true; }, nullptr);
    zone.enter();
    // Three milliseconds of polling carry the counter past the one-tick deadline without the
    // scheduler, as a thread cannot sleep inside a zone. The interrupt stays pending and is taken
    // when the zone is left.
    chSysPolledDelayX(MS2RTC(STM32_SYSCLK, 3));
    const bool inside = g_fired;
    zone.leave();
    test_assert(point++, !inside);
    test_assert(point++, g_fired);
  }
}

const test_case sys1 = {"Critical zones hold back interrupts", sys1_execute, reset_timers};

// ---------------------------------------------------------------- 1.2
void sys2_execute() {
  test_assert(1, !chSysIsInISRX());
  // The status-saving lock works in a thread and in an interrupt alike, so it is tried here and
  // again in the callback, where the interrupt-only lock follows it.
  const syssts_t sts = chSysGetStatusAndLockX();
  test_emit_token_i('T');
  chSysRestoreStatusX(sts);
  g_in_isr = false;
  chVTSet(&vt1, 2, [](void*) {
    g_in_isr = chSysIsInISRX();
    const syssts_t isr_sts = chSysGetStatusAndLockX();
    test_emit_token_i('I');
    chSysRestoreStatusX(isr_sts);
    chSysLockFromISR();
    test_emit_token_i('J');
    chSysUnlockFromISR();
  }, nullptr);
  // One tick longer than the timer, so the callback has run before its results are checked.
  chThdSleep(3);
  test_assert(2, g_in_isr);
  test_assert_sequence(3, "TIJ");
}

const test_case sys2 = {"Interrupt context and its locks", sys2_execute, reset_timers};

// ---------------------------------------------------------------- 1.3
struct Window {
  // Results follow the unsigned comparison time - start < end - start. For time 2 in the window
  // from 0xFFFFFFF0 to 5 that is 18 < 21, inside; for equal bounds the right side is 0 and nothing
  // fits.
  uint32_t time, start, end;
  bool inside;
};
// Start inclusive, end exclusive, across the wrap, and empty when equal.
const Window kWindows[] = {
    {5, 0, 10, true},
    {0, 0, 10, true},
    {10, 0, 10, false},
    {11, 0, 10, false},
    {0xFFFFFFF8u, 0xFFFFFFF0u, 5, true},
    {2, 0xFFFFFFF0u, 5, true},
    {5, 0xFFFFFFF0u, 5, false},
    {0xFFFFFFEFu, 0xFFFFFFF0u, 5, false},
    {7, 7, 7, false},
    {8, 7, 7, false},
};

// At another tick rate the expected numbers would be different, so the build stops here instead.
static_assert(CH_CFG_ST_FREQUENCY == 1000, "the conversions below are checked at a 1 kHz tick");

void sys3_execute() {
  unsigned point = 1;
  // The ten windows take points 1 to 10, clear of the fixed points from 20 on.
  for (const Window& w : kWindows) test_assert(point++, chVTIsTimeWithinX(w.time, w.start, w.end) == w.inside);
  const systime_t t = test_wait_tick();
  chThdSleep(10);
  test_assert_time_window(20, t + 10, t + 10 + TEST_ALLOWED_DELAY);
  test_assert(21, chVTTimeElapsedSinceX(t) >= 10);
  // Conversions round up, so no non-zero delay becomes zero ticks.
  test_assert(22, MS2ST(0) == 0 && MS2ST(1) == 1 && MS2ST(1500) == 1500 && S2ST(2) == 2000);
  // 1001 microseconds are just over one tick and become 2.
  test_assert(23, US2ST(1) == 1 && US2ST(1000) == 1 && US2ST(1001) == 2);
  // The way back rounds up as well: 1001 ticks are 1.001 seconds and give 2.
  test_assert(24, ST2MS(3) == 3 && ST2US(1) == 1000 && ST2S(1001) == 2);
}

const test_case sys3 = {"System time, windows and conversions", sys3_execute, nullptr};

// ---------------------------------------------------------------- 1.4
const Window kCounterWindows[] = {
    {5, 0, 10, true},
    {10, 0, 10, false},
    {2, 0xFFFFFFF0u, 5, true},
    {6, 0xFFFFFFF0u, 5, false},
    {3, 3, 3, false},
};

void sys4_execute() {
  unsigned point = 1;
  for (const Window& w : kCounterWindows)
    test_assert(point++, chSysIsCounterWithinX(w.time, w.start, w.end) == w.inside);
  // The counter runs at the core clock: one tick is a millisecond of it.
  test_wait_tick();
  const rtcnt_t c0 = chSysGetRealtimeCounterX();
  chThdSleep(2);
  // Unsigned subtraction, so the result holds even if the counter wraps during the sleep.
  const rtcnt_t elapsed = chSysGetRealtimeCounterX() - c0;
  // One tick of slack on either side of the two slept.
  test_assert(10, elapsed >= MS2RTC(STM32_SYSCLK, 1) && elapsed <= MS2RTC(STM32_SYSCLK, 3));

  time_measurement_t tm;
  chTMObjectInit(&tm);
  // The best time starts at the largest value and the worst at zero, so that the first measurement
  // replaces both.
  test_assert(11, tm.n == 0 && tm.best == (rtcnt_t)-1 && tm.worst == 0 && tm.cumulative == 0);
  chTMStartMeasurementX(&tm);
  chSysPolledDelayX(1000);
  chTMStopMeasurementX(&tm);
  const rtcnt_t first = tm.last;
  test_assert(12, tm.n == 1 && first >= 1000 && tm.best == first && tm.worst == first && tm.cumulative == first);
  chTMStartMeasurementX(&tm);
  // A longer delay than the first, so the worst time must move while the best stays.
  chSysPolledDelayX(3000);
  chTMStopMeasurementX(&tm);
  test_assert(13, tm.n == 2 && tm.last >= 3000 && tm.worst == tm.last && tm.best == first &&
                      tm.cumulative == (rttime_t)first + tm.last);
}

const test_case sys4 = {"Realtime counter and time measurement", sys4_execute, nullptr};

// ---------------------------------------------------------------- 1.5
void sys5_execute() {
  test_wait_tick();
  // These three must be armed within one tick to share a deadline, which is why the case waits for
  // a fresh tick first.
  chVTSet(&vt1, 2, emit_from_isr, test_token_arg('A'));
  chVTSet(&vt2, 2, emit_from_isr, test_token_arg('B'));
  chVTSet(&vt3, 2, emit_from_isr, test_token_arg('C'));
  chVTSet(&vt4, 1, emit_from_isr, test_token_arg('D'));
  chThdSleep(4);
  // By deadline; at one deadline, the last armed first.
  test_assert_sequence(1, "DCBA");
}

const test_case sys5 = {"Virtual timers, order of expiry", sys5_execute, reset_timers};

// ---------------------------------------------------------------- 1.6
void periodic(void*) {
  chSysLockFromISR();
  test_emit_token_i('P');
  // Accumulates over the runs, so one run that finds the timer armed is enough to fail the case.
  // It has to be read before the timer is set again below.
  g_armed_in_callback = g_armed_in_callback || chVTIsArmedI(&vt3);
  // The first and second runs re-arm the timer, the third does not, which gives three tokens in
  // all.
  if (++g_periods < 3) chVTSetI(&vt3, 1, periodic, nullptr);
  chSysUnlockFromISR();
}

void sys6_execute() {
  // Arming and asking share one zone, so the timer cannot expire in between.
  chSysLock();
  chVTSetI(&vt1, 2, emit_from_isr, test_token_arg('A'));
  const bool armed = chVTIsArmedI(&vt1);
  chSysUnlock();
  test_assert(1, armed);
  chVTReset(&vt1);
  chSysLock();
  const bool disarmed = !chVTIsArmedI(&vt1);
  chSysUnlock();
  test_assert(2, disarmed);
  chVTReset(&vt1);  // not armed: nothing to do
  // Setting an armed timer again moves its deadline.
  test_wait_tick();
  chVTSet(&vt2, 2, emit_from_isr, test_token_arg('B'));
  chVTSet(&vt2, 5, emit_from_isr, test_token_arg('C'));
  // Past the first deadline of 2 ticks but short of the new one at 5; the second sleep goes past
  // that too.
  chThdSleep(3);
  test_assert_sequence(3, "");
  chThdSleep(3);
  test_assert_sequence(4, "C");
  // A callback re-arms its own timer, which is disarmed while it runs.
  g_periods = 0;
  g_armed_in_callback = false;
  chVTSet(&vt3, 1, periodic, nullptr);
  // Three runs need about three ticks; the rest leaves time for an unwanted fourth to show.
  chThdSleep(5);
  test_assert_sequence(5, "PPP");
  test_assert(6, !g_armed_in_callback);
}

const test_case sys6 = {"Virtual timers, reset and re-arm", sys6_execute, reset_timers};

}  // namespace

extern const test_case* const test_group_sys[] = {&sys1, &sys2, &sys3, &sys4, &sys5, &sys6, nullptr};
