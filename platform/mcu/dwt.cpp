/*
 * Derives a cycle count on demand from the virtual CPU's clock, with nothing ticking in between. A
 * read adds the cycles elapsed since the last register write to a stored base, provided both
 * enable bits are set. Each write first folds the elapsed cycles into that base, so changing an
 * enable never alters what was already counted.
 */
#include "dwt_model.h"
#include "model_support.h"

#include "cpu.h"

DWT_Type::DWT_Type(mcu::Dwt* d) : CTRL(d, mcu::Dwt::kCtrl), CYCCNT(d, mcu::Dwt::kCyccnt) {}

CoreDebug_Type::CoreDebug_Type(mcu::Dwt* d) : DEMCR(d, mcu::Dwt::kDemcr) {}

namespace mcu {

namespace {
std::uint64_t core_cycles() { return vm::ns_to_cycles(vm::cpu().now()); }
}  // namespace

Dwt& dwt() {
  static Dwt* instance = build_model([] { return new Dwt; });
  return *instance;
}

DWT_Type* dwt_regs() { return dwt().dwt(); }
CoreDebug_Type* core_debug_regs() { return dwt().core_debug(); }

Dwt::Dwt() : RegisterModel(Bus::kPpb), dwt_(this), core_debug_(this) {}

bool Dwt::counting() const { return (ctrl_ & DWT_CTRL_CYCCNTENA_Msk) && (demcr_ & CoreDebug_DEMCR_TRCENA_Msk); }

std::uint32_t Dwt::count() const {
  // The cast keeps the sum modulo 2^32: a base of 0xFFFFFFF0 plus 0x20 cycles reads 0x10.
  return counting() ? base_ + static_cast<std::uint32_t>(core_cycles() - since_) : base_;
}

std::uint32_t Dwt::read_reg(int id) {
  switch (id) {
    case kCtrl: return ctrl_;
    case kCyccnt: return count();
    default: return demcr_;
  }
}

void Dwt::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  // Freeze the count under the old enables, then apply the write.
  base_ = count();
  // Moves only after count() has used the old value.
  since_ = core_cycles();
  const std::uint32_t v = value & mask;
  switch (id) {
    case kCtrl: ctrl_ = (ctrl_ & ~mask) | v; break;
    case kCyccnt: base_ = (base_ & ~mask) | v; break;
    default: demcr_ = (demcr_ & ~mask) | v; break;
  }
}

}  // namespace mcu
