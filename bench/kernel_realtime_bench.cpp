// Simulated seconds per wall second for a kernel-only load: ten threads at
// mixed priorities with periodic and windowed sleeps, and three periodic
// interrupts (1 kHz, 2.2 kHz, 12.3 kHz) each signalling a waiting thread.
#include <chrono>
#include <cstdio>

#include "ch.h"
#include "cpu.h"

namespace {

constexpr int kSleepers = 7;
constexpr vm::Time kSimulated = 20 * vm::kSecond;

THD_WORKING_AREA(wa_sleepers[kSleepers], 256);
THD_WORKING_AREA(wa_waiters[3], 256);
semaphore_t sems[3];

// Each timer pairs an event that rearms itself with the semaphore its waiter blocks on; sem points
// into sems, which must be initialised before the first firing.
struct Timer {
  vm::Event event;
  vm::Time period;
  semaphore_t* sem;
} timers[3];

void timer_fire(void* p) {
  auto* t = static_cast<Timer*>(p);
  chSysLockFromISR();
  chSemSignalI(t->sem);
  chSysUnlockFromISR();
  // Counting from the event's own due time, not from now, keeps handler delay from adding up as
  // drift.
  vm::cpu().schedule_at(t->event, t->event.when() + t->period);
}

// Charges 2 us of virtual time per iteration, so work(5) costs 10 us; volatile keeps the host from
// dropping the loop.
void work(int n) {
  volatile int x = 0;
  for (int i = 0; i < n; ++i) x = x + i;
  vm::cpu().charge(2 * vm::kMicrosecond * static_cast<vm::Time>(n));
}

void sleeper(void* arg) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  systime_t time = chVTGetSystemTime();
  for (;;) {
    work(5 + id);
    if (id % 2 == 0) {
      chThdSleepMilliseconds(2 + id);
    } else {
      // The previous deadline is the base, so id 1 wakes every 6 ticks whatever its work took; if
      // the deadline has already passed, the windowed call returns at once instead of sleeping
      // until the tick counter wraps.
      time = chThdSleepUntilWindowed(time, time + static_cast<systime_t>(5 + id));
    }
  }
}

void waiter(void* arg) {
  auto* sem = static_cast<semaphore_t*>(arg);
  for (;;) {
    chSemWait(sem);
    work(1);
  }
}

void bench_main() {
  chSysInit();
  for (int i = 0; i < 3; ++i) chSemObjectInit(&sems[i], 0);
  // Priorities run from NORMALPRIO - 5 to NORMALPRIO + 7, all below the waiters.
  for (int i = 0; i < kSleepers; ++i)
    chThdCreateStatic(wa_sleepers[i], sizeof wa_sleepers[i], NORMALPRIO - 5 + static_cast<tprio_t>(i * 2),
                      sleeper, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  // Integer division truncates to whole nanoseconds: 2200 Hz gives 454545.
  const vm::Time periods[3] = {vm::kSecond / 1000, vm::kSecond / 2200, vm::kSecond / 12300};
  for (int i = 0; i < 3; ++i) {
    chThdCreateStatic(wa_waiters[i], sizeof wa_waiters[i], NORMALPRIO + 10 + static_cast<tprio_t>(i), waiter,
                      &sems[i]);
    timers[i].period = periods[i];
    timers[i].sem = &sems[i];
    timers[i].event.bind(&timer_fire, &timers[i]);
    vm::cpu().schedule_in(timers[i].event, periods[i]);
  }
  for (;;) chThdSleep(TIME_INFINITE);
}

}  // namespace

int main() {
  vm::cpu().reset(&bench_main);
  vm::cpu().run_for(vm::kMillisecond);  // boot
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Virtual time is in nanoseconds, so 20 simulated seconds in 0.1 s of wall time print 200.
  std::printf("kernel_realtime_factor: %.0f x\n", static_cast<double>(kSimulated) / 1e9 / wall);
  std::printf("kernel_context_switches: %.0f per simulated s\n",
              static_cast<double>(ch.kernel_stats.n_ctxswc) / (static_cast<double>(kSimulated) / 1e9));
  return 0;
}
