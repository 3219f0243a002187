// The PO8030 and PO6030 camera sensors at I2C address 0x6E: paged
// registers (register 0x03 selects the page, on every page) behind the
// register-pointer protocol with auto-increment. Both answer only while
// their master clock runs (camera_sensor.h).
//
// PO8030 registers modelled (page: register):
//   0: 0x00-01  identity 0x8030 (read-only)
//   0: 0x08-0F  window X1, Y1, X2, Y2 in output coordinates (16 bits each,
//               high byte first): full-resolution with subsampling 1,
//               otherwise counted from 1 in subsampled pixels
//   0: 0x17-19  exposure: lines (16 bits) and 1/256 lines
//   0: 0x23-25  red, green, blue gains, 64 = 1
//   0: 0x6C     bit 7 vertical flip, bit 6 horizontal mirror
//   1: 0x4E     output format (YCbYCr orders 0x00-0x03, RGB565 0x30 and
//               0x31 byte-swapped, BGR565 0x32 and 0x33, Y only 0x44)
//   1: 0x93-94  subsampling x, y: 0x20 none, 0x40 by 2, 0x80 by 4
//   1: 0x9D     contrast, 64 = 1
//   1: 0x9E     brightness, sign and magnitude, 127 = full scale
//   2: 0x04     bit 2 set: white balance fixed; bits 0-1 set: exposure fixed
// Stored and not acted on: 0: 0x11, 0x35-0x44 (the automatic controls'
// window: metering covers the whole image), 0x5B; 1: 0x95-96, 0xB7.
//
// PO6030 registers modelled:
//   0: 0x00-01  identity 0x6030 (read-only)
//   0: 0x90     bit 7 vertical flip, bit 6 horizontal mirror; the array
//               reads out upside down and mirrored when both are clear
//   1: 0x38     output format (YCbYCr orders 0-3, RGB565 8, BGR565 9, Y 13)
//   1: 0x50-57  window X1, Y1, X2, Y2, counted from column 8 and line 4
//   1: 0x80-81  subsampling x, y as the PO8030's
//   1: 0x91     contrast, 64 = 1; 0x92 brightness, two's complement
//   2: 0x04     automatic controls as the PO8030's
//   2: 0x4C-4E  exposure; 0xA4-A6 gains, 64 = 1
// Stored and not acted on: 1: 0x60-0x63, 0x68, 0x82; 2: 0x10-0x1F, 0x50.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "devices/camera_sensor.h"

namespace sim {

class PoSensor : public CameraSensor {
 public:
  static constexpr std::uint8_t kAddress = 0x6E;
  static constexpr std::uint8_t kPageRegister = 0x03;
  static constexpr int kPages = 4;
  struct Known {
    std::uint8_t page, addr, reset;
    bool read_only = false;
  };

  // Register `reg` of `page` as last written (or its reset value).
  std::uint8_t reg(int page, std::uint8_t r) const { return regs_[index(page, r)]; }
  int page() const { return page_; }

 protected:
  PoSensor(const world::World& world, const char* name, std::span<const Known> known);
  std::uint16_t word(int page, std::uint8_t high) const {
    return static_cast<std::uint16_t>(reg(page, high) << 8 | reg(page, static_cast<std::uint8_t>(high + 1)));
  }
  static int subsampling(std::uint8_t code) { return code == 0x40 ? 2 : code == 0x80 ? 4 : 1; }
  // A window from output coordinates (from 1 when subsampled).
  static void axis(unsigned first, unsigned last, int step, int offset, int& origin, int& size);

 private:
  static std::size_t index(int page, std::uint8_t r) { return static_cast<std::size_t>(page) * 256 + r; }
  std::uint8_t read_register(std::uint8_t reg) override;
  void write_register(std::uint8_t reg, std::uint8_t value) override;
  const Known* find(std::uint8_t reg) const;

  std::span<const Known> known_;
  std::array<std::uint8_t, kPages * 256> regs_{};
  int page_ = 0;
};

class Po8030 final : public PoSensor {
 public:
  static constexpr std::uint16_t kId = 0x8030;
  explicit Po8030(const world::World& world);

 protected:
  Setup setup() const override;
};

class Po6030 final : public PoSensor {
 public:
  static constexpr std::uint16_t kId = 0x6030;
  explicit Po6030(const world::World& world);

 protected:
  Setup setup() const override;
};

}  // namespace sim
