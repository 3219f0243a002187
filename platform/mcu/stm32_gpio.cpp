/*
 * Models GPIO ports as stored register words from which pad levels are derived. Register writes
 * and reset() store the configuration and then go over the pads; compute() works out a level from
 * mode, pull, output bit and outside drive, and resolve() keeps it in levels_. A level that
 * changed goes to the board's pin bus and then to EXTI, while an unchanged one is not reported. A
 * change of outside drive takes the same path for a single pad, through the resolver that gpio()
 * registers.
 */
#include "stm32_gpio.h"

#include <memory>

#include "board.h"
#include "stm32_exti.h"

stm32_gpio_t::stm32_gpio_t(mcu::GpioPort* p)
    : MODER(p, mcu::kModer),
      OTYPER(p, mcu::kOtyper),
      OSPEEDR(p, mcu::kOspeedr),
      PUPDR(p, mcu::kPupdr),
      IDR(p, mcu::kIdr),
      ODR(p, mcu::kOdr),
      BSRR{{p, mcu::kBsrr}, {{p, mcu::kBsrr, 0}, {p, mcu::kBsrr, 16}}},
      LCKR(p, mcu::kLckr),
      AFRL(p, mcu::kAfrl),
      AFRH(p, mcu::kAfrh) {}

namespace mcu {

namespace {
constexpr std::uint32_t kModeInput = 0, kModeOutput = 1, kModeAlternate = 2, kModeAnalog = 3;
constexpr std::uint32_t kPullUp = 1, kPullDown = 2;
}  // namespace

GpioPort& gpio(int index) {
  static std::array<std::unique_ptr<GpioPort>, vm::kGpioPorts>* ports = [] {
    auto* a = new std::array<std::unique_ptr<GpioPort>, vm::kGpioPorts>;
    for (int i = 0; i < vm::kGpioPorts; ++i) (*a)[i] = std::make_unique<GpioPort>(i);
    // The resolver calls gpio() again, so it must not run before this initialiser has returned:
    // that would re-enter the set-up of the static.
    vm::board().pins.set_resolver([](int port, int pad) { gpio(port).resolve(pad); });
    return a;
  }();
  return *(*ports)[index];
}

GpioPort::GpioPort(int index) : RegisterModel(Bus::kAhb), index_(index), regs_(this) {}

void GpioPort::reset(std::uint32_t moder, std::uint32_t otyper, std::uint32_t ospeedr, std::uint32_t pupdr,
                     std::uint32_t odr, std::uint32_t afrl, std::uint32_t afrh) {
  moder_ = moder;
  otyper_ = otyper;
  ospeedr_ = ospeedr;
  pupdr_ = pupdr;
  odr_ = odr & 0xFFFFu;
  afr_[0] = afrl;
  afr_[1] = afrh;
  resolve_all();
}

bool GpioPort::compute(int pad) const {
  // Mode and pull take two bits per pad, so pad 5 sits in bits 10 and 11; output type and data
  // take one.
  const std::uint32_t mode = (moder_ >> (2 * pad)) & 3u;
  const std::uint32_t pull = (pupdr_ >> (2 * pad)) & 3u;
  const std::optional<bool> outside = vm::board().pins.external(index_, pad);
  const bool out_bit = (odr_ >> pad) & 1u;
  if (mode == kModeOutput) {
    const bool open_drain = (otyper_ >> pad) & 1u;
    // A push-pull output ignores outside drive, and an open-drain one with its bit at 0 pulls low.
    // Only an open-drain 1 goes on to look outside.
    if (!open_drain || !out_bit) return out_bit;
    // A released open-drain line floats to what pulls it.
    return outside.value_or(pull != kPullDown);
  }
  if (mode == kModeAnalog) return false;
  if (outside) return *outside;
  if (mode == kModeAlternate) return true;  // the peripheral idles its line high
  return pull == kPullUp;
}

void GpioPort::resolve(int pad) {
  const bool level = compute(pad);
  const bool old = (levels_ >> pad) & 1u;
  if (level == old) return;
  // Stored before anyone is told, so a listener that reads the port back finds the new level.
  levels_ = level ? (levels_ | (1u << pad)) : (levels_ & ~(1u << pad));
  vm::board().pins.resolved(index_, pad, level);
  exti().pin_changed(index_, pad, level);
}

void GpioPort::resolve_all() {
  for (int pad = 0; pad < vm::kGpioPads; ++pad) resolve(pad);
}

std::uint32_t GpioPort::read_reg(int id) {
  switch (id) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr:
      vm::board().pins.input_read(index_, levels_);
      return levels_;
    case kOdr: return odr_;
    case kBsrr: return 0;  // write-only
    case kLckr: return lckr_;
    case kAfrl: return afr_[0];
    case kAfrh: return afr_[1];
    default: return 0;
  }
}

void GpioPort::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const auto merge = [&](std::uint32_t& reg) { reg = (reg & ~mask) | (value & mask); };
  switch (id) {
    case kModer: merge(moder_); break;
    case kOtyper: merge(otyper_); break;
    case kOspeedr: merge(ospeedr_); break;
    case kPupdr: merge(pupdr_); break;
    case kIdr: return;  // read-only
    case kOdr: merge(odr_); odr_ &= 0xFFFFu; break;
    case kBsrr: {
      // Set wins over reset when both bits of a pin are written.
      const std::uint32_t v = value & mask;
      // With v = 0x00010001 the clear half drops bit 0 and the set half puts it back, leaving pin
      // 0 high.
      odr_ = (odr_ & ~(v >> 16)) | (v & 0xFFFFu);
      break;
    }
    case kLckr: merge(lckr_); break;
    case kAfrl: merge(afr_[0]); break;
    case kAfrh: merge(afr_[1]); break;
    default: return;
  }
  resolve_all();
}

}  // namespace mcu
