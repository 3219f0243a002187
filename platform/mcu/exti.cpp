/*
 * Turns pin edges and software requests into pending bits, and pending bits into interrupt lines
 * of the NVIC. Two register blocks, EXTI and SYSCFG, share this one model, because the port
 * selection in SYSCFG decides which pin changes count. A matching edge sets its pending bit, and
 * the NVIC lines are then recomputed from the pending and mask bits. An interrupt line stays
 * asserted until firmware clears the pending bit or masks it.
 */
#include "exti_model.h"

#include "bus_map.h"
#include "cpu.h"
#include "model_support.h"
#include "nvic_model.h"
#include "stm32_irq.h"

namespace {
// The four EXTICR registers take ids 8 to 11, so kCmpcr is 12; the default cases index exticr_ by
// id - kExticr0.
enum : int { kImr, kEmr, kRtsr, kFtsr, kSwier, kPr, kMemrmp, kPmc, kExticr0, kCmpcr = kExticr0 + 4 };

// The NVIC line each EXTI line raises.
constexpr int kIrqOf[EXTI_LINES] = {
    EXTI0_IRQn,     EXTI1_IRQn,     EXTI2_IRQn,     EXTI3_IRQn,     EXTI4_IRQn,     EXTI9_5_IRQn,
    EXTI9_5_IRQn,   EXTI9_5_IRQn,   EXTI9_5_IRQn,   EXTI9_5_IRQn,   EXTI15_10_IRQn, EXTI15_10_IRQn,
    EXTI15_10_IRQn, EXTI15_10_IRQn, EXTI15_10_IRQn, EXTI15_10_IRQn, PVD_IRQn,       RTC_Alarm_IRQn,
    OTG_FS_WKUP_IRQn, ETH_WKUP_IRQn, OTG_HS_WKUP_IRQn, TAMP_STAMP_IRQn, RTC_WKUP_IRQn,
};
}  // namespace

EXTI_TypeDef::EXTI_TypeDef(mcu::Exti* e)
    : IMR(e, kImr), EMR(e, kEmr), RTSR(e, kRtsr), FTSR(e, kFtsr), SWIER(e, kSwier), PR(e, kPr) {}

SYSCFG_TypeDef::SYSCFG_TypeDef(mcu::Exti* e)
    : MEMRMP(e, kMemrmp),
      PMC(e, kPmc),
      EXTICR{mcu::Reg32(e, kExticr0), mcu::Reg32(e, kExticr0 + 1), mcu::Reg32(e, kExticr0 + 2),
             mcu::Reg32(e, kExticr0 + 3)},
      CMPCR(e, kCmpcr) {}

namespace mcu {

Exti& exti() {
  static Exti* instance = build_model([] { return new Exti; });
  return *instance;
}

EXTI_TypeDef* exti_regs() { return exti().regs(); }
SYSCFG_TypeDef* syscfg_regs() { return exti().syscfg(); }

Exti::Exti() : RegisterModel(Bus::kApb), regs_(this), syscfg_(this) {
  bus_map(&regs_, sizeof regs_);
  bus_map(&syscfg_, sizeof syscfg_);
}

std::uint32_t Exti::read_reg(int id) {
  switch (id) {
    case kImr: return imr_;
    case kEmr: return emr_;
    case kRtsr: return rtsr_;
    case kFtsr: return ftsr_;
    case kSwier: return 0;
    case kPr: return pr_;
    case kMemrmp: return memrmp_;
    case kPmc: return pmc_;
    case kCmpcr: return cmpcr_;
    default: return exticr_[id - kExticr0];
  }
}

void Exti::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Bits outside the access mask keep their old value, so a byte write leaves the other bytes
  // alone.
  const auto merge = [&](std::uint32_t& reg, std::uint32_t valid) { reg = ((reg & ~mask) | v) & valid; };
  switch (id) {
    case kImr: merge(imr_, kLineMask); break;
    case kEmr: merge(emr_, kLineMask); break;
    case kRtsr: merge(rtsr_, kLineMask); break;
    case kFtsr: merge(ftsr_, kLineMask); break;
    // Nothing is stored: the request becomes pending at once, even for a masked line.
    case kSwier: raise(v & kLineMask); return;
    case kPr: pr_ &= ~v; break;  // write one to clear
    case kMemrmp:
      merge(memrmp_, 0x3u);
      if (memrmp_ != 0) log_.unimplemented(1, "memory remap 0x%X", memrmp_);
      return;
    case kPmc: merge(pmc_, 1u << 23); return;
    case kCmpcr:
      merge(cmpcr_, 1u);
      return;
    default: merge(exticr_[id - kExticr0], 0xFFFFu); return;
  }
  update_lines();
}

void Exti::pin_changed(int port, int pad, bool level) {
  // Four bits per pad, four pads per register: pad 6 reads bits 8 to 11 of exticr_[1].
  const std::uint32_t selected = (exticr_[pad / 4] >> (4 * (pad % 4))) & 0xFu;
  if (static_cast<int>(selected) != port) return;
  // The trigger signals get both edges, whatever the edge selection and mask registers hold.
  if (pad == 9 && line9_.connected()) line9_.edge(level, vm::cpu().now());
  if (pad == 11 && line11_.connected()) line11_.edge(level, vm::cpu().now());
  const std::uint32_t bit = 1u << pad;
  if ((level && (rtsr_ & bit)) || (!level && (ftsr_ & bit))) raise(bit);
}

void Exti::raise(std::uint32_t lines) {
  pr_ |= lines;
  update_lines();
}

void Exti::update_lines() {
  std::uint32_t asserted_irqs[3] = {0, 0, 0};
  const std::uint32_t on = pr_ & imr_;
  for (int line = 0; line < static_cast<int>(EXTI_LINES); ++line)
    if ((on >> line) & 1u) asserted_irqs[kIrqOf[line] / 32] |= 1u << (kIrqOf[line] % 32);
  for (int line = 0; line < static_cast<int>(EXTI_LINES); ++line) {
    const int irq = kIrqOf[line];
    nvic().set_line(irq, (asserted_irqs[irq / 32] >> (irq % 32)) & 1u);
  }
}

}  // namespace mcu
