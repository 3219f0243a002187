// A bus seen from the master's side, in front of the bus the devices are
// on: when each transfer started, who asked for it (the holder of the
// driver's bus lock) and the bytes that went each way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "vm_time.h"

namespace harness {

class WatchedI2cBus final : public vm::I2cBusPort {
 public:
  struct Transfer {
    vm::Time at;  // its START
    std::uint8_t addr;
    std::string thread;
    std::vector<std::uint8_t> written;
    std::size_t read = 0;
  };

  // `bit_time`: the SCL period, which dates a START from its address byte.
  WatchedI2cBus(vm::I2cBusPort& target, vm::Time bit_time) : target_(target), bit_time_(bit_time) {}

  const std::vector<Transfer>& transfers() const { return transfers_; }
  // START times of the transfers to `addr`.
  std::vector<vm::Time> starts(std::uint8_t addr) const;

  vm::I2cAck start(std::uint8_t addr7, bool read) override;
  vm::I2cAck write(std::uint8_t byte) override;
  vm::I2cAck read(std::uint8_t& byte, bool ack) override;
  void stop() override;

 private:
  vm::I2cBusPort& target_;
  vm::Time bit_time_;
  bool open_ = false;
  std::vector<Transfer> transfers_;
};

}  // namespace harness
