// ICM-20948, identity only: WHO_AM_I (bank 0, register 0x00) reads 0xEA and
// REG_BANK_SEL (0x7F, in every bank) selects the user bank. It answers at
// 0x68 (AD0 low) or 0x69, where the board would otherwise fit an MPU-9250,
// so the firmware's detection takes its other path.
//
// Every other register is a plain byte that stores what is written and
// reads it back, and every such access is logged as unimplemented (once per
// bank, register and direction).
#pragma once

#include <array>
#include <cstdint>

#include "devices/device_support.h"
#include "devices/register_bank.h"

namespace sim {

class Icm20948 final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x68;
  static constexpr std::uint8_t kAddressAd0High = 0x69;
  static constexpr std::uint8_t kDeviceId = 0xEA;
  static constexpr std::uint8_t kWhoAmI = 0x00;
  static constexpr std::uint8_t kRegBankSel = 0x7F;
  static constexpr int kBanks = 4;

  Icm20948() = default;

  // ---- Test face.
  int bank() const { return (bank_sel_ >> 4) & 0x03; }
  DeviceLog& log() { return log_; }

 private:
  std::uint8_t read_register(std::uint8_t reg) override;
  void write_register(std::uint8_t reg, std::uint8_t value) override;

  DeviceLog log_{"icm20948"};
  std::uint8_t bank_sel_ = 0;
  std::array<std::array<std::uint8_t, 256>, kBanks> store_{};
};

}  // namespace sim
