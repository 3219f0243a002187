/*
 * Holds the protection unit's region table and the fault registers, and judges accesses of the
 * core against them. The register objects carry an id and their model, so firmware accesses end in
 * read_reg and write_reg, where values are masked before they are stored. check reads that state
 * without changing it, with region_for picking the region that decides. A refusal shows in the
 * fault registers only once record_fault is called for it.
 */
#include "model_support.h"
#include "mpu_model.h"

MPU_Type::MPU_Type(mcu::Mpu* m)
    : TYPE(m, mcu::Mpu::kType),
      CTRL(m, mcu::Mpu::kCtrl),
      RNR(m, mcu::Mpu::kRnr),
      RBAR(m, mcu::Mpu::kRbar),
      RASR(m, mcu::Mpu::kRasr) {}

SCB_Type::SCB_Type(mcu::Mpu* m)
    : SHCSR(m, mcu::Mpu::kShcsr), CFSR(m, mcu::Mpu::kCfsr), HFSR(m, mcu::Mpu::kHfsr), MMFAR(m, mcu::Mpu::kMmfar) {}

namespace mcu {

namespace {

// RASR fields the unit keeps; the rest read as zero.
constexpr std::uint32_t kRasrMask = MPU_RASR_XN_Msk | MPU_RASR_AP_Msk | (7UL << MPU_RASR_TEX_Pos) |
                                    MPU_RASR_S_Msk | MPU_RASR_C_Msk | MPU_RASR_B_Msk | MPU_RASR_SRD_Msk |
                                    MPU_RASR_SIZE_Msk | MPU_RASR_ENABLE_Msk;
constexpr std::uint32_t kCtrlMask = MPU_CTRL_ENABLE_Msk | MPU_CTRL_HFNMIENA_Msk | MPU_CTRL_PRIVDEFENA_Msk;
constexpr std::uint32_t kShcsrMask = SCB_SHCSR_MEMFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk |
                                     SCB_SHCSR_USGFAULTENA_Msk;

// Regions of the default memory map a privileged fetch may not execute
// from: peripherals, external devices and the system area.
bool default_map_xn(std::uint32_t address) {
  // The hole in the range is external RAM: 0x60000000 to 0x9FFFFFFF stays executable, while
  // 0x40000000 to 0x5FFFFFFF and everything from 0xA0000000 up does not.
  return address >= 0x40000000U && !(address >= 0x60000000U && address < 0xA0000000U);
}

}  // namespace

Mpu& mpu() {
  static Mpu* instance = build_model([] { return new Mpu; });
  return *instance;
}

MPU_Type* mpu_regs() { return mpu().mpu(); }
SCB_Type* scb_regs() { return mpu().scb(); }

Mpu::Mpu() : RegisterModel(Bus::kPpb), mpu_(this), scb_(this) {}

std::uint32_t Mpu::read_reg(int id) {
  switch (id) {
    case kType: return static_cast<std::uint32_t>(kRegions) << MPU_TYPE_DREGION_Pos;
    case kCtrl: return ctrl_;
    case kRnr: return rnr_;
    case kRbar: return regions_[rnr_ % kRegions].rbar | (rnr_ & MPU_RBAR_REGION_Msk);
    case kRasr: return regions_[rnr_ % kRegions].rasr;
    case kShcsr: return shcsr_;
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    default: return mmfar_;
  }
}

void Mpu::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  // Bits outside the mask keep their old value, so a byte or halfword write leaves the rest of the
  // register alone.
  const auto merge = [&](std::uint32_t old) { return (old & ~mask) | (value & mask); };
  switch (id) {
    case kType: break;  // read-only
    case kCtrl: ctrl_ = merge(ctrl_) & kCtrlMask; break;
    case kRnr: rnr_ = merge(rnr_) & (kRegions - 1); break;
    case kRbar: {
      // The old value read back never has VALID set, so VALID here comes from this write. Writing
      // 0x20000013 (VALID, region 3) sets rnr_ to 3 and stores base 0x20000000 in region 3.
      const std::uint32_t v = merge(read_reg(kRbar));
      // With VALID set the write also selects the region it names.
      if ((v & MPU_RBAR_VALID_Msk) != 0) rnr_ = v & MPU_RBAR_REGION_Msk & (kRegions - 1);
      regions_[rnr_].rbar = v & MPU_RBAR_ADDR_Msk;
      break;
    }
    case kRasr: regions_[rnr_].rasr = merge(regions_[rnr_].rasr) & kRasrMask; break;
    case kShcsr: shcsr_ = merge(shcsr_) & kShcsrMask; break;
    case kCfsr: cfsr_ &= ~(value & mask); break;  // write one to clear
    case kHfsr: hfsr_ &= ~(value & mask); break;
    default: mmfar_ = merge(mmfar_); break;
  }
}

int Mpu::region_for(std::uint32_t address) const {
  // Counting down makes the highest-numbered match win where regions overlap.
  for (int r = kRegions - 1; r >= 0; --r) {
    const Region& g = regions_[static_cast<std::size_t>(r)];
    if ((g.rasr & MPU_RASR_ENABLE_Msk) == 0) continue;
    const std::uint32_t size_field = (g.rasr & MPU_RASR_SIZE_Msk) >> MPU_RASR_SIZE_Pos;
    if (size_field < 4) continue;  // under 32 bytes: unpredictable, never matches here
    // Size field 4 gives 32 bytes and 31 gives 4 GiB, which needs the 64-bit type.
    const std::uint64_t size = std::uint64_t{1} << (size_field + 1);
    // The base is rounded down to a multiple of the size: 0x20001000 with an 8 KiB region starts
    // at 0x20000000.
    const std::uint64_t base = g.rbar & ~(size - 1);
    if (address < base || address - base >= size) continue;
    // Regions of 256 bytes and more have eight subregions that can be cut out.
    if (size >= 256) {
      // In a 1024-byte region each subregion has 128 bytes, so offset 300 is in subregion 2. If
      // its SRD bit is set the search goes on, and a lower-numbered region may still match.
      const unsigned sub = static_cast<unsigned>((address - base) / (size / 8));
      if (((g.rasr >> MPU_RASR_SRD_Pos) >> sub) & 1U) continue;
    }
    return r;
  }
  return -1;
}

Mpu::Verdict Mpu::check(std::uint32_t address, Access access) const {
  bool allowed = true;
  if ((ctrl_ & MPU_CTRL_ENABLE_Msk) != 0) {
    const int r = region_for(address);
    if (r < 0) {
      // Outside every region only the background map can allow the access, and a fetch must also
      // pass the default map's execute rule.
      allowed = (ctrl_ & MPU_CTRL_PRIVDEFENA_Msk) != 0 && !(access == Access::kExecute && default_map_xn(address));
    } else {
      const std::uint32_t rasr = regions_[static_cast<std::size_t>(r)].rasr;
      const std::uint32_t ap = (rasr & MPU_RASR_AP_Msk) >> MPU_RASR_AP_Pos;
      // Privileged rights by AP: 0 none, 1-3 read-write, 5-6 read-only.
      const bool can_read = ap != 0 && ap != 4 && ap != 7;
      const bool can_write = ap >= 1 && ap <= 3;
      switch (access) {
        case Access::kRead: allowed = can_read; break;
        case Access::kWrite: allowed = can_write; break;
        case Access::kExecute: allowed = can_read && (rasr & MPU_RASR_XN_Msk) == 0; break;
      }
    }
  } else if (access == Access::kExecute && default_map_xn(address)) {
    allowed = false;
  }
  if (allowed) return Verdict::kAllowed;
  // The verdict only names the fault; the registers change in record_fault.
  return (shcsr_ & SCB_SHCSR_MEMFAULTENA_Msk) != 0 ? Verdict::kMemManage : Verdict::kHardFault;
}

void Mpu::record_fault(std::uint32_t address, Access access) {
  if (access == Access::kExecute) {
    // An instruction access leaves the address register as it was.
    cfsr_ |= SCB_CFSR_IACCVIOL_Msk;
  } else {
    cfsr_ |= SCB_CFSR_DACCVIOL_Msk | SCB_CFSR_MMARVALID_Msk;
    mmfar_ = address;
  }
  // A disabled memory management fault escalates, matching the kHardFault verdict of check for the
  // same access.
  if ((shcsr_ & SCB_SHCSR_MEMFAULTENA_Msk) == 0) hfsr_ |= SCB_HFSR_FORCED_Msk;
}

}  // namespace mcu
