// A plain register file: 256 read-write bytes behind the register-pointer
// protocol, auto-incrementing and wrapping from 0xFF to 0x00. It stands for
// any chip whose registers the firmware only stores and reads back: the
// device a user addresses through the protocol's register commands, or the
// device at 7-bit address 0x58 that receives the 35-byte register image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/register_bank.h"

namespace sim {

class RegisterFile final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kImageAddress = 0x58;  // 8-bit 0xB0
  // Writes remembered for tests, oldest dropped first.
  static constexpr std::size_t kHistoryLength = 1024;

  struct Write {
    std::uint8_t reg;
    std::uint8_t value;
    bool operator==(const Write&) const = default;
  };

  explicit RegisterFile(std::array<std::uint8_t, 256> initial = {}) : bytes_(initial) {}

  // ---- Test face.
  std::uint8_t at(std::uint8_t reg) const { return bytes_[reg]; }
  void set(std::uint8_t reg, std::uint8_t value) { bytes_[reg] = value; }
  const std::array<std::uint8_t, 256>& bytes() const { return bytes_; }
  // Every register write by the master, in bus order.
  const std::vector<Write>& writes() const { return writes_; }
  void clear_writes() { writes_.clear(); }

 private:
  std::uint8_t read_register(std::uint8_t reg) override { return bytes_[reg]; }
  void write_register(std::uint8_t reg, std::uint8_t value) override;

  std::array<std::uint8_t, 256> bytes_;
  std::vector<Write> writes_;
};

}  // namespace sim
