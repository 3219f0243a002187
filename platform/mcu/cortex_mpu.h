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

namespace mcu {

class Mpu final : public RegisterModel {
 public:
  enum Id { kType, kCtrl, kRnr, kRbar, kRasr, kShcsr, kCfsr, kHfsr, kMmfar };
  static constexpr int kRegions = 8;

  // What an access of the core gets.
  enum class Verdict {
    kAllowed,
    kMemManage,  // the unit refuses it and its fault is enabled
    kHardFault,  // refused with the fault disabled: it escalates
  };
  enum class Access { kRead, kWrite, kExecute };

  Mpu();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // Privileged access at a target address (the firmware runs privileged).
  Verdict check(std::uint32_t address, Access access) const;
  // Records a refused access as the core does before taking the fault:
  // status bits, and the address for a data access.
  void record_fault(std::uint32_t address, Access access);

  MPU_Type* mpu() { return &mpu_; }
  SCB_Type* scb() { return &scb_; }

 private:
  struct Region {
    std::uint32_t rbar = 0;  // base address bits only
    std::uint32_t rasr = 0;
  };
  // The highest-numbered enabled region holding `address`, or -1.
  int region_for(std::uint32_t address) const;

  std::uint32_t ctrl_ = 0;
  std::uint32_t rnr_ = 0;
  std::array<Region, kRegions> regions_{};
  std::uint32_t shcsr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t mmfar_ = 0;
  MPU_Type mpu_;
  SCB_Type scb_;
};

Mpu& mpu();

}  // namespace mcu

#define MPU (mcu::mpu().mpu())
#define SCB (mcu::mpu().scb())
