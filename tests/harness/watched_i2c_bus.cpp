/*
 * Records each transfer and forwards every call to the target bus, returning its acknowledgement
 * unchanged. The first start opens a record and stop closes it, so write and read need a start
 * before them.
 */
#include "watched_i2c_bus.h"

#include "cpu.h"
#include "hal.h"

namespace harness {

std::vector<vm::Time> WatchedI2cBus::starts(std::uint8_t addr) const {
  std::vector<vm::Time> out;
  for (const Transfer& t : transfers_)
    if (t.addr == addr) out.push_back(t.at);
  return out;
}

vm::I2cAck WatchedI2cBus::start(std::uint8_t addr7, bool read) {
  // A repeated START before the stop stays in the same record, which keeps the first address and
  // time.
  if (!open_) {
    open_ = true;
    thread_t* owner = I2CD1.mutex.m_owner;
    const char* name = owner != nullptr ? chRegGetThreadNameX(owner) : nullptr;
    // The address byte has just been clocked, nine bits after its START's one.
    transfers_.push_back({vm::cpu().now() - 10 * bit_time_, addr7, name != nullptr ? name : "", {}, 0});
  }
  return target_.start(addr7, read);
}

vm::I2cAck WatchedI2cBus::write(std::uint8_t byte) {
  transfers_.back().written.push_back(byte);
  return target_.write(byte);
}

vm::I2cAck WatchedI2cBus::read(std::uint8_t& byte, bool ack) {
  ++transfers_.back().read;
  return target_.read(byte, ack);
}

void WatchedI2cBus::stop() {
  open_ = false;
  target_.stop();
}

}  // namespace harness
