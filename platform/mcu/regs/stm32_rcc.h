// Reset and clock control (RM0090, "Reset and clock control for
// STM32F42xxx and STM32F43xxx" / F405-F407): the oscillators and PLLs,
// the clock configuration, and the peripheral reset and clock enable
// registers.
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Rcc;
}

// Each register is an mcu::Reg32 object built from the model given to the constructor, not a plain
// word of memory. The chip's reserved words have no members here, so reach a register by its name
// and never by a hardware offset.
struct RCC_TypeDef {
  explicit RCC_TypeDef(mcu::Rcc* r);
  mcu::Reg32 CR;
  mcu::Reg32 PLLCFGR;
  mcu::Reg32 CFGR;
  mcu::Reg32 CIR;
  mcu::Reg32 AHB1RSTR;
  mcu::Reg32 AHB2RSTR;
  mcu::Reg32 AHB3RSTR;
  mcu::Reg32 APB1RSTR;
  mcu::Reg32 APB2RSTR;
  mcu::Reg32 AHB1ENR;
  mcu::Reg32 AHB2ENR;
  mcu::Reg32 AHB3ENR;
  mcu::Reg32 APB1ENR;
  mcu::Reg32 APB2ENR;
  mcu::Reg32 AHB1LPENR;
  mcu::Reg32 AHB2LPENR;
  mcu::Reg32 AHB3LPENR;
  mcu::Reg32 APB1LPENR;
  mcu::Reg32 APB2LPENR;
  mcu::Reg32 BDCR;
  mcu::Reg32 CSR;
  mcu::Reg32 SSCGR;
  mcu::Reg32 PLLI2SCFGR;
};
#else
#include "chip/stm32_rcc.h"
#endif

// An oscillator or PLL takes time to start, so code sets its ON bit and then waits for its RDY bit
// before using the clock. The ready flag sits one bit above its switch: HSEON is bit 16 and HSERDY
// bit 17.
#define RCC_CR_HSION (1U << 0)
#define RCC_CR_HSIRDY (1U << 1)
#define RCC_CR_HSEON (1U << 16)
#define RCC_CR_HSERDY (1U << 17)
#define RCC_CR_HSEBYP (1U << 18)
#define RCC_CR_CSSON (1U << 19)
#define RCC_CR_PLLON (1U << 24)
#define RCC_CR_PLLRDY (1U << 25)
#define RCC_CR_PLLI2SON (1U << 26)
#define RCC_CR_PLLI2SRDY (1U << 27)

// The _Pos names are shift counts, not masks: a PLLN of 336 goes in as 336 << 6 = 0x5400.
#define RCC_PLLCFGR_PLLM_Pos 0U
#define RCC_PLLCFGR_PLLN_Pos 6U
// PLLP takes a code rather than the divisor: 0, 1, 2 and 3 divide by 2, 4, 6 and 8.
#define RCC_PLLCFGR_PLLP_Pos 16U
#define RCC_PLLCFGR_PLLSRC_HSE (1U << 22)
#define RCC_PLLCFGR_PLLQ_Pos 24U
#define RCC_PLLI2SCFGR_PLLI2SN_Pos 6U
#define RCC_PLLI2SCFGR_PLLI2SR_Pos 28U

#define RCC_CSR_LSION (1U << 0)
#define RCC_CSR_LSIRDY (1U << 1)
// Setting this bit clears the reset flags above it, so the reset cause has to be read first.
#define RCC_CSR_RMVF (1U << 24)
#define RCC_CSR_BORRSTF (1U << 25)
#define RCC_CSR_PINRSTF (1U << 26)
#define RCC_CSR_PORRSTF (1U << 27)
// Bits 25 to 31, the three flags above among them; RMVF at bit 24 stays outside.
#define RCC_CSR_RESET_FLAGS 0xFE000000U

// SW asks for a system clock source and SWS, two bits higher, reports the one in use. A switch is
// complete once SWS shows the same code: SW_PLL is 2 << 0, SWS_PLL is 2 << 2.
#define RCC_CFGR_SW (3U << 0)
#define RCC_CFGR_SW_HSI (0U << 0)
#define RCC_CFGR_SW_PLL (2U << 0)
#define RCC_CFGR_SWS (3U << 2)
#define RCC_CFGR_SWS_HSI (0U << 2)
#define RCC_CFGR_SWS_PLL (2U << 2)
#define RCC_CFGR_HPRE_Pos 4U
#define RCC_CFGR_PPRE1_Pos 10U
#define RCC_CFGR_PPRE2_Pos 13U
#define RCC_CFGR_HPRE_DIV1 (0U << 4)
// The APB prescaler fields hold codes: below 4 there is no division, and 4, 5, 6 and 7 divide by
// 2, 4, 8 and 16.
#define RCC_CFGR_PPRE1_DIV4 (5U << 10)
#define RCC_CFGR_PPRE2_DIV2 (4U << 13)

// A peripheral's enable bit must be set before its registers are used.
#define RCC_AHB1ENR_GPIOAEN (1U << 0)
#define RCC_AHB1ENR_DMA1EN (1U << 21)
#define RCC_AHB1ENR_DMA2EN (1U << 22)
#define RCC_AHB2ENR_DCMIEN (1U << 0)
#define RCC_AHB2ENR_OTGFSEN (1U << 7)
#define RCC_APB1ENR_TIM2EN (1U << 0)
#define RCC_APB1ENR_TIM3EN (1U << 1)
#define RCC_APB1ENR_TIM4EN (1U << 2)
#define RCC_APB1ENR_TIM5EN (1U << 3)
#define RCC_APB1ENR_TIM6EN (1U << 4)
#define RCC_APB1ENR_TIM7EN (1U << 5)
#define RCC_APB1ENR_TIM12EN (1U << 6)
#define RCC_APB1ENR_TIM13EN (1U << 7)
#define RCC_APB1ENR_TIM14EN (1U << 8)
#define RCC_APB1ENR_SPI2EN (1U << 14)
#define RCC_APB1ENR_SPI3EN (1U << 15)
#define RCC_APB1ENR_USART2EN (1U << 17)
#define RCC_APB1ENR_USART3EN (1U << 18)
#define RCC_APB1ENR_UART4EN (1U << 19)
#define RCC_APB1ENR_UART5EN (1U << 20)
#define RCC_APB1ENR_I2C1EN (1U << 21)
#define RCC_APB1ENR_I2C2EN (1U << 22)
#define RCC_APB1ENR_I2C3EN (1U << 23)
#define RCC_APB1ENR_CAN1EN (1U << 25)
#define RCC_APB1ENR_PWREN (1U << 28)
#define RCC_APB1ENR_DACEN (1U << 29)
#define RCC_APB2ENR_TIM1EN (1U << 0)
#define RCC_APB2ENR_TIM8EN (1U << 1)
#define RCC_APB2ENR_USART1EN (1U << 4)
#define RCC_APB2ENR_USART6EN (1U << 5)
#define RCC_APB2ENR_ADC1EN (1U << 8)
#define RCC_APB2ENR_ADC2EN (1U << 9)
#define RCC_APB2ENR_ADC3EN (1U << 10)
#define RCC_APB2ENR_SDIOEN (1U << 11)
#define RCC_APB2ENR_SPI1EN (1U << 12)
#define RCC_APB2ENR_SYSCFGEN (1U << 14)
// The reset bit has the same position as TIM9EN below but belongs to APB2RSTR; the compiler can't
// tell the two apart.
#define RCC_APB2RSTR_TIM9RST (1U << 16)
#define RCC_APB2ENR_TIM9EN (1U << 16)
#define RCC_APB2ENR_TIM10EN (1U << 17)
#define RCC_APB2ENR_TIM11EN (1U << 18)

#if !defined(TARLO2_TARGET)
namespace mcu {
RCC_TypeDef* rcc_regs();
}
// This expands to a call, so RCC->CR is written as on the chip, but RCC is no constant expression.
#define RCC (mcu::rcc_regs())
#endif
