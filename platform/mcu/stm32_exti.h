// The external interrupt controller (EXTI lines 0-22) with the SYSCFG port
// selection of lines 0-15: edge detection on pin levels, pending bits that
// are cleared by writing 1, and one interrupt request to the NVIC.
#pragma once

#include <cstdint>

#include "register.h"
#include "timeline.h"

namespace mcu {
class Exti;
}

struct stm32_exti_t {
  explicit stm32_exti_t(mcu::Exti* e);
  mcu::Reg32 IMR;
  mcu::Reg32 EMR;
  mcu::Reg32 RTSR;
  mcu::Reg32 FTSR;
  mcu::Reg32 SWIER;
  mcu::Reg32 PR;
};

struct stm32_syscfg_t {
  explicit stm32_syscfg_t(mcu::Exti* e);
  mcu::Reg32 EXTICR[4];
};

namespace mcu {

class Exti final : public RegisterModel {
 public:
  enum Id { kImr, kEmr, kRtsr, kFtsr, kSwier, kPr, kExticr0 };
  static constexpr std::uint32_t kLineMask = (1u << 23) - 1;

  Exti();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // A pin's level changed (from the GPIO model).
  void pin_changed(int port, int pad, bool level);
  // The handler the interrupt vector runs; it reads and clears PR itself.
  void set_handler(void (*handler)()) { handler_ = handler; }

  stm32_exti_t* regs() { return &regs_; }
  stm32_syscfg_t* syscfg() { return &syscfg_; }

 private:
  void raise(std::uint32_t lines);
  void update_irq();
  static void fire(void* self);

  std::uint32_t imr_ = 0, emr_ = 0, rtsr_ = 0, ftsr_ = 0, pr_ = 0;
  std::uint32_t exticr_[4] = {0, 0, 0, 0};
  void (*handler_)() = nullptr;
  vm::Event irq_;
  stm32_exti_t regs_;
  stm32_syscfg_t syscfg_;
};

Exti& exti();

}  // namespace mcu

#define EXTI (mcu::exti().regs())
#define SYSCFG (mcu::exti().syscfg())
