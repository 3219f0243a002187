// The kernel's test suite on the chip's instruction set, under QEMU: the
// suite's output, the port's own checks (the FPU's context, a handler's
// wake-up) and the stack
// report on the semihosting console, and the run's exit status 0 when
// every case passed.
#include "ch.h"
#include "chprintf.h"
#include "chtest/test.h"
#include "nvic.h"
#include "cortex_core.h"
#include "cortex_nvic.h"
#include "stm32_irq.h"
#include "semihosting.h"
#include "stack_report.h"

extern "C" void port_on_halt(const char* reason) {
  semihost_write("halt: ");
  semihost_write(reason != nullptr ? reason : "-");
  semihost_write("\n");
  semihost_exit(3);
}

namespace {

// Two threads of one priority and a timer callback each keep floating-point
// values in registers across round-robin switches and interrupts; any
// register the switch or the lazy stacking loses shows as a wrong sum.
constexpr int kFpuThreads = 2;
constexpr unsigned kRounds = 3000000;
THD_WORKING_AREA(fpu_wa[kFpuThreads], 512);
virtual_timer_t fpu_vt;
volatile float g_isr_sum = 0.0f;
volatile unsigned g_isr_runs = 0;
volatile bool g_isr_bad = false;

void fpu_tick(void*) {
  // Uses s0-s15 in the handler, over whatever the thread had there.
  float a = 1.5f, b = 0.25f;
  for (int i = 0; i < 8; i++) a = a * 1.0f + b;
  if (a != 3.5f) g_isr_bad = true;
  g_isr_sum = g_isr_sum + a;
  g_isr_runs = g_isr_runs + 1;
  chSysLockFromISR();
  chVTSetI(&fpu_vt, 1, fpu_tick, nullptr);
  chSysUnlockFromISR();
}

THD_FUNCTION(fpu_thd, arg) {
  const float step = static_cast<float>(reinterpret_cast<intptr_t>(arg) + 1);
  // Sixteen accumulators: more than the caller-saved registers hold.
  float r[16];
  for (int i = 0; i < 16; i++) r[i] = static_cast<float>(i);
  for (unsigned n = 0; n < kRounds; n++) {
    for (int i = 0; i < 16; i++) r[i] += step;
    __asm__ volatile("" : : : "memory");
  }
  bool ok = true;
  for (int i = 0; i < 16; i++) {
    // Exact in float: i + kRounds * step stays below 2^24.
    if (r[i] != static_cast<float>(i) + static_cast<float>(kRounds) * step) ok = false;
  }
  chThdExit(ok ? MSG_OK : MSG_RESET);
}

bool fpu_check(BaseSequentialStream* out) {
  chVTSet(&fpu_vt, 1, fpu_tick, nullptr);
  thread_t* tp[kFpuThreads];
  for (int i = 0; i < kFpuThreads; i++)
    tp[i] = chThdCreateStatic(fpu_wa[i], sizeof fpu_wa[i], NORMALPRIO - 1, fpu_thd,
                              reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  bool ok = true;
  for (int i = 0; i < kFpuThreads; i++) ok = chThdWait(tp[i]) == MSG_OK && ok;
  chVTReset(&fpu_vt);
  ok = ok && !g_isr_bad && g_isr_runs > 0;
  chprintf(out, "--- Port: FPU registers across switches and interrupts (%u ticks, %u switches): %s\r\n",
           static_cast<unsigned>(g_isr_runs), static_cast<unsigned>(ch.kernel_stats.n_ctxswc),
           ok ? "SUCCESS" : "FAILURE");
  return ok;
}

// A handler that readies a more urgent thread, without an epilogue of its
// own (as most of the HAL's): the thread runs as soon as the handler
// returns, before the thread that was interrupted goes on, not at the next
// tick. The interrupt (line 0, which no driver uses) is pended by software.
constexpr unsigned kWakes = 50;
semaphore_t g_wake_sem;
volatile unsigned g_woken = 0;
THD_WORKING_AREA(waker_wa, 512);

THD_FUNCTION(waker_thd, arg) {
  (void)arg;
  for (unsigned i = 0; i < kWakes; i++) {
    chSemWait(&g_wake_sem);
    g_woken = g_woken + 1;
  }
}

bool wakeup_check(BaseSequentialStream* out) {
  chSemObjectInit(&g_wake_sem, 0);
  thread_t* tp = chThdCreateStatic(waker_wa, sizeof waker_wa, HIGHPRIO, waker_thd, nullptr);
  nvicEnableVector(WWDG_IRQn, 6);
  unsigned at_once = 0;
  for (unsigned i = 0; i < kWakes; i++) {
    NVIC->ISPR[0] = 1U << WWDG_IRQn;
    __DSB();
    __ISB();
    if (g_woken == i + 1) at_once++;
    chThdSleep(1);
  }
  chThdWait(tp);
  nvicDisableVector(WWDG_IRQn);
  const bool ok = at_once == kWakes;
  chprintf(out, "--- Port: a thread readied by a handler runs when it returns (%u of %u): %s\r\n", at_once, kWakes,
           ok ? "SUCCESS" : "FAILURE");
  return ok;
}

}  // namespace

extern "C" void Vector40(void) {
  chSysLockFromISR();
  chSemSignalI(&g_wake_sem);
  chSysUnlockFromISR();
}

int main(void) {
  chSysInit();
  BaseSequentialStream* out = semihost_stream();
  const msg_t failed = TestThread(out);
  const bool fpu_ok = fpu_check(out);
  const bool wakeup_ok = wakeup_check(out);
  stack_report(out);
  semihost_exit(failed != 0 || !fpu_ok || !wakeup_ok ? 1 : 0);
}
