// The STM32F407's GPIO ports A to I (RM0090, "General-purpose I/Os"): mode,
// output type, speed, pull, input and output data, the atomic bit
// set/reset register, the lock register and the alternate functions.
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class GpioPort;
}

struct stm32_gpio_t {
  explicit stm32_gpio_t(mcu::GpioPort* port);
  mcu::Reg32 MODER;
  mcu::Reg32 OTYPER;
  mcu::Reg32 OSPEEDR;
  mcu::Reg32 PUPDR;
  mcu::Reg32 IDR;
  mcu::Reg32 ODR;
  struct {
    mcu::Reg32 W;
    struct {
      mcu::Reg16 set;
      mcu::Reg16 clear;
    } H;
  } BSRR;
  mcu::Reg32 LCKR;
  mcu::Reg32 AFRL;
  mcu::Reg32 AFRH;
};
#else
#include "chip/stm32_gpio.h"
#endif
typedef stm32_gpio_t GPIO_TypeDef;

// Two bits per pin in MODER, OSPEEDR and PUPDR, four in AFRL/AFRH.
#define GPIO_MODER_INPUT 0U
#define GPIO_MODER_OUTPUT 1U
#define GPIO_MODER_ALTERNATE 2U
#define GPIO_MODER_ANALOG 3U
#define GPIO_PUPDR_FLOATING 0U
#define GPIO_PUPDR_PULLUP 1U
#define GPIO_PUPDR_PULLDOWN 2U
#define GPIO_LCKR_LCKK (1U << 16)

#define STM32_GPIO_PORTS 9

#if !defined(TARLO2_TARGET)
namespace mcu {
stm32_gpio_t* gpio_regs(int port);
// The index (0 for GPIOA) of a port's register block.
int gpio_index(const stm32_gpio_t* port);
}  // namespace mcu

#define GPIOA (mcu::gpio_regs(0))
#define GPIOB (mcu::gpio_regs(1))
#define GPIOC (mcu::gpio_regs(2))
#define GPIOD (mcu::gpio_regs(3))
#define GPIOE (mcu::gpio_regs(4))
#define GPIOF (mcu::gpio_regs(5))
#define GPIOG (mcu::gpio_regs(6))
#define GPIOH (mcu::gpio_regs(7))
#define GPIOI (mcu::gpio_regs(8))
#endif
