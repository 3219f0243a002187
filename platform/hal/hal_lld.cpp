#include "hal_lld.h"

#include "stm32_dma_streams.h"
#include "stm32_flash.h"

namespace {

// Polls of an oscillator or the clock switch: well over the crystal's
// start-up of a few milliseconds at the reset clock.
constexpr uint32_t kClockStartPolls = 1000000U;
bool clock_failed = false;

}  // namespace

// A crystal or PLL that does not start leaves the core on the internal
// 16 MHz oscillator, as after reset, rather than hanging before the kernel
// can report anything; stm32_clock_failed() then says so. Each wait tests
// its flag and its count in one condition (`&`, not `&&`): a poll is one
// basic block, as in an unbounded wait.
void stm32_clock_init(void) {
  uint32_t n = kClockStartPolls;
  RCC->CR |= RCC_CR_HSEON;
  while (((RCC->CR & RCC_CR_HSERDY) == 0) & (--n != 0)) {
  }
  uint32_t ok = n != 0;
  RCC->PLLCFGR = STM32_PLLM_VALUE << RCC_PLLCFGR_PLLM_Pos | STM32_PLLN_VALUE << RCC_PLLCFGR_PLLN_Pos |
                 ((STM32_PLLP_VALUE / 2U) - 1U) << RCC_PLLCFGR_PLLP_Pos | RCC_PLLCFGR_PLLSRC_HSE |
                 STM32_PLLQ_VALUE << RCC_PLLCFGR_PLLQ_Pos;
  RCC->CR |= RCC_CR_PLLON;
  n = kClockStartPolls;
  while (((RCC->CR & RCC_CR_PLLRDY) == 0) & (--n != 0)) {
  }
  ok &= n != 0;
  RCC->PLLI2SCFGR = STM32_PLLI2SN_VALUE << RCC_PLLI2SCFGR_PLLI2SN_Pos | STM32_PLLI2SR_VALUE << RCC_PLLI2SCFGR_PLLI2SR_Pos;
  RCC->CR |= RCC_CR_PLLI2SON;
  n = kClockStartPolls;
  while (((RCC->CR & RCC_CR_PLLI2SRDY) == 0) & (--n != 0)) {
  }
  ok &= n != 0;
  FLASH->ACR = FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN | STM32_FLASH_LATENCY;
  // RCC_CFGR_SW_HSI and RCC_CFGR_SWS_HSI are 0.
  const uint32_t sw = RCC_CFGR_SW_PLL * ok;
  const uint32_t sws = RCC_CFGR_SWS_PLL * ok;
  RCC->CFGR = RCC_CFGR_HPRE_DIV1 | RCC_CFGR_PPRE1_DIV4 | RCC_CFGR_PPRE2_DIV2 | sw;
  n = kClockStartPolls;
  while (((RCC->CFGR & RCC_CFGR_SWS) != sws) & (--n != 0)) {
  }
  clock_failed = (ok & (n != 0)) == 0;
  rccEnableAPB2(RCC_APB2ENR_SYSCFGEN);
}

bool stm32_clock_failed(void) { return clock_failed; }

void hal_lld_init(void) { dmaInit(); }
