/*
 * Runs the timers from one table giving each driver its registers, bus clock, vector and counter
 * width. gpt_lld_init copies the table into the drivers and must come first; gpt_lld_start sets up
 * clock, vector and prescaler, and gpt_lld_start_timer loads an interval and releases the counter.
 * The handlers go through serve_interrupt, which reports update events to the portable layer.
 */
#include "hal_gpt_lld.h"

#include "hal_dac_lld.h"
#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

GPTDriver GPTD5;
GPTDriver GPTD6;
GPTDriver GPTD7;
GPTDriver GPTD9;
GPTDriver GPTD11;
GPTDriver GPTD12;
GPTDriver GPTD14;

namespace {

struct Instance {
  GPTDriver* driver;
  // Called in gpt_lld_init, so the register address is not needed when the table is built.
  TIM_TypeDef* (*tim)();
  bool apb2;
  uint32_t rcc;
  IRQn_Type irq;
  // Largest auto-reload value: 32 bits for TIM5, 16 for the others.
  uint32_t cnt_max;
};

const Instance kInstances[] = {
    {&GPTD5, [] { return TIM5; }, false, RCC_APB1ENR_TIM5EN, TIM5_IRQn, 0xFFFFFFFFU},
    {&GPTD6, [] { return TIM6; }, false, RCC_APB1ENR_TIM6EN, TIM6_DAC_IRQn, 0xFFFFU},
    {&GPTD7, [] { return TIM7; }, false, RCC_APB1ENR_TIM7EN, TIM7_IRQn, 0xFFFFU},
    {&GPTD9, [] { return TIM9; }, true, RCC_APB2ENR_TIM9EN, TIM1_BRK_TIM9_IRQn, 0xFFFFU},
    {&GPTD11, [] { return TIM11; }, true, RCC_APB2ENR_TIM11EN, TIM1_TRG_COM_TIM11_IRQn, 0xFFFFU},
    {&GPTD12, [] { return TIM12; }, false, RCC_APB1ENR_TIM12EN, TIM8_BRK_TIM12_IRQn, 0xFFFFU},
    {&GPTD14, [] { return TIM14; }, false, RCC_APB1ENR_TIM14EN, TIM8_TRG_COM_TIM14_IRQn, 0xFFFFU},
};

const Instance& instance_of(const GPTDriver* gptp) {
  for (const Instance& i : kInstances)
    if (i.driver == gptp) return i;
  return kInstances[0];
}

void serve_interrupt(GPTDriver* gptp) {
  const uint32_t sr = gptp->tim->SR & gptp->tim->DIER & TIM_DIER_IRQ_MASK;
  // Status flags clear by writing 0 and ignore a 1, so a flag that rises after the read above
  // survives.
  gptp->tim->SR = ~sr;
  if ((sr & TIM_SR_UIF) != 0) gpt_isr_invoke(gptp);
}

}  // namespace

void gpt_lld_init(void) {
  for (const Instance& i : kInstances) {
    gptObjectInit(i.driver);
    i.driver->tim = i.tim();
    i.driver->clock = i.apb2 ? STM32_TIMCLK2 : STM32_TIMCLK1;
    i.driver->cnt_max = i.cnt_max;
  }
}

void gpt_lld_start(GPTDriver* gptp) {
  const Instance& i = instance_of(gptp);
  if (gptp->state == GPT_STOP) {
    if (i.apb2) rccEnableAPB2(i.rcc);
    else rccEnableAPB1(i.rcc);
    nvicEnableVector(i.irq, STM32_GPT_IRQ_PRIORITY);
  }
  TIM_TypeDef* tim = gptp->tim;
  tim->CR1 = 0;
  tim->CR2 = gptp->config->cr2;
  tim->PSC = gptp->clock / gptp->config->frequency - 1U;
  tim->EGR = TIM_EGR_UG;  // the prescaler loads
  // The forced update also set UIF, which must not pass for a period end.
  tim->SR = 0;
  // Interrupt bits are stripped here; gpt_lld_start_timer enables the update interrupt for each
  // run.
  tim->DIER = gptp->config->dier & ~TIM_DIER_IRQ_MASK;
}

void gpt_lld_stop(GPTDriver* gptp) {
  const Instance& i = instance_of(gptp);
  gptp->tim->CR1 = 0;
  gptp->tim->DIER = 0;
  gptp->tim->SR = 0;
  nvicDisableVector(i.irq);
  if (i.apb2) rccDisableAPB2(i.rcc);
  else rccDisableAPB1(i.rcc);
}

void gpt_lld_start_timer(GPTDriver* gptp, gptcnt_t interval) {
  TIM_TypeDef* tim = gptp->tim;
  // The counter runs from 0 through ARR, so interval 1000 loads 999 and lasts 1000 ticks.
  tim->ARR = interval - 1U;
  // Restarts the prescaler as well, so the first tick has full length. It sets UIF, which has to
  // be cleared before UIE goes on, or the callback would run at once.
  tim->EGR = TIM_EGR_UG;
  tim->CNT = 0;
  tim->SR = 0;
  if (gptp->config->callback != nullptr) tim->DIER |= TIM_DIER_UIE;
  tim->CR1 = TIM_CR1_URS | TIM_CR1_CEN;
}

void gpt_lld_stop_timer(GPTDriver* gptp) {
  gptp->tim->CR1 = 0;
  gptp->tim->SR = 0;
  // The configured DMA request bits stay for the next run.
  gptp->tim->DIER &= ~TIM_DIER_IRQ_MASK;
}

void gpt_lld_polled_delay(GPTDriver* gptp, gptcnt_t interval) {
  TIM_TypeDef* tim = gptp->tim;
  tim->CR1 = 0;
  tim->ARR = interval - 1U;
  tim->EGR = TIM_EGR_UG;
  tim->SR = 0;
  // One-pulse mode stops the counter at the update. UIE is off in GPT_READY, so no interrupt
  // clears UIF before the loop sees it.
  tim->CR1 = TIM_CR1_OPM | TIM_CR1_URS | TIM_CR1_CEN;
  while ((tim->SR & TIM_SR_UIF) == 0) {
  }
  tim->SR = 0;
}

OSAL_IRQ_HANDLER(STM32_TIM5_HANDLER) { serve_interrupt(&GPTD5); }
// TIM6's vector is the DAC's too.
OSAL_IRQ_HANDLER(STM32_TIM6_HANDLER) {
  // After a DAC underrun alone this finds no enabled TIM6 flag and calls nothing. It reads
  // GPTD6.tim, so gpt_lld_init must have run even if just the DAC is in use.
  serve_interrupt(&GPTD6);
  dac_lld_serve_interrupt();
}
OSAL_IRQ_HANDLER(STM32_TIM7_HANDLER) { serve_interrupt(&GPTD7); }
OSAL_IRQ_HANDLER(STM32_TIM1_BRK_TIM9_HANDLER) { serve_interrupt(&GPTD9); }
OSAL_IRQ_HANDLER(STM32_TIM1_TRG_COM_TIM11_HANDLER) { serve_interrupt(&GPTD11); }
OSAL_IRQ_HANDLER(STM32_TIM8_BRK_TIM12_HANDLER) { serve_interrupt(&GPTD12); }
OSAL_IRQ_HANDLER(STM32_TIM8_TRG_COM_TIM14_HANDLER) { serve_interrupt(&GPTD14); }
