// The kernel workload of the virtual board's kernel_realtime benchmark, on
// the chip's instruction set under QEMU: ten threads at mixed priorities
// with periodic and windowed sleeps, and three periodic interrupts (1 kHz,
// 2.2 kHz, 12.3 kHz, from TIM2 to TIM4) each signalling a waiting thread.
// It runs 20 s of the machine's time and prints it with the context
// switches; the wall time is measured outside (scripts/target_bench.sh).
#include "ch.h"
#include "chprintf.h"
#include "cortex_nvic.h"
#include "nvic.h"
#include "semihosting.h"
#include "stm32_rcc.h"
#include "stm32_clock_tree.h"
#include "stm32_tim.h"

namespace {

constexpr int kSleepers = 7;
constexpr systime_t kRun = S2ST(20);
// QEMU's STM32F405 clocks its timers at 1 GHz.
constexpr uint32_t kTimerClock = 1000000000U;

THD_WORKING_AREA(wa_sleepers[kSleepers], 256);
THD_WORKING_AREA(wa_waiters[3], 256);
semaphore_t sems[3];
TIM_TypeDef* const kTimers[3] = {TIM2, TIM3, TIM4};
const uint32_t kRates[3] = {1000, 2200, 12300};
const IRQn_Type kIrqs[3] = {TIM2_IRQn, TIM3_IRQn, TIM4_IRQn};

// Busy work of 2 us per unit, as the virtual board charges it.
void work(int n) {
  volatile int x = 0;
  for (int i = 0; i < n; ++i) x = x + i;
  chSysPolledDelayX(US2RTC(STM32_SYSCLK, 2U * static_cast<uint32_t>(n)));
}

void sleeper(void* arg) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  systime_t time = chVTGetSystemTime();
  for (;;) {
    work(5 + id);
    if (id % 2 == 0) {
      chThdSleepMilliseconds(2 + id);
    } else {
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

void timer_isr(int i) {
  CH_IRQ_PROLOGUE();
  kTimers[i]->SR = 0;
  chSysLockFromISR();
  chSemSignalI(&sems[i]);
  chSysUnlockFromISR();
  CH_IRQ_EPILOGUE();
}

}  // namespace

extern "C" void VectorB0(void) { timer_isr(0); }
extern "C" void VectorB4(void) { timer_isr(1); }
extern "C" void VectorB8(void) { timer_isr(2); }

extern "C" void port_on_halt(const char* reason) {
  semihost_write("halt: ");
  semihost_write(reason != nullptr ? reason : "-");
  semihost_write("\n");
  semihost_exit(3);
}

int main(void) {
  chSysInit();
  for (int i = 0; i < 3; ++i) chSemObjectInit(&sems[i], 0);
  for (int i = 0; i < kSleepers; ++i)
    chThdCreateStatic(wa_sleepers[i], sizeof wa_sleepers[i], NORMALPRIO - 5 + static_cast<tprio_t>(i * 2), sleeper,
                      reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  RCC->APB1ENR |= RCC_APB1ENR_TIM2EN | RCC_APB1ENR_TIM3EN | RCC_APB1ENR_TIM4EN;
  for (int i = 0; i < 3; ++i) {
    chThdCreateStatic(wa_waiters[i], sizeof wa_waiters[i], NORMALPRIO + 10 + static_cast<tprio_t>(i), waiter, &sems[i]);
    TIM_TypeDef* t = kTimers[i];
    t->PSC = 0;
    t->ARR = kTimerClock / kRates[i] - 1U;
    t->DIER = TIM_DIER_UIE;
    t->CR1 = TIM_CR1_CEN;
    nvicEnableVector(kIrqs[i], 6);
  }
  const systime_t start = chVTGetSystemTime();
  chThdSleep(kRun);
  chSysLock();
  const unsigned switches = ch.kernel_stats.n_ctxswc;
  chSysUnlock();
  chprintf(semihost_stream(), "kernel workload: %u ms of machine time, %u context switches\r\n",
           static_cast<unsigned>(ST2MS(chVTGetSystemTime() - start)), switches);
  semihost_exit(0);
}
