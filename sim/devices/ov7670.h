// OV7670 camera sensor at I2C (SCCB) address 0x21: a register pointer set by
// a write transfer, one register read per read transfer, no repeated start
// needed. Answers only while its master clock runs (camera_sensor.h).
//
// Registers modelled:
//   0x0A-0B  PID 0x76, VER 0x73 (read-only); 0x1C-1D manufacturer 0x7FA2
//   0x12     COM7: bit 7 resets every register; bit 2 RGB (else YUV, Y U Y V)
//   0x40     COM15: bits 5-4 the RGB format (565 unless 11, RGB555, not
//            modelled)
//   0x11     CLKRC: bit 6 the master clock used as it is, else divided by
//            bits 5-0 plus one
//   0x17, 0x18, 0x32  HSTART, HSTOP, HREF: horizontal window (11 bits);
//            column 0 of the array is count 183, counts wrap at 784
//   0x19, 0x1A, 0x03  VSTRT, VSTOP, VREF: vertical window (10 bits); line 0
//            of the array is count 10
//   0x0C     COM3: bit 2 enables downsampling; 0x72 SCALING_DCWCTR bits 1-0
//            horizontal, 5-4 vertical downsampling (by 1, 2, 4, 8)
//   0x3E     COM14: bit 4 enables the pixel clock divider of bits 2-0
//            (by 2^n); 0x73 stored
//   0x13     COM8: bit 1 automatic white balance, bit 0 automatic exposure
//   0x07, 0x10, 0x04  AECHH, AECH, COM1: exposure in lines, 16 bits
//   0x01, 0x02, 0x6A  blue, red, green gains, 0x80 = 1
//   0x1E     MVFP: bit 5 mirror, bit 4 vertical flip
//   0x55     brightness, sign and magnitude; 0x56 contrast, 0x40 = 1
// Stored and not acted on: 0x15, 0x3A, 0xB0.
#pragma once

#include <array>
#include <cstdint>

#include "devices/camera_sensor.h"

namespace sim {

class Ov7670 final : public CameraSensor {
 public:
  static constexpr std::uint8_t kAddress = 0x21;
  static constexpr std::uint16_t kId = 0x7673;
  static constexpr unsigned kLineCounts = 784;
  static constexpr unsigned kColumnOrigin = 183, kLineOrigin = 10;

  explicit Ov7670(const world::World& world);
  std::uint8_t reg(std::uint8_t r) const { return regs_[r]; }

 protected:
  Setup setup() const override;

 private:
  std::uint8_t read_register(std::uint8_t reg) override;
  void write_register(std::uint8_t reg, std::uint8_t value) override;
  // SCCB reads one register per transfer.
  std::uint8_t next_register(std::uint8_t reg) const override { return reg; }
  void reset();

  std::array<std::uint8_t, 256> regs_{};
  std::array<bool, 256> known_{};
};

}  // namespace sim
