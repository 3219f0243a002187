// PAL on the STM32's GPIO ports: the mode encoding of the port's
// registers, ports and lines, and the start-up set-up of every port.
#pragma once

#include <cstdint>

#include "stm32_gpio.h"

typedef stm32_gpio_t* ioportid_t;
typedef uint32_t ioportmask_t;
typedef uint32_t iomode_t;
typedef uint32_t iopadid_t;
typedef uint32_t ioline_t;

#define PAL_IOPORTS_WIDTH 16U
#define PAL_WHOLE_PORT ((ioportmask_t)0xFFFFU)
#define PAL_LOW 0U
#define PAL_HIGH 1U

#define PAL_STM32_MODE_MASK (3U << 0U)
#define PAL_STM32_MODE_INPUT (0U << 0U)
#define PAL_STM32_MODE_OUTPUT (1U << 0U)
#define PAL_STM32_MODE_ALTERNATE (2U << 0U)
#define PAL_STM32_MODE_ANALOG (3U << 0U)
#define PAL_STM32_OTYPE_MASK (1U << 2U)
#define PAL_STM32_OTYPE_PUSHPULL (0U << 2U)
#define PAL_STM32_OTYPE_OPENDRAIN (1U << 2U)
#define PAL_STM32_OSPEED_MASK (3U << 3U)
#define PAL_STM32_OSPEED_LOWEST (0U << 3U)
#define PAL_STM32_OSPEED_MID1 (1U << 3U)
#define PAL_STM32_OSPEED_MID2 (2U << 3U)
#define PAL_STM32_OSPEED_HIGHEST (3U << 3U)
#define PAL_STM32_PUPDR_MASK (3U << 5U)
#define PAL_STM32_PUPDR_FLOATING (0U << 5U)
#define PAL_STM32_PUPDR_PULLUP (1U << 5U)
#define PAL_STM32_PUPDR_PULLDOWN (2U << 5U)
#define PAL_STM32_ALTERNATE_MASK (15U << 7U)
#define PAL_STM32_ALTERNATE(n) ((n) << 7U)

#define PAL_MODE_RESET PAL_STM32_MODE_INPUT
#define PAL_MODE_UNCONNECTED PAL_STM32_PUPDR_PULLUP
#define PAL_MODE_INPUT PAL_STM32_MODE_INPUT
#define PAL_MODE_INPUT_PULLUP (PAL_STM32_MODE_INPUT | PAL_STM32_PUPDR_PULLUP)
#define PAL_MODE_INPUT_PULLDOWN (PAL_STM32_MODE_INPUT | PAL_STM32_PUPDR_PULLDOWN)
#define PAL_MODE_INPUT_ANALOG PAL_STM32_MODE_ANALOG
#define PAL_MODE_OUTPUT_PUSHPULL (PAL_STM32_MODE_OUTPUT | PAL_STM32_OTYPE_PUSHPULL)
#define PAL_MODE_OUTPUT_OPENDRAIN (PAL_STM32_MODE_OUTPUT | PAL_STM32_OTYPE_OPENDRAIN)
#define PAL_MODE_ALTERNATE(n) (PAL_STM32_MODE_ALTERNATE | PAL_STM32_ALTERNATE(n))

#define PAL_PORT_BIT(n) ((ioportmask_t)(1U << (n)))
#define PAL_GROUP_MASK(width) ((ioportmask_t)(1U << (width)) - 1U)

// Lines pack a port's index and a pad.
#define PAL_LINE(port, pad) ((ioline_t)((uint32_t)(mcu::gpio_index(port) << 4) | (uint32_t)(pad)))
#define PAL_PORT(line) (mcu::gpio_regs((int)((line) >> 4)))
#define PAL_PAD(line) ((uint32_t)((line) & 0xFU))
#define PAL_NOLINE 0xFFFFFFFFU

// The initial set-up of one port: its registers' values at start-up.
typedef struct {
  uint32_t moder;
  uint32_t otyper;
  uint32_t ospeedr;
  uint32_t pupdr;
  uint32_t odr;
  uint32_t afrl;
  uint32_t afrh;
} stm32_gpio_setup_t;

// The board's initial set-up of every port, applied by palInit.
typedef struct {
  stm32_gpio_setup_t port[STM32_GPIO_PORTS];
} PALConfig;

// Clocks the ports and writes their registers, the mode last.
void _pal_lld_init(const PALConfig* config);

// Port operations on the registers.
#define pal_lld_readport(port) ((ioportmask_t)(port)->IDR)
#define pal_lld_readlatch(port) ((ioportmask_t)(port)->ODR)
#define pal_lld_writeport(port, bits) ((port)->ODR = (bits) & PAL_WHOLE_PORT)
#define pal_lld_setport(port, bits) ((port)->BSRR.H.set = (uint16_t)(bits))
#define pal_lld_clearport(port, bits) ((port)->BSRR.H.clear = (uint16_t)(bits))
#define pal_lld_toggleport(port, bits) ((port)->ODR ^= (bits) & PAL_WHOLE_PORT)
// The mode of the pads of `mask`, alternate function first.
void _pal_lld_setgroupmode(ioportid_t port, ioportmask_t mask, iomode_t mode);
