/*
 * Works out pin levels from the port registers, the peripheral outputs and what the board drives.
 * A change that can affect a pin leads to resolve, which asks compute for the new level and passes
 * differences to the pin bus and the EXTI model. levels_ keeps the last result, and IDR reads
 * return it. The ports are built together on the first call of gpio, and a port takes its reset
 * levels at its first register access.
 */
#include <memory>

#include "board_interface.h"
#include "bus_map.h"
#include "exti_model.h"
#include "gpio_model.h"
#include "model_support.h"

stm32_gpio_t::stm32_gpio_t(mcu::GpioPort* p)
    : MODER(p, 0),
      OTYPER(p, 1),
      OSPEEDR(p, 2),
      PUPDR(p, 3),
      IDR(p, 4),
      ODR(p, 5),
      BSRR{{p, 6}, {{p, 6, 0}, {p, 6, 16}}},
      LCKR(p, 7),
      AFRL(p, 8),
      AFRH(p, 9) {}

namespace mcu {

namespace {

// The values must match the ids 0 to 9 given out by the register block's constructor, since
// read_reg and write_reg switch on them.
enum : int { kModer, kOtyper, kOspeedr, kPupdr, kIdr, kOdr, kBsrr, kLckr, kAfrl, kAfrh };

// Reset values: the debug port's pins in their alternate function, with
// their pulls.
constexpr std::uint32_t reset_moder(int port) { return port == 0 ? 0xA8000000u : port == 1 ? 0x00000280u : 0u; }
// Two bits per pin: 0x64000000 holds 01, 10 and 01 for pins 15, 14 and 13, so up, down, up; 0x100
// holds 01 for pin 4.
constexpr std::uint32_t reset_pupdr(int port) { return port == 0 ? 0x64000000u : port == 1 ? 0x00000100u : 0u; }
constexpr std::uint32_t reset_ospeedr(int port) { return port == 1 ? 0x000000C0u : 0u; }

// The pins whose two-bit fields differ between two register values.
std::uint32_t pads_of_pairs(std::uint32_t a, std::uint32_t b) {
  std::uint32_t d = a ^ b, pads = 0;
  // With a = 0 and b = 0x0C, pad 0 sees 0 and pad 1 sees 3, so the result is 0x2.
  for (int pad = 0; d != 0; ++pad, d >>= 2)
    if (d & 3u) pads |= 1u << pad;
  return pads;
}
// The same for four-bit fields, where first is the pin of the lowest nibble. With first = 8, a
// difference of 0xF0 is found at pad 9 and gives 0x200.
std::uint32_t pads_of_nibbles(std::uint32_t a, std::uint32_t b, int first) {
  std::uint32_t d = a ^ b, pads = 0;
  for (int pad = first; d != 0; ++pad, d >>= 4)
    if (d & 0xFu) pads |= 1u << pad;
  return pads;
}

}  // namespace

// The index is not checked and must lie in 0 to STM32_GPIO_PORTS - 1.
GpioPort& gpio(int index) {
  static std::array<GpioPort*, STM32_GPIO_PORTS>* ports = build_model([] {
    auto* a = new std::array<GpioPort*, STM32_GPIO_PORTS>;
    for (int i = 0; i < STM32_GPIO_PORTS; ++i) (*a)[static_cast<std::size_t>(i)] = new GpioPort(i);
    vm::board_interface().pins.set_resolver([](int port, int pad) { gpio(port).resolve(1u << pad); });
    return a;
  });
  return *(*ports)[static_cast<std::size_t>(index)];
}

stm32_gpio_t* gpio_regs(int port) { return gpio(port).regs(); }

// Gives -1 for a pointer that is no port's register block; gpio must not be called with that
// value.
int gpio_index(const stm32_gpio_t* port) {
  for (int i = 0; i < STM32_GPIO_PORTS; ++i)
    if (gpio(i).regs() == port) return i;
  return -1;
}

GpioPort::GpioPort(int index)
    : RegisterModel(Bus::kAhb),
      index_(index),
      moder_(reset_moder(index)),
      ospeedr_(reset_ospeedr(index)),
      pupdr_(reset_pupdr(index)),
      log_(std::string("GPIO") + static_cast<char>('A' + index)),
      regs_(this) {
  // -1 means no peripheral drives the line; 0 would mean one drives it low.
  for (auto& pin : af_out_) pin.fill(-1);
  bus_map(&regs_, sizeof regs_);
}

// Finds the level without changing any state. An analog pin reads low whatever drives it, and an
// actively driven level wins over the board's.
bool GpioPort::compute(int pad) const {
  const std::uint32_t mode = (moder_ >> (2 * pad)) & 3u;
  const std::uint32_t pull = (pupdr_ >> (2 * pad)) & 3u;
  const std::optional<bool> outside = vm::board_interface().pins.external(index_, pad);
  const bool open_drain = (otyper_ >> pad) & 1u;
  bool driven_high = false, driven = false;
  if (mode == GPIO_MODER_OUTPUT) {
    driven = true;
    driven_high = (odr_ >> pad) & 1u;
  } else if (mode == GPIO_MODER_ALTERNATE) {
    const std::int8_t out = af_out_[static_cast<std::size_t>(pad)][static_cast<std::size_t>(alternate(pad))];
    if (out >= 0) {
      driven = true;
      driven_high = out != 0;
    } else if (!outside) {
      return true;  // the peripheral idles its line high
    }
  } else if (mode == GPIO_MODER_ANALOG) {
    return false;
  }
  // Push-pull drives both levels, open drain only the low one; an open-drain high falls through as
  // a released line.
  if (driven && (!open_drain || !driven_high)) return driven_high;
  // A released or open-drain line floats to what drives or pulls it.
  if (outside) return *outside;
  // With no outside drive, a released open-drain output reads high unless pulled down, while an
  // undriven pin reads low unless pulled up.
  if (driven) return pull != GPIO_PUPDR_PULLDOWN;
  return pull == GPIO_PUPDR_PULLUP;
}

void GpioPort::resolve(std::uint32_t pads) {
  for (int pad = 0; pads != 0; ++pad, pads >>= 1) {
    if ((pads & 1u) == 0) continue;
    vm::PinBus& pins = vm::board_interface().pins;
    // The clock is passed on before the level is compared: the frequency can change while the
    // level does not, and the continue below would skip it.
    if (pins.clock_input(index_, pad)) {
      const bool alt = ((moder_ >> (2 * pad)) & 3u) == GPIO_MODER_ALTERNATE;
      pins.set_clock(index_, pad,
                     alt ? af_clock_[static_cast<std::size_t>(pad)][static_cast<std::size_t>(alternate(pad))] : 0.0);
    }
    const bool level = compute(pad);
    if (level == (((levels_ >> pad) & 1u) != 0)) continue;
    // levels_ is updated before the calls below, so code they run sees the new level.
    levels_ ^= 1u << pad;
    vm::board_interface().pins.resolved(index_, pad, level);
    exti().pin_changed(index_, pad, level);
  }
}

// The level is stored even while the pin is not routed to af; a later MODER or AFR write resolves
// the pin and finds it here.
void GpioPort::set_alternate_output(int pad, int af, std::optional<bool> level) {
  std::int8_t& slot = af_out_[static_cast<std::size_t>(pad)][static_cast<std::size_t>(af)];
  const std::int8_t v = level ? static_cast<std::int8_t>(*level) : std::int8_t{-1};
  if (slot == v) return;
  slot = v;
  if (routed(pad, af)) resolve(1u << pad);
}

void GpioPort::set_alternate_clock(int pad, int af, double hz) {
  af_clock_[static_cast<std::size_t>(pad)][static_cast<std::size_t>(af)] = hz;
  if (routed(pad, af)) resolve(1u << pad);
}

void GpioPort::power_on() {
  // Set before resolve, so a register access made from inside it does not power the port on again.
  // As levels_ starts at 0, just the pins that resolve high are reported.
  powered_ = true;
  resolve(0xFFFFu);
}

std::uint32_t GpioPort::read_reg(int id) {
  if (!powered_) power_on();
  switch (id) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr:
      // levels_ is read after this call, so a pin changed during it is already in the value
      // returned.
      vm::board_interface().pins.input_read(index_, levels_);
      return levels_;
    case kOdr: return odr_;
    case kBsrr: return 0;  // write-only
    case kLckr:
      // The read that ends the key sequence locks the port until reset.
      if (lock_stage_ == 3) {
        lckr_ |= GPIO_LCKR_LCKK;
        lock_stage_ = 0;
      }
      return lckr_;
    case kAfrl: return afr_[0];
    default: return afr_[1];
  }
}

void GpioPort::write_lckr(std::uint32_t value) {
  if (lckr_ & GPIO_LCKR_LCKK) return;  // locked until reset
  // The key: LCKK written 1, 0, 1 with the same lock bits, then read.
  const bool key = (value & GPIO_LCKR_LCKK) != 0;
  const bool same = (value & 0xFFFFu) == (lckr_ & 0xFFFFu);
  // For pin bits 0x0003 the writes 0x10003, 0x00003, 0x10003 take the stage through 1, 2 and 3. A
  // wrong step falls back to 1 if it has LCKK set, as it may begin a new sequence, and otherwise
  // to 0.
  if (lock_stage_ == 0 && key) lock_stage_ = 1;
  else if (lock_stage_ == 1 && !key && same) lock_stage_ = 2;
  else if (lock_stage_ == 2 && key && same) lock_stage_ = 3;
  else lock_stage_ = key ? 1 : 0;
  lckr_ = (lckr_ & GPIO_LCKR_LCKK) | (value & 0xFFFFu);
}

void GpioPort::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  if (!powered_) power_on();
  const std::uint32_t v = value & mask;
  // Locked pins keep their configuration.
  std::uint32_t locked = 0, locked_pairs = 0, locked_nibbles_lo = 0, locked_nibbles_hi = 0;
  // Spreads the lock bits to the width of the other fields: pin 9 protects bits 18 and 19 of MODER
  // and bits 4 to 7 of AFRH. ODR is not covered, so a locked output can still be switched.
  if (lckr_ & GPIO_LCKR_LCKK) {
    locked = lckr_ & 0xFFFFu;
    for (int pad = 0; pad < 16; ++pad) {
      if (((locked >> pad) & 1u) == 0) continue;
      locked_pairs |= 3u << (2 * pad);
      if (pad < 8) locked_nibbles_lo |= 0xFu << (4 * pad);
      else locked_nibbles_hi |= 0xFu << (4 * (pad - 8));
    }
  }
  const auto merge = [&](std::uint32_t& reg, std::uint32_t keep) {
    // Bits outside the access mask or in keep hold their old value; the old register is returned
    // to find the pins that changed.
    const std::uint32_t m = mask & ~keep;
    const std::uint32_t old = reg;
    reg = (reg & ~m) | (value & m);
    return old;
  };
  std::uint32_t pads = 0;
  std::uint32_t old = 0;
  switch (id) {
    case kModer:
      old = merge(moder_, locked_pairs);
      pads = pads_of_pairs(old, moder_);
      break;
    case kOtyper:
      old = merge(otyper_, locked | 0xFFFF0000u);
      pads = old ^ otyper_;
      break;
    // Speed has no part in compute, so no pin needs resolving.
    case kOspeedr: merge(ospeedr_, locked_pairs); return;
    case kPupdr:
      old = merge(pupdr_, locked_pairs);
      pads = pads_of_pairs(old, pupdr_);
      break;
    case kIdr:
      log_.guest_error(1, "write to the read-only IDR");
      return;
    case kOdr:
      old = merge(odr_, 0xFFFF0000u);
      pads = old ^ odr_;
      break;
    case kBsrr:
      // Set wins over reset when both bits of a pin are written.
      old = odr_;
      // With ODR at 0x3, writing 0x00030002 clears both pins, then sets pin 1: ODR becomes 0x2 and
      // just pin 0 is resolved.
      odr_ = (odr_ & ~(v >> 16)) | (v & 0xFFFFu);
      pads = old ^ odr_;
      break;
    case kLckr: write_lckr((lckr_ & ~mask) | v); return;
    case kAfrl:
      old = merge(afr_[0], locked_nibbles_lo);
      pads = pads_of_nibbles(old, afr_[0], 0);
      break;
    default:
      old = merge(afr_[1], locked_nibbles_hi);
      pads = pads_of_nibbles(old, afr_[1], 8);
      break;
  }
  resolve(pads);
}

}  // namespace mcu
