// The Cortex-M4's memory protection unit and the system control block's
// fault registers as a model: what the unit allows an access of the core,
// and the status the core records before it takes the fault.
#pragma once

#include <array>
#include <cstdint>

#include "cortex_mpu.h"
#include "register.h"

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

