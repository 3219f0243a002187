// The core's system timer (ARMv7-M, B3.3), the kernel's tick.
#pragma once

#include <cstdint>

struct SysTick_Type {
  volatile uint32_t CTRL;
  volatile uint32_t LOAD;
  volatile uint32_t VAL;
  volatile uint32_t CALIB;
};
#define SysTick ((SysTick_Type*)0xE000E010UL)
#define SysTick_CTRL_ENABLE_Msk (1UL << 0)
#define SysTick_CTRL_TICKINT_Msk (1UL << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1UL << 2)
