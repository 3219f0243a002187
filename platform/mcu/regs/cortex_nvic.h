// The Cortex-M4's nested vectored interrupt controller (ARMv7-M ARM, B3.4):
// set-enable, clear-enable, set-pending, clear-pending and active bit
// registers, one byte of priority per line (the STM32 implements its top
// four bits), and the software trigger register.
#pragma once

#include <array>
#include <cstdint>

#include "register.h"
#include "stm32_irq.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Nvic;
}

struct NVIC_Type {
  explicit NVIC_Type(mcu::Nvic* n);
  std::array<mcu::Reg32, 8> ISER;
  std::array<mcu::Reg32, 8> ICER;
  std::array<mcu::Reg32, 8> ISPR;
  std::array<mcu::Reg32, 8> ICPR;
  std::array<mcu::Reg32, 8> IABR;
  std::array<mcu::Reg8, 240> IP;
  mcu::Reg32 STIR;
};
#else
#include "chip/cortex_nvic.h"
#endif

// Priority bits the chip implements, and the level of the kernel's lock:
// lines of priority 1 (the most urgent the kernel serves) to 15 are held
// off while the kernel is locked.
#define __NVIC_PRIO_BITS 4U
#define CORTEX_MAX_KERNEL_PRIORITY 1U
#define NVIC_PRIORITY_MASK(prio) ((uint8_t)((prio) << (8U - __NVIC_PRIO_BITS)))

#if !defined(TARLO2_TARGET)
namespace mcu {
NVIC_Type* nvic_regs();
}
#define NVIC (mcu::nvic_regs())
#endif
