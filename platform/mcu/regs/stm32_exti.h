// The external interrupt controller (EXTI lines 0 to 22) and the system
// configuration controller's port selection of lines 0 to 15 (RM0090,
// "Interrupts and events", "System configuration controller").
#pragma once

#include <array>
#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Exti;
}

struct EXTI_TypeDef {
  explicit EXTI_TypeDef(mcu::Exti* e);
  mcu::Reg32 IMR;
  mcu::Reg32 EMR;
  mcu::Reg32 RTSR;
  mcu::Reg32 FTSR;
  mcu::Reg32 SWIER;
  mcu::Reg32 PR;
};

struct SYSCFG_TypeDef {
  explicit SYSCFG_TypeDef(mcu::Exti* e);
  mcu::Reg32 MEMRMP;
  mcu::Reg32 PMC;
  std::array<mcu::Reg32, 4> EXTICR;
  mcu::Reg32 CMPCR;
};
#else
#include "chip/stm32_exti.h"
#endif

#define EXTI_LINES 23U

#if !defined(TARLO2_TARGET)
namespace mcu {
EXTI_TypeDef* exti_regs();
SYSCFG_TypeDef* syscfg_regs();
}  // namespace mcu

#define EXTI (mcu::exti_regs())
#define SYSCFG (mcu::syscfg_regs())
#endif
