/*
 * Runs the four timers at register level for the PWM driver. A constant table ties a driver object
 * to its timer, bus clock bit and interrupt; initialisation copies part of it into the drivers,
 * while start and stop look up the rest. Start has to come before the channel and notification
 * calls, because it turns on the timer's clock. Those calls then change just the compare, status
 * and interrupt-enable registers, and the handlers at the end pass enabled flags on to the
 * configuration's callbacks.
 */
#include "hal_pwm_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

PWMDriver PWMD2;
PWMDriver PWMD3;
PWMDriver PWMD4;
PWMDriver PWMD5;

namespace {

struct Instance {
  PWMDriver* driver;
  const char* name;
  TIM_TypeDef* (*tim)();
  uint32_t rcc_apb1;
  IRQn_Type irq;
  uint32_t arr_max;
  bool vector;  // TIM5's vector belongs to GPTD5: PWMD5 takes no callbacks
};

// TIM2 counts on 32 bits, TIM3 and TIM4 on 16.
const Instance kInstances[] = {
    {&PWMD2, "PWMD2", [] { return TIM2; }, RCC_APB1ENR_TIM2EN, TIM2_IRQn, 0xFFFFFFFFU, true},
    {&PWMD3, "PWMD3", [] { return TIM3; }, RCC_APB1ENR_TIM3EN, TIM3_IRQn, 0xFFFFU, true},
    {&PWMD4, "PWMD4", [] { return TIM4; }, RCC_APB1ENR_TIM4EN, TIM4_IRQn, 0xFFFFU, true},
    {&PWMD5, "PWMD5", [] { return TIM5; }, RCC_APB1ENR_TIM5EN, TIM5_IRQn, 0xFFFFFFFFU, false},
};

const Instance& instance_of(const PWMDriver* pwmp) {
  for (const Instance& i : kInstances)
    if (i.driver == pwmp) return i;
  // A pointer that is not in the table gets PWMD2's entry, so callers must pass one of the four
  // drivers.
  return kInstances[0];
}

// CCMR1 and CCMR2 share one layout, so this value serves channels 0 and 1 and again channels 2 and
// 3.
constexpr uint32_t kPwm1Preloaded = (TIM_OCM_PWM1 << TIM_CCMR1_OC1M_Pos) | TIM_CCMR1_OC1PE |
                                    (TIM_OCM_PWM1 << TIM_CCMR1_OC2M_Pos) | TIM_CCMR1_OC2PE;

// Flags taken and cleared at once; channel callbacks first, then the
// periodic one.
void serve_interrupt(PWMDriver* pwmp) {
  const uint32_t sr = pwmp->tim->SR & pwmp->tim->DIER & TIM_DIER_IRQ_MASK;
  // Status bits clear on a written 0 and ignore a written 1, so a flag that rises after the read
  // above stays pending.
  pwmp->tim->SR = ~sr;
  const PWMConfig* cfg = pwmp->config;
  if (cfg == nullptr) return;
  for (int ch = 0; ch < 4; ++ch)
    if ((sr & (TIM_SR_CC1IF << ch)) != 0 && cfg->channels[ch].callback != nullptr) cfg->channels[ch].callback(pwmp);
  if ((sr & TIM_SR_UIF) != 0 && cfg->callback != nullptr) cfg->callback(pwmp);
}

}  // namespace

void pwm_lld_init(void) {
  for (const Instance& i : kInstances) {
    pwmObjectInit(i.driver);
    i.driver->channels = PWM_CHANNELS;
    i.driver->tim = i.tim();
    i.driver->clock = STM32_TIMCLK1;
    i.driver->arr_max = i.arr_max;
    i.driver->name = i.name;
  }
}

void pwm_lld_start(PWMDriver* pwmp) {
  const Instance& i = instance_of(pwmp);
  TIM_TypeDef* tim = pwmp->tim;
  if (pwmp->state == PWM_STOP) {
    rccEnableAPB1(i.rcc_apb1);
    if (i.vector) nvicEnableVector(i.irq, STM32_PWM_IRQ_PRIORITY);
    osalDbgAssert(i.vector || pwmp->config->callback == nullptr, "no vector for this driver's callbacks");
    tim->CCMR1 = kPwm1Preloaded;
    tim->CCMR2 = kPwm1Preloaded;
  }
  // Every channel starts off.
  tim->CR1 = 0;
  tim->CCR1 = 0;
  tim->CCR2 = 0;
  tim->CCR3 = 0;
  tim->CCR4 = 0;
  tim->CNT = 0;
  // The prescaler divides by its value plus one: 84 MHz with a 1 MHz tick gives 83. A period of
  // 20000 ticks then gives ARR 19999 and a 50 Hz output.
  tim->PSC = pwmp->clock / pwmp->config->frequency - 1U;
  tim->ARR = pwmp->period - 1U;
  tim->CR2 = pwmp->config->cr2;
  uint32_t ccer = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const pwmmode_t mode = pwmp->config->channels[ch].mode & PWM_OUTPUT_MASK;
    if (mode == PWM_OUTPUT_ACTIVE_HIGH) ccer |= TIM_CCER_CC1E << (4 * ch);
    else if (mode == PWM_OUTPUT_ACTIVE_LOW) ccer |= (TIM_CCER_CC1E | TIM_CCER_CC1P) << (4 * ch);
  }
  tim->CCER = ccer;
  // The shadows load, without an interrupt.
  tim->EGR = TIM_EGR_UG;
  // The forced update raised UIF because URS was still clear, so the flag is dropped before the
  // counter runs.
  tim->SR = 0;
  tim->DIER = pwmp->config->dier & ~TIM_DIER_IRQ_MASK;
  tim->CR1 = TIM_CR1_ARPE | TIM_CR1_URS | TIM_CR1_CEN;
}

void pwm_lld_stop(PWMDriver* pwmp) {
  const Instance& i = instance_of(pwmp);
  pwmp->tim->CR1 = 0;
  pwmp->tim->DIER = 0;
  pwmp->tim->SR = 0;
  if (i.vector) nvicDisableVector(i.irq);
  rccDisableAPB1(i.rcc_apb1);
}

void pwm_lld_enable_channel(PWMDriver* pwmp, pwmchannel_t channel, pwmcnt_t width) {
  switch (channel) {
    case 0: pwmp->tim->CCR1 = width; break;
    case 1: pwmp->tim->CCR2 = width; break;
    case 2: pwmp->tim->CCR3 = width; break;
    default: pwmp->tim->CCR4 = width; break;
  }
}

void pwm_lld_disable_channel(PWMDriver* pwmp, pwmchannel_t channel) {
  // The counter is never below 0, so a zero width keeps the output inactive while the timer runs
  // on for the other channels.
  pwm_lld_enable_channel(pwmp, channel, 0);
  pwmp->tim->DIER &= ~(TIM_DIER_CC1IE << channel);
}

void pwm_lld_enable_periodic_notification(PWMDriver* pwmp) {
  // A stale flag from before must not call back at once.
  pwmp->tim->SR = ~TIM_SR_UIF;
  pwmp->tim->DIER |= TIM_DIER_UIE;
}

void pwm_lld_disable_periodic_notification(PWMDriver* pwmp) { pwmp->tim->DIER &= ~TIM_DIER_UIE; }

void pwm_lld_enable_channel_notification(PWMDriver* pwmp, pwmchannel_t channel) {
  // A compare match sets this flag even while its interrupt is off, so an old one is normally
  // waiting here.
  pwmp->tim->SR = ~(TIM_SR_CC1IF << channel);
  pwmp->tim->DIER |= TIM_DIER_CC1IE << channel;
}

void pwm_lld_disable_channel_notification(PWMDriver* pwmp, pwmchannel_t channel) {
  pwmp->tim->DIER &= ~(TIM_DIER_CC1IE << channel);
}

OSAL_IRQ_HANDLER(STM32_TIM2_HANDLER) { serve_interrupt(&PWMD2); }
OSAL_IRQ_HANDLER(STM32_TIM3_HANDLER) { serve_interrupt(&PWMD3); }
OSAL_IRQ_HANDLER(STM32_TIM4_HANDLER) { serve_interrupt(&PWMD4); }
