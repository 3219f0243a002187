// The external interrupt controller: edge detection on the pins SYSCFG
// selects, pending bits cleared by writing one, and the interrupt lines of
// the NVIC (one per line 0 to 4, one shared by 5 to 9 and one by 10 to 15,
// and the internal lines 16 to 22). Lines 9 and 11 are also trigger
// signals of the DAC and the ADC.
#pragma once

#include <cstdint>

#include "model_log.h"
#include "register.h"
#include "trigger_signal.h"
#include "stm32_exti.h"

namespace mcu {

class Exti final : public RegisterModel {
 public:
  static constexpr std::uint32_t kLineMask = (1u << EXTI_LINES) - 1;

  Exti();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // A pin's level changed (from the GPIO model).
  void pin_changed(int port, int pad, bool level);
  // The edges of line `line` (9 or 11) as another peripheral's trigger.
  Signal& trigger(int line) { return line == 9 ? line9_ : line11_; }

  EXTI_TypeDef* regs() { return &regs_; }
  SYSCFG_TypeDef* syscfg() { return &syscfg_; }

 private:
  void raise(std::uint32_t lines);
  void update_lines();

  std::uint32_t imr_ = 0, emr_ = 0, rtsr_ = 0, ftsr_ = 0, pr_ = 0;
  std::uint32_t exticr_[4] = {0, 0, 0, 0};
  std::uint32_t memrmp_ = 0, pmc_ = 0, cmpcr_ = 0;
  Signal line9_, line11_;
  ModelLog log_{"EXTI"};
  EXTI_TypeDef regs_;
  SYSCFG_TypeDef syscfg_;
};

Exti& exti();

}  // namespace mcu
