/*
 * Holds received messages in a bounded queue and shows them to the bus master one at a time
 * through registers. receive() only queues; the read hook of MSG_WAITING moves a message into the
 * registers, so that read has to come before those of the data. Sending runs the other way: the
 * write hook of the low data byte joins it to the stored high byte, records the transmission and
 * calls the handler.
 */
#include "devices/range_bearing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sim {

namespace {
constexpr Access kRO = Access::kReadOnly;
constexpr Access kRW = Access::kReadWrite;

constexpr std::uint8_t kData = 0x01;
constexpr std::uint8_t kBearing = 0x03;
constexpr std::uint8_t kRange = 0x05;
constexpr std::uint8_t kSensor = 0x09;
constexpr std::uint8_t kTxDataHigh = 0x0D;
}  // namespace

std::span<const RangeBearing::Def> RangeBearing::table() {
  using R = RangeBearing;
  // Static, because the bank keeps a span of the table and pointers into it stay in use.
  static constexpr auto kTable = std::to_array<Def>({
      {0x00, "MSG_WAITING", 0, kRO, 0, &R::read_waiting},
      {0x01, "DATA_H", 0, kRO},
      {0x02, "DATA_L", 0, kRO},
      {0x03, "BEARING_H", 0, kRO},
      {0x04, "BEARING_L", 0, kRO},
      {0x05, "RANGE_H", 0, kRO},
      {0x06, "RANGE_L", 0, kRO},
      {0x09, "SENSOR", 0, kRO},
      {0x0C, "TX_RANGE", 0, kRW},
      {0x0D, "TX_DATA_H", 0, kRW},
      {0x0E, "TX_DATA_L", 0, kRW, 0, nullptr, &R::wrote_tx_low},
      {0x10, "TX_MODE", 0, kRW, 0, nullptr, &R::wrote_mode},
      {0x11, "CALC_MODE", 0, kRW, 0, nullptr, &R::wrote_mode},
  });
  return kTable;
}

RangeBearing::RangeBearing(Clock clock) : clock_(std::move(clock)), regs_(*this, log_, table()) {}

std::int16_t RangeBearing::bearing_counts(double bearing_rad) {
  // The remainder lies in -pi..pi, at most 31416 counts either way, which fits 16 signed bits. A
  // bearing of 3pi/2 becomes -pi/2, or -15708.
  const double wrapped = std::remainder(bearing_rad, 2 * std::numbers::pi);
  return static_cast<std::int16_t>(std::lround(wrapped / kBearingUnit));
}

bool RangeBearing::receive(const Message& message) {
  if (message.sensor >= kSensors) throw std::invalid_argument("range-bearing: no such sensor");
  if (queue_.size() == kQueueDepth) {
    ++dropped_;
    return false;
  }
  queue_.push_back(message);
  return true;
}

std::uint8_t RangeBearing::read_waiting(std::uint8_t) {
  if (queue_.empty()) return 0;
  const auto count = static_cast<std::uint8_t>(std::min<std::size_t>(queue_.size(), 0xFF));
  const Message m = queue_.front();
  queue_.pop_front();
  auto put16 = [this](std::uint8_t addr, std::uint16_t value) {
    // set() skips the access rules, which would refuse a write to these read-only registers.
    regs_.set(addr, static_cast<std::uint8_t>(value >> 8));
    regs_.set(static_cast<std::uint8_t>(addr + 1), static_cast<std::uint8_t>(value & 0xFF));
  };
  put16(kData, m.data);
  // Negative bearings go out in two's complement: -15708 reads as 0xC2A4.
  put16(kBearing, static_cast<std::uint16_t>(bearing_counts(m.bearing_rad)));
  put16(kRange, m.range);
  regs_.set(kSensor, m.sensor);
  return count;
}

void RangeBearing::wrote_tx_low(std::uint8_t, std::uint8_t, std::uint8_t low) {
  // The high byte must be written first: 0x12 and then 0x34 sends 0x1234.
  const Transmission t{static_cast<std::uint16_t>(regs_.get(kTxDataHigh) << 8 | low),
                       regs_.get(kTxRange), clock_()};
  if (transmissions_.size() == kKeptTransmissions) transmissions_.pop_front();
  // Stored before the call, so the handler already finds it in transmissions().
  transmissions_.push_back(t);
  if (on_transmit_) on_transmit_(t);
}

void RangeBearing::wrote_mode(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value != 0)
    log_.unimplemented(register_log::key(register_log::kValue, addr), "%s 0x%02x",
                       regs_.find(addr)->name, value);
}

}  // namespace sim
