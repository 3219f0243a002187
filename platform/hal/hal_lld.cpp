#include "hal_lld.h"

#include "stm32_dma_streams.h"
#include "stm32_flash.h"

namespace {

// Polls an oscillator or the clock switch for a bounded time (well over the
// crystal's start-up of a few milliseconds at the reset clock).
constexpr uint32_t kClockStartPolls = 1000000U;
bool clock_failed = false;

bool wait_for(mcu::Reg32& reg, uint32_t mask, uint32_t value) {
  for (uint32_t n = kClockStartPolls; (reg & mask) != value;) {
    if (--n == 0) return false;
  }
  return true;
}

}  // namespace

// A crystal or PLL that does not start leaves the core on the internal
// 16 MHz oscillator, as after reset, rather than hanging before the kernel
// can report anything; stm32_clock_failed() then says so.
void stm32_clock_init(void) {
  RCC->CR |= RCC_CR_HSEON;
  if (!wait_for(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY)) {
    clock_failed = true;
  } else {
    RCC->PLLCFGR = STM32_PLLM_VALUE << RCC_PLLCFGR_PLLM_Pos | STM32_PLLN_VALUE << RCC_PLLCFGR_PLLN_Pos |
                   ((STM32_PLLP_VALUE / 2U) - 1U) << RCC_PLLCFGR_PLLP_Pos | RCC_PLLCFGR_PLLSRC_HSE |
                   STM32_PLLQ_VALUE << RCC_PLLCFGR_PLLQ_Pos;
    RCC->CR |= RCC_CR_PLLON;
    clock_failed = !wait_for(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY);
  }
  if (!clock_failed) {
    RCC->PLLI2SCFGR = STM32_PLLI2SN_VALUE << RCC_PLLI2SCFGR_PLLI2SN_Pos | STM32_PLLI2SR_VALUE << RCC_PLLI2SCFGR_PLLI2SR_Pos;
    RCC->CR |= RCC_CR_PLLI2SON;
    clock_failed = !wait_for(RCC->CR, RCC_CR_PLLI2SRDY, RCC_CR_PLLI2SRDY);
  }
  if (!clock_failed) {
    FLASH->ACR = FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN | STM32_FLASH_LATENCY;
    RCC->CFGR = RCC_CFGR_HPRE_DIV1 | RCC_CFGR_PPRE1_DIV4 | RCC_CFGR_PPRE2_DIV2 | RCC_CFGR_SW_PLL;
    clock_failed = !wait_for(RCC->CFGR, RCC_CFGR_SWS, RCC_CFGR_SWS_PLL);
  }
  rccEnableAPB2(RCC_APB2ENR_SYSCFGEN);
}

bool stm32_clock_failed(void) { return clock_failed; }

void hal_lld_init(void) { dmaInit(); }
