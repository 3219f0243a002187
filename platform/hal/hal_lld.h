// The STM32F407 platform under the drivers: the clock tree, the clock
// enables of the peripherals, and the platform's start-up.
#pragma once

#include <cstdint>

#include "stm32_clock_tree.h"
#include "stm32_rcc.h"

#define PLATFORM_NAME "STM32F407 High Performance with DSP and FPU"

#define rccEnableAHB1(mask) (RCC->AHB1ENR |= (mask))
#define rccDisableAHB1(mask) (RCC->AHB1ENR &= ~(mask))
#define rccEnableAHB2(mask) (RCC->AHB2ENR |= (mask))
#define rccDisableAHB2(mask) (RCC->AHB2ENR &= ~(mask))
#define rccEnableAPB1(mask) (RCC->APB1ENR |= (mask))
#define rccDisableAPB1(mask) (RCC->APB1ENR &= ~(mask))
#define rccEnableAPB2(mask) (RCC->APB2ENR |= (mask))
#define rccDisableAPB2(mask) (RCC->APB2ENR &= ~(mask))

// Programs the clock tree: the crystal, the PLLs, flash wait states and the
// bus prescalers, then switches the system clock to the PLL. The board's
// early start-up calls it.
void stm32_clock_init(void);
// The crystal, a PLL or the clock switch did not come up: the core runs on
// the internal oscillator.
bool stm32_clock_failed(void);
// The platform's part of halInit: DMA streams shared by the drivers.
void hal_lld_init(void);
