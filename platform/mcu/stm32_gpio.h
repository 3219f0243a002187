// GPIO ports of the STM32F407: mode, type, speed, pull, input and output
// data, the atomic bit set/reset register and the alternate functions. Pin
// levels are resolved here and reported on the board's pin bus.
#pragma once

#include <array>
#include <cstdint>

#include "register.h"

namespace mcu {

class GpioPort;

}  // namespace mcu

// The register block, with the reference manual's names.
struct stm32_gpio_t {
  explicit stm32_gpio_t(mcu::GpioPort* port);
  mcu::Reg32 MODER;
  mcu::Reg32 OTYPER;
  mcu::Reg32 OSPEEDR;
  mcu::Reg32 PUPDR;
  mcu::Reg32 IDR;
  mcu::Reg32 ODR;
  struct {
    mcu::Reg32 W;
    struct {
      mcu::Reg16 set;
      mcu::Reg16 clear;
    } H;
  } BSRR;
  mcu::Reg32 LCKR;
  mcu::Reg32 AFRL;
  mcu::Reg32 AFRH;
};

namespace mcu {

enum GpioReg { kModer, kOtyper, kOspeedr, kPupdr, kIdr, kOdr, kBsrr, kLckr, kAfrl, kAfrh };

class GpioPort final : public RegisterModel {
 public:
  explicit GpioPort(int index);
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  // Board-file set-up at reset (the default pin table), before any read.
  void reset(std::uint32_t moder, std::uint32_t otyper, std::uint32_t ospeedr, std::uint32_t pupdr,
             std::uint32_t odr, std::uint32_t afrl, std::uint32_t afrh);

  // Recomputes one pin's level (an outside drive changed).
  void resolve(int pad);
  bool level(int pad) const { return (levels_ >> pad) & 1u; }
  int index() const { return index_; }
  stm32_gpio_t* regs() { return &regs_; }

 private:
  void resolve_all();
  bool compute(int pad) const;

  int index_;
  std::uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0;
  std::uint32_t afr_[2] = {0, 0};
  std::uint32_t levels_ = 0;
  stm32_gpio_t regs_;
};

GpioPort& gpio(int index);

}  // namespace mcu

#define GPIOA (mcu::gpio(0).regs())
#define GPIOB (mcu::gpio(1).regs())
#define GPIOC (mcu::gpio(2).regs())
#define GPIOD (mcu::gpio(3).regs())
#define GPIOE (mcu::gpio(4).regs())
#define GPIOF (mcu::gpio(5).regs())
#define GPIOG (mcu::gpio(6).regs())
#define GPIOH (mcu::gpio(7).regs())
#define GPIOI (mcu::gpio(8).regs())
