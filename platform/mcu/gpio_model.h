// The GPIO ports: pin levels are resolved here from the registers, the
// alternate function a peripheral drives, and what the board drives from
// outside, and reported on the board's pin bus.
//
// Out of reset the ports have the reference manual's reset values: the
// debug port's pins (PA13 to PA15, PB3, PB4) in their alternate function.
// A pin in an alternate function follows the output of the peripheral
// routed to it when that peripheral drives one; otherwise (a line the
// peripheral only reads, or releases) it reads what the board drives,
// and a peripheral's idle line is high.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "model_log.h"
#include "register.h"
#include "stm32_gpio.h"

namespace mcu {

class GpioPort final : public RegisterModel {
 public:
  explicit GpioPort(int index);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // A peripheral's output on a pin through alternate function `af`;
  // nullopt when it releases the line.
  void set_alternate_output(int pad, int af, std::optional<bool> level);
  // A peripheral's square wave of `hz` (0: none) on a pin a device takes
  // as its clock input; it reaches the pin while `af` is routed to it.
  void set_alternate_clock(int pad, int af, double hz);
  // The pin is in alternate function `af`.
  bool routed(int pad, int af) const {
    return ((moder_ >> (2 * pad)) & 3u) == GPIO_MODER_ALTERNATE && alternate(pad) == af;
  }

  // Recomputes the pins of `pads` (an outside drive changed).
  void resolve(std::uint32_t pads);
  bool level(int pad) const { return (levels_ >> pad) & 1u; }
  int index() const { return index_; }
  stm32_gpio_t* regs() { return &regs_; }

 private:
  int alternate(int pad) const { return static_cast<int>((afr_[pad / 8] >> (4 * (pad % 8))) & 0xFu); }
  bool compute(int pad) const;
  void write_lckr(std::uint32_t value);
  // The pins the port itself drives out of reset (the debug port's) take
  // their levels at its first access.
  void power_on();

  int index_;
  std::uint32_t moder_, otyper_ = 0, ospeedr_, pupdr_, odr_ = 0, lckr_ = 0;
  std::uint32_t afr_[2] = {0, 0};
  std::uint32_t levels_ = 0;
  int lock_stage_ = 0;
  bool powered_ = false;
  // Per pin and alternate function: the level a peripheral drives (-1:
  // none).
  std::array<std::array<std::int8_t, 16>, 16> af_out_;
  // Per clock-input pin and alternate function: the frequency offered.
  std::array<std::array<double, 16>, 16> af_clock_{};
  ModelLog log_;
  stm32_gpio_t regs_;
};

GpioPort& gpio(int index);

}  // namespace mcu
