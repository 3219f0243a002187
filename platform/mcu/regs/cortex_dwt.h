// The Cortex-M4 data watchpoint unit's cycle counter (DWT CYCCNT) and the
// debug monitor control that powers it (CoreDebug DEMCR TRCENA). The
// counter runs at the core clock while both enables are set.
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Dwt;
}

struct DWT_Type {
  explicit DWT_Type(mcu::Dwt* d);
  mcu::Reg32 CTRL;
  mcu::Reg32 CYCCNT;
};

struct CoreDebug_Type {
  explicit CoreDebug_Type(mcu::Dwt* d);
  mcu::Reg32 DEMCR;
};
#else
#include "chip/cortex_dwt.h"
#endif

#define DWT_CTRL_CYCCNTENA_Msk (1U << 0)
#define CoreDebug_DEMCR_TRCENA_Msk (1U << 24)

#if !defined(TARLO2_TARGET)
namespace mcu {
DWT_Type* dwt_regs();
CoreDebug_Type* core_debug_regs();
}  // namespace mcu

#define DWT (mcu::dwt_regs())
#define CoreDebug (mcu::core_debug_regs())
#endif
