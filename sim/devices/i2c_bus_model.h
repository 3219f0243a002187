// The board's I2C bus: chip models attached at 7-bit addresses, each behind
// an optional fault interposer, seen by the microcontroller as one
// vm::I2cBusPort, byte by byte.
//
// Construction is explicit (the board file lists every attachment); a second
// device at an address already taken, or an address outside 0x00..0x7F, is a
// set-up error and throws std::invalid_argument. An address nobody is
// attached to is not acknowledged.
//
// Trace: one "i2c" line per transfer made whole through transfer(), after
// it ends (driven byte by byte, as the microcontroller drives it, the bus
// traces nothing: the master's driver traces its transfers, the same way):
//
//   addr=0x68 w=[3a] r=[01 ff 2c ...] ok
//
//   addr=AA     the 7-bit address, two hex digits
//   w=[..]      the bytes the master sent (present when it sent any); on a
//               data NAK the status says how many of them were acknowledged
//   r=[..]      the bytes the master received, when the read part ran
//   r=N         the read part was asked for N bytes but never ran
//   status      ok       the transfer completed
//               nak      the address was not acknowledged
//               nak@N    byte N of the write part (from 0) was not acknowledged
//               held     a device held the clock; the master times out
//
// Byte lists longer than kTraceMaxBytes end in "+N" for the bytes not shown.
// Chip models add "guest" and "unimp" lines for their complaints (see
// DeviceLog) and, when asked, "reg" lines per register access.
//
// Building the board's bus (models first, they must outlive the bus):
//
//   sim::Mpu9250 imu({.seed = seed});
//   sim::GroundModule ground;
//   sim::RangeBearing rab;
//   sim::RegisterFile image;
//   sim::I2cBusModel i2c({
//       {sim::Mpu9250::kAddress, &imu},   // or kAddressAd0High, or an Icm20948
//       {sim::Ak8963::kAddress, &imu.magnetometer_port()},
//       {sim::GroundModule::kAddress, &ground},
//       {sim::RangeBearing::kAddress, &rab},
//       {sim::RegisterFile::kImageAddress, &image},
//   });
//   vm::board().i2c1 = &i2c;
//   if (auto f = sim::parse_i2c_fault(option)) i2c.set_fault(f->addr7, f->fault);
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"

namespace sim {

// The bus face of a chip: what it sees of a transfer, byte by byte.
// A combined transfer is start(write), write()..., start(read) (repeated
// start), read()..., stop(). The master acknowledges every byte it reads
// except the last, which the device need not care about.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // START or repeated START with this device's address; `read` is the R/W
  // bit. Returning false leaves the address unacknowledged.
  virtual bool start(bool read) = 0;
  // A byte written by the master; returning false NAKs it (the master then
  // sends STOP).
  virtual bool write(std::uint8_t byte) = 0;
  // The next byte for the master to read.
  virtual std::uint8_t read() = 0;
  // STOP: the transfer is over. Called once per transfer the device
  // acknowledged.
  virtual void stop() = 0;
};

// Runs one combined transfer against a single device: the bus uses it, and
// so do chips with an I2C master of their own (the MPU-9250's auxiliary bus).
vm::I2cResult run_transfer(I2cDevice& device, std::span<const std::uint8_t> tx,
                           std::span<std::uint8_t> rx);

// A fault interposed in front of one attachment. Transfers it does not act
// on pass through to the device unchanged; transfers it acts on never reach
// the device.
struct I2cFault {
  enum class Kind {
    kNone,
    kAbsent,       // the address is not acknowledged, as if nothing were fitted
    kNak,          // the address is acknowledged, the first written byte is not
                   // (a transfer with no write part is refused at its address)
    kHoldClock,    // the device stretches the clock for ever
    kNakRegister,  // NAKs the first written byte when it equals `reg`
  };

  Kind kind = Kind::kNone;
  std::uint8_t reg = 0;
  // Number of transfers the fault still acts on; 0 means until removed.
  // When the count runs out the fault removes itself.
  std::uint32_t remaining = 0;

  static I2cFault absent() { return {Kind::kAbsent}; }
  static I2cFault nak() { return {Kind::kNak}; }
  static I2cFault hold_clock() { return {Kind::kHoldClock}; }
  static I2cFault nak_register(std::uint8_t r) { return {Kind::kNakRegister, r}; }
  // Limits the fault to the next `n` transfers it acts on.
  I2cFault times(std::uint32_t n) const {
    I2cFault f = *this;
    f.remaining = n;
    return f;
  }

  bool operator==(const I2cFault&) const = default;
};

// A fault given as a run option: "ADDR:KIND[/N]" with ADDR in hex (0x68) or
// decimal, KIND one of absent, nak, held, nakreg=REG, and /N limiting it to
// the next N transfers it acts on. Examples: "0x68:held/1", "0x60:absent",
// "0x68:nakreg=0x75". Returns nullopt for text that does not parse.
struct I2cFaultOption {
  std::uint8_t addr7;
  I2cFault fault;
};
std::optional<I2cFaultOption> parse_i2c_fault(std::string_view text);

class I2cBusModel final : public vm::I2cBusPort {
 public:
  struct Attachment {
    std::uint8_t addr7;
    I2cDevice* device;
  };
  static constexpr std::size_t kTraceMaxBytes = 64;

  // `trace_kind` names the bus in the trace; nullptr keeps its transfers out
  // of the trace (a bus inside a chip package, which no pin shows).
  explicit I2cBusModel(std::initializer_list<Attachment> attachments = {},
                       const char* trace_kind = "i2c");

  // Adds a device while the board is being built. Throws
  // std::invalid_argument on a taken or invalid address or a null device.
  void attach(std::uint8_t addr7, I2cDevice& device);
  I2cDevice* device_at(std::uint8_t addr7) const;

  // Faults per attachment. Setting one where nothing is attached is a
  // set-up error (std::invalid_argument).
  void set_fault(std::uint8_t addr7, const I2cFault& fault);
  void clear_fault(std::uint8_t addr7) { set_fault(addr7, I2cFault{}); }
  const I2cFault& fault(std::uint8_t addr7) const;

  // A whole transfer, faults applied to it as a whole, traced.
  vm::I2cResult transfer(std::uint8_t addr7, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);

  // The bus face, byte by byte.
  vm::I2cAck start(std::uint8_t addr7, bool read) override;
  vm::I2cAck write(std::uint8_t byte) override;
  vm::I2cAck read(std::uint8_t& byte, bool ack) override;
  void stop() override;

 private:
  struct Slot {
    I2cDevice* device = nullptr;
    I2cFault fault;
  };
  // The transfer under way on the byte face.
  struct Session {
    Slot* slot = nullptr;   // the slot addressed
    bool active = false;    // between the first START and STOP
    bool started = false;   // the device saw its START
    bool held = false;      // a device holds the clock
    bool deferred = false;  // the fault decides at the first written byte
  };
  // A fault acted on a transfer: one less to go.
  static void count_down(Slot& slot);
  static void check_address(std::uint8_t addr7);
  Slot& attached_slot(std::uint8_t addr7);
  // The outcome the fault of `slot` imposes on this transfer, if any.
  std::optional<vm::I2cResult> apply_fault(Slot& slot, std::span<const std::uint8_t> tx);
  void trace(std::uint8_t addr7, std::span<const std::uint8_t> tx, std::span<const std::uint8_t> rx,
             const vm::I2cResult& result) const;

  std::vector<Slot> slots_ = std::vector<Slot>(128);
  const char* trace_kind_;
  Session session_;
};

// Installs a fault for the lifetime of the guard and puts back whatever was
// there before, so a test cannot leak a fault into the next one.
class ScopedI2cFault {
 public:
  ScopedI2cFault(I2cBusModel& bus, std::uint8_t addr7, const I2cFault& fault)
      : bus_(bus), addr7_(addr7), previous_(bus.fault(addr7)) {
    bus_.set_fault(addr7_, fault);
  }
  ~ScopedI2cFault() { bus_.set_fault(addr7_, previous_); }
  ScopedI2cFault(const ScopedI2cFault&) = delete;
  ScopedI2cFault& operator=(const ScopedI2cFault&) = delete;

 private:
  I2cBusModel& bus_;
  std::uint8_t addr7_;
  I2cFault previous_;
};

}  // namespace sim
