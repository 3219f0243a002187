// The Cortex-M4's memory protection unit and the fault registers of its
// system control block (ARMv7-M ARM B3.2, B3.5): eight regions of base,
// size, access permission and execute-never, the background map for
// privileged code, the memory-management fault's enable, status and
// address. The unit decides what an access by the core may do; the fault
// logic of the virtual CPU asks it when a real access of the host faults.
#pragma once

#include <array>
#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Mpu;
}

struct MPU_Type {
  explicit MPU_Type(mcu::Mpu* m);
  mcu::Reg32 TYPE;
  mcu::Reg32 CTRL;
  mcu::Reg32 RNR;
  mcu::Reg32 RBAR;
  mcu::Reg32 RASR;
};

struct SCB_Type {
  explicit SCB_Type(mcu::Mpu* m);
  mcu::Reg32 SHCSR;
  mcu::Reg32 CFSR;
  mcu::Reg32 HFSR;
  mcu::Reg32 MMFAR;
};
#else
#include "chip/cortex_mpu.h"
#endif

#define MPU_TYPE_DREGION_Pos 8U
#define MPU_CTRL_ENABLE_Msk (1UL << 0)
#define MPU_CTRL_HFNMIENA_Msk (1UL << 1)
#define MPU_CTRL_PRIVDEFENA_Msk (1UL << 2)
#define MPU_RNR_REGION_Msk 0xFFUL
#define MPU_RBAR_ADDR_Msk 0xFFFFFFE0UL
#define MPU_RBAR_VALID_Msk (1UL << 4)
#define MPU_RBAR_REGION_Msk 0xFUL
#define MPU_RASR_XN_Pos 28U
#define MPU_RASR_XN_Msk (1UL << MPU_RASR_XN_Pos)
#define MPU_RASR_AP_Pos 24U
#define MPU_RASR_AP_Msk (7UL << MPU_RASR_AP_Pos)
#define MPU_RASR_TEX_Pos 19U
#define MPU_RASR_S_Msk (1UL << 18)
#define MPU_RASR_C_Msk (1UL << 17)
#define MPU_RASR_B_Msk (1UL << 16)
#define MPU_RASR_SRD_Pos 8U
#define MPU_RASR_SRD_Msk (0xFFUL << MPU_RASR_SRD_Pos)
#define MPU_RASR_SIZE_Pos 1U
#define MPU_RASR_SIZE_Msk (0x1FUL << MPU_RASR_SIZE_Pos)
#define MPU_RASR_ENABLE_Msk (1UL << 0)

#define SCB_SHCSR_MEMFAULTENA_Msk (1UL << 16)
#define SCB_SHCSR_BUSFAULTENA_Msk (1UL << 17)
#define SCB_SHCSR_USGFAULTENA_Msk (1UL << 18)
// Memory-management fault status: the low byte of CFSR.
#define SCB_CFSR_MEMFAULTSR_Msk 0xFFUL
#define SCB_CFSR_IACCVIOL_Msk (1UL << 0)
#define SCB_CFSR_DACCVIOL_Msk (1UL << 1)
#define SCB_CFSR_MUNSTKERR_Msk (1UL << 3)
#define SCB_CFSR_MSTKERR_Msk (1UL << 4)
#define SCB_CFSR_MLSPERR_Msk (1UL << 5)
#define SCB_CFSR_MMARVALID_Msk (1UL << 7)
#define SCB_HFSR_FORCED_Msk (1UL << 30)

#if !defined(TARLO2_TARGET)
namespace mcu {
MPU_Type* mpu_regs();
SCB_Type* scb_regs();
}  // namespace mcu

#define MPU (mcu::mpu_regs())
#define SCB (mcu::scb_regs())
#endif
