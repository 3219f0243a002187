// PAL: ports, pads and lines over the GPIO registers. Set and clear go
// through the atomic bit set/reset register; toggle is a read-modify-write
// of the output data register, as on the STM32.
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

// Lines pack a port and a pad; ports are identified by their index here.
#define PAL_LINE(port, pad) ((ioline_t)((uint32_t)(mcu_gpio_index(port) << 4) | (uint32_t)(pad)))
#define PAL_PORT(line) (mcu::gpio((int)((line) >> 4)).regs())
#define PAL_PAD(line) ((uint32_t)((line) & 0xFU))
#define PAL_NOLINE 0xFFFFFFFFU

int mcu_gpio_index(ioportid_t port);

ioportmask_t palReadPort(ioportid_t port);
ioportmask_t palReadLatch(ioportid_t port);
void palWritePort(ioportid_t port, ioportmask_t bits);
void palSetPort(ioportid_t port, ioportmask_t bits);
void palClearPort(ioportid_t port, ioportmask_t bits);
void palTogglePort(ioportid_t port, ioportmask_t bits);
uint32_t palReadPad(ioportid_t port, uint32_t pad);
void palWritePad(ioportid_t port, uint32_t pad, uint32_t bit);
void palSetPad(ioportid_t port, uint32_t pad);
void palClearPad(ioportid_t port, uint32_t pad);
void palTogglePad(ioportid_t port, uint32_t pad);
void palSetGroupMode(ioportid_t port, ioportmask_t mask, uint32_t offset, iomode_t mode);
void palSetPadMode(ioportid_t port, uint32_t pad, iomode_t mode);

#define palReadLine(line) palReadPad(PAL_PORT(line), PAL_PAD(line))
#define palWriteLine(line, bit) palWritePad(PAL_PORT(line), PAL_PAD(line), bit)
#define palSetLine(line) palSetPad(PAL_PORT(line), PAL_PAD(line))
#define palClearLine(line) palClearPad(PAL_PORT(line), PAL_PAD(line))
#define palToggleLine(line) palTogglePad(PAL_PORT(line), PAL_PAD(line))
#define palSetLineMode(line, mode) palSetPadMode(PAL_PORT(line), PAL_PAD(line), mode)
