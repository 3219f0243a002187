#include "hal_pal.h"

#include "board.h"
#include "cpu.h"

namespace {
}  // namespace

int mcu_gpio_index(ioportid_t port) {
  for (int i = 0; i < vm::kGpioPorts; ++i)
    if (mcu::gpio(i).regs() == port) return i;
  return 0;
}

ioportmask_t palReadPort(ioportid_t port) {
  return port->IDR;
}

ioportmask_t palReadLatch(ioportid_t port) {
  return port->ODR;
}

void palWritePort(ioportid_t port, ioportmask_t bits) {
  port->ODR = bits & PAL_WHOLE_PORT;
}

void palSetPort(ioportid_t port, ioportmask_t bits) {
  port->BSRR.H.set = static_cast<uint16_t>(bits);
}

void palClearPort(ioportid_t port, ioportmask_t bits) {
  port->BSRR.H.clear = static_cast<uint16_t>(bits);
}

void palTogglePort(ioportid_t port, ioportmask_t bits) {
  port->ODR ^= bits & PAL_WHOLE_PORT;
}

uint32_t palReadPad(ioportid_t port, uint32_t pad) {
  return (static_cast<uint32_t>(port->IDR) >> pad) & 1U;
}

void palWritePad(ioportid_t port, uint32_t pad, uint32_t bit) {
  if (bit & 1U) port->BSRR.H.set = static_cast<uint16_t>(1U << pad);
  else port->BSRR.H.clear = static_cast<uint16_t>(1U << pad);
}

void palSetPad(ioportid_t port, uint32_t pad) {
  port->BSRR.H.set = static_cast<uint16_t>(1U << pad);
}

void palClearPad(ioportid_t port, uint32_t pad) {
  port->BSRR.H.clear = static_cast<uint16_t>(1U << pad);
}

void palTogglePad(ioportid_t port, uint32_t pad) {
  port->ODR ^= 1U << pad;
}

void palSetGroupMode(ioportid_t port, ioportmask_t mask, uint32_t offset, iomode_t mode) {
  mask <<= offset;
  const uint32_t moder = mode & PAL_STM32_MODE_MASK;
  const uint32_t otyper = (mode & PAL_STM32_OTYPE_MASK) >> 2;
  const uint32_t ospeedr = (mode & PAL_STM32_OSPEED_MASK) >> 3;
  const uint32_t pupdr = (mode & PAL_STM32_PUPDR_MASK) >> 5;
  const uint32_t altr = (mode & PAL_STM32_ALTERNATE_MASK) >> 7;
  for (uint32_t pad = 0; pad < PAL_IOPORTS_WIDTH; ++pad) {
    if ((mask & (1U << pad)) == 0) continue;
    const uint32_t m2 = 3U << (pad * 2);
    // The alternate function is chosen before the mode switches to it.
    if (pad < 8) port->AFRL = (port->AFRL & ~(15U << (pad * 4))) | (altr << (pad * 4));
    else port->AFRH = (port->AFRH & ~(15U << ((pad - 8) * 4))) | (altr << ((pad - 8) * 4));
    port->OTYPER = (port->OTYPER & ~(1U << pad)) | (otyper << pad);
    port->OSPEEDR = (port->OSPEEDR & ~m2) | (ospeedr << (pad * 2));
    port->PUPDR = (port->PUPDR & ~m2) | (pupdr << (pad * 2));
    port->MODER = (port->MODER & ~m2) | (moder << (pad * 2));
  }
}

void palSetPadMode(ioportid_t port, uint32_t pad, iomode_t mode) { palSetGroupMode(port, 1U, pad, mode); }
