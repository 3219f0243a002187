/*
 * Models the interrupt lines as registers whose reads and writes arrive through read_reg and
 * write_reg. A pin change passes the port selection and the edge masks before it reaches raise,
 * which a write to SWIER also calls. Pending bits then stay in pr_ until written with 1. After a
 * change to pending or mask bits, update_irq schedules or cancels the single event irq_, whose
 * callback fire runs the handler.
 */
#include "stm32_exti.h"

#include "cpu.h"

stm32_exti_t::stm32_exti_t(mcu::Exti* e)
    : IMR(e, mcu::Exti::kImr),
      EMR(e, mcu::Exti::kEmr),
      RTSR(e, mcu::Exti::kRtsr),
      FTSR(e, mcu::Exti::kFtsr),
      SWIER(e, mcu::Exti::kSwier),
      PR(e, mcu::Exti::kPr) {}

stm32_syscfg_t::stm32_syscfg_t(mcu::Exti* e)
    : EXTICR{{e, mcu::Exti::kExticr0}, {e, mcu::Exti::kExticr0 + 1}, {e, mcu::Exti::kExticr0 + 2},
             {e, mcu::Exti::kExticr0 + 3}} {}

namespace mcu {

Exti& exti() {
  static Exti* instance = new Exti;
  return *instance;
}

Exti::Exti() : RegisterModel(Bus::kApb), regs_(this), syscfg_(this) { irq_.bind(&Exti::fire, this); }

std::uint32_t Exti::read_reg(int id) {
  switch (id) {
    case kImr: return imr_;
    case kEmr: return emr_;
    case kRtsr: return rtsr_;
    case kFtsr: return ftsr_;
    case kSwier: return 0;
    case kPr: return pr_;
    default: return exticr_[id - kExticr0] & 0xFFFFu;
  }
}

void Exti::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Bits outside mask keep their old value, so a partial write leaves its neighbours alone.
  const auto merge = [&](std::uint32_t& reg) { reg = ((reg & ~mask) | v) & kLineMask; };
  switch (id) {
    case kImr: merge(imr_); break;
    case kEmr: merge(emr_); break;
    case kRtsr: merge(rtsr_); break;
    case kFtsr: merge(ftsr_); break;
    case kSwier: raise(v & kLineMask); return;
    case kPr: pr_ &= ~v; break;  // write one to clear
    default: {
      std::uint32_t& reg = exticr_[id - kExticr0];
      reg = ((reg & ~mask) | v) & 0xFFFFu;
      break;
    }
  }
  update_irq();
}

void Exti::pin_changed(int port, int pad, bool level) {
  // Each register holds four 4-bit port numbers: pad 6 is read from exticr_[1], shifted right by
  // 8.
  const std::uint32_t selected = (exticr_[pad / 4] >> (4 * (pad % 4))) & 0xFu;
  if (static_cast<int>(selected) != port) return;
  const std::uint32_t bit = 1u << pad;
  if ((level && (rtsr_ & bit)) || (!level && (ftsr_ & bit))) raise(bit);
}

void Exti::raise(std::uint32_t lines) {
  pr_ |= lines;
  update_irq();
}

void Exti::update_irq() {
  if ((pr_ & imr_) != 0 && handler_ != nullptr) {
    // The armed test keeps one event queued however many lines become pending.
    if (!irq_.armed()) vm::cpu().schedule_at(irq_, vm::cpu().now());
  } else if (irq_.armed()) {
    vm::cpu().cancel(irq_);
  }
}

void Exti::fire(void* self) {
  auto* e = static_cast<Exti*>(self);
  if ((e->pr_ & e->imr_) != 0 && e->handler_ != nullptr) vm::cpu().exception(e->handler_);
}

}  // namespace mcu
