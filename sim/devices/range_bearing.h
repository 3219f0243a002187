// The range-and-bearing extension board at 7-bit address 0x20: a ring of
// infrared transceivers with a controller of its own that sends a 16-bit
// value to robots nearby and reports, for each value it receives, the
// bearing and range of the sender and which of its sensors heard it.
//
// Registers (16-bit values most significant byte first):
//
//   0x00     MSG_WAITING  RO  messages waiting, 0 when none (saturates at
//                              255). Reading it while a message waits moves
//                              the oldest one into DATA..SENSOR and removes it
//                              from the queue; the count read includes it.
//   0x01-02  DATA         RO  the value received
//   0x03-04  BEARING      RO  bearing of the sender, signed, 0.0001 rad,
//                              in -pi..pi, counter-clockwise from the front
//   0x05-06  RANGE        RO  range of the sender, as the board measures it
//   0x09     SENSOR       RO  number of the transceiver that received
//   0x0C     TX_RANGE     RW  transmit power setting (sent along with each
//                              value, so the world can decide who hears it)
//   0x0D-0E  TX_DATA      RW  value to send; writing the low byte (0x0E)
//                              sends TX_DATA once
//   0x10     TX_MODE      RW  0: one transmission per TX_DATA write
//   0x11     CALC_MODE    RW  0: bearing and range computed on the board
//
// DATA..SENSOR keep the last message moved in until the next one. Other
// values of TX_MODE and CALC_MODE are stored but not acted on (logged as
// unimplemented). The other addresses are unassigned. Received messages
// wait in a queue of kQueueDepth; a message arriving at a full queue is
// dropped and counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "devices/device_support.h"
#include "devices/register_bank.h"

namespace sim {

class RangeBearing final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x20;
  static constexpr std::size_t kQueueDepth = 8;
  static constexpr double kBearingUnit = 0.0001;  // rad per count
  static constexpr int kSensors = 12;
  // Transmissions remembered for tests, oldest dropped first.
  static constexpr std::size_t kKeptTransmissions = 256;

  struct Message {
    std::uint16_t data = 0;
    double bearing_rad = 0;
    std::uint16_t range = 0;
    std::uint8_t sensor = 0;
  };
  struct Transmission {
    std::uint16_t data;
    std::uint8_t range_setting;
    vm::Time at;
    bool operator==(const Transmission&) const = default;
  };

  explicit RangeBearing(Clock clock = cpu_clock());

  // ---- Test face.
  void set_fitted(bool fitted) { fitted_ = fitted; }
  // A message heard from another robot. A sensor number outside the ring is
  // a test set-up error (std::invalid_argument). Returns false when the
  // queue is full and the message was dropped.
  bool receive(const Message& message);
  std::size_t waiting() const { return queue_.size(); }
  std::size_t dropped() const { return dropped_; }
  // Called for every value the board sends.
  void set_on_transmit(std::function<void(const Transmission&)> fn) {
    on_transmit_ = std::move(fn);
  }
  const std::deque<Transmission>& transmissions() const { return transmissions_; }
  std::uint8_t range_setting() const { return regs_.get(kTxRange); }

  // The register value of a bearing: rounded to the unit, wrapped to -pi..pi.
  static std::int16_t bearing_counts(double bearing_rad);

  DeviceLog& log() { return log_; }
  void set_trace_registers(bool on) { regs_.set_trace(on); }

 private:
  using Def = RegisterDef<RangeBearing>;
  static std::span<const Def> table();
  static constexpr std::uint8_t kTxRange = 0x0C;

  bool present() const override { return fitted_; }
  std::uint8_t read_register(std::uint8_t reg) override { return regs_.read(reg); }
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }

  std::uint8_t read_waiting(std::uint8_t addr);
  void wrote_tx_low(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_mode(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);

  Clock clock_;
  DeviceLog log_{"range-bearing"};
  RegisterBank<RangeBearing> regs_;
  bool fitted_ = true;
  std::deque<Message> queue_;
  std::size_t dropped_ = 0;
  std::function<void(const Transmission&)> on_transmit_;
  std::deque<Transmission> transmissions_;
};

}  // namespace sim
