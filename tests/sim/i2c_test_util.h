// Helpers for driving chip models through the bus face, as the
// microcontroller would, with a clock the test steps by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "board_interface.h"
#include "devices/device_support.h"

namespace sim::bus_test {

// Time stands still until the test moves it. The function from clock() keeps a pointer to this
// object, which must therefore outlive every model using it and not move.
struct ManualClock {
  vm::Time now = 0;
  Clock clock() {
    return [this] { return now; };
  }
  void advance(vm::Time d) { now += d; }
};

// Register-pointer read: write `reg`, repeated start, read `n` bytes.
inline std::vector<std::uint8_t> read_regs(vm::I2cBusPort& bus, std::uint8_t addr, std::uint8_t reg,
                                           std::size_t n) {
  // A failed transfer does not stop the test, so the caller may get these 0xEE bytes back.
  std::vector<std::uint8_t> rx(n, 0xEE);
  const std::uint8_t tx[] = {reg};
  const vm::I2cResult r = bus.transfer(addr, tx, rx);
  EXPECT_EQ(r.status, vm::I2cStatus::kOk)
      << "read of 0x" << std::hex << int{reg} << " at 0x" << int{addr};
  return rx;
}

inline std::uint8_t read_reg(vm::I2cBusPort& bus, std::uint8_t addr, std::uint8_t reg) {
  return read_regs(bus, addr, reg, 1)[0];
}

// Returns the status unchecked, so a test can also expect a refusal; write_reg() expects success.
inline vm::I2cStatus write_regs(vm::I2cBusPort& bus, std::uint8_t addr, std::uint8_t reg,
                                std::initializer_list<std::uint8_t> values) {
  std::vector<std::uint8_t> tx{reg};
  tx.insert(tx.end(), values);
  return bus.transfer(addr, tx, {}).status;
}

inline void write_reg(vm::I2cBusPort& bus, std::uint8_t addr, std::uint8_t reg,
                      std::uint8_t value) {
  EXPECT_EQ(write_regs(bus, addr, reg, {value}), vm::I2cStatus::kOk)
      << "write of 0x" << std::hex << int{reg} << " at 0x" << int{addr};
}

// High byte first, and signed: FF 38 gives -200. Both `at` and `at + 1` must lie inside the
// vector.
inline std::int16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at] << 8 | b[at + 1]);
}
// Low byte first: 64 00 gives 100.
inline std::int16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b[at + 1] << 8 | b[at]);
}

}  // namespace sim::bus_test
