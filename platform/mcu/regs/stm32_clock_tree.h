// The clock tree of the tarlo2 board's STM32F407 (RM0090, "Reset and clock
// control"): the 24 MHz crystal, the main PLL to the 168 MHz core clock and
// the 48 MHz USB clock, the I2S PLL to the 32 MHz I2S kernel clock, and the
// bus prescalers. The board's start-up programs these values; every driver
// and model takes its frequencies from here.
#pragma once

#define STM32_HSECLK 24000000U

#define STM32_PLLM_VALUE 24U
#define STM32_PLLN_VALUE 336U
#define STM32_PLLP_VALUE 2U
#define STM32_PLLQ_VALUE 7U
#define STM32_PLLI2SN_VALUE 192U
#define STM32_PLLI2SR_VALUE 6U

#define STM32_HPRE_VALUE 1U
#define STM32_PPRE1_VALUE 4U
#define STM32_PPRE2_VALUE 2U
// The ADC prescaler divides PCLK2 (ADC common CCR.ADCPRE).
#define STM32_ADCPRE_VALUE 4U

#define STM32_PLLVCO (STM32_HSECLK / STM32_PLLM_VALUE * STM32_PLLN_VALUE)
#define STM32_SYSCLK (STM32_PLLVCO / STM32_PLLP_VALUE)
#define STM32_PLL48CLK (STM32_PLLVCO / STM32_PLLQ_VALUE)
#define STM32_PLLI2SCLK (STM32_HSECLK / STM32_PLLM_VALUE * STM32_PLLI2SN_VALUE / STM32_PLLI2SR_VALUE)
#define STM32_HCLK (STM32_SYSCLK / STM32_HPRE_VALUE)
#define STM32_PCLK1 (STM32_HCLK / STM32_PPRE1_VALUE)
#define STM32_PCLK2 (STM32_HCLK / STM32_PPRE2_VALUE)
// Timers on a divided APB bus run at twice its clock.
#define STM32_TIMCLK1 (STM32_PPRE1_VALUE == 1U ? STM32_PCLK1 : 2U * STM32_PCLK1)
#define STM32_TIMCLK2 (STM32_PPRE2_VALUE == 1U ? STM32_PCLK2 : 2U * STM32_PCLK2)
#define STM32_ADCCLK (STM32_PCLK2 / STM32_ADCPRE_VALUE)
// Flash wait states for 168 MHz at 2.7-3.6 V.
#define STM32_FLASH_LATENCY 5U

static_assert(STM32_HSECLK / STM32_PLLM_VALUE >= 1000000U && STM32_HSECLK / STM32_PLLM_VALUE <= 2000000U,
              "PLL input out of range");
static_assert(STM32_PLLVCO >= 100000000U && STM32_PLLVCO <= 432000000U, "PLL VCO out of range");
static_assert(STM32_SYSCLK <= 168000000U && STM32_PCLK1 <= 42000000U && STM32_PCLK2 <= 84000000U,
              "bus clocks above the STM32F407's limits");
static_assert(STM32_PLL48CLK == 48000000U, "USB needs 48 MHz");
static_assert(STM32_ADCCLK <= 36000000U, "ADC clock above its limit");
