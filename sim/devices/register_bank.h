// The register machinery the chip models share.
//
// RegisterPointerDevice speaks the register-pointer protocol of most sensor
// chips: the first byte written after START selects a register, further
// written bytes go to it and the registers after it, and reads come from the
// selected register onwards (auto-increment). A read with no write part
// continues where the previous transfer left the pointer.
//
// RegisterBank is the dispatcher behind it: one table per model, written from
// the chip's datasheet, declares every register once (address, name, reset
// value, access, reserved bits, optional hooks). The bank keeps the stored
// values and applies the access rules:
//
//   kReadOnly         writes are ignored (guest error)
//   kWriteOnly        reads give 0 (guest error)
//   kReadWrite        plain storage
//   kWriteOneToClear  a written 1 clears that bit, a 0 leaves it
//   kReadToClear      read-only; a read clears the bits it returned
//
// Reserved bits read as 0 and ignore writes; writing a 1 to one is a guest
// error. Registers the chip has but the model does not act on are declared
// with `modelled = false`: they store like kReadWrite and every access is
// logged as unimplemented. Addresses absent from the table are unassigned on
// the chip: reads give 0 and writes are dropped, both logged as guest errors.
//
// Hooks: `read` computes the value of a read from the model's state instead
// of the stored byte (a value provider); `write` runs after a write changed
// the stored byte, with the old and the new value.
//
// Every access may also be traced, as a "reg" line "DEVICE r|w 0xAA NAME=0xVV",
// when set_trace(true) (off by default: the bus already traces every
// transfer, and a 250 Hz burst read per register would bury everything else).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "devices/device_support.h"
#include "devices/i2c_bus_model.h"
#include "trace.h"

namespace sim {

enum class Access : std::uint8_t {
  kReadOnly,
  kWriteOnly,
  kReadWrite,
  kWriteOneToClear,
  kReadToClear,
};

template <class Owner>
struct RegisterDef {
  using ReadHook = std::uint8_t (Owner::*)(std::uint8_t addr);
  using WriteHook = void (Owner::*)(std::uint8_t addr, std::uint8_t old_value,
                                    std::uint8_t new_value);

  std::uint8_t addr;
  const char* name;
  std::uint8_t reset = 0;
  Access access = Access::kReadWrite;
  std::uint8_t reserved = 0;
  ReadHook read = nullptr;
  WriteHook write = nullptr;
  bool modelled = true;
};

// Log keys: what kind of access went wrong, and where.
namespace register_log {
inline constexpr std::uint32_t kRead = 0x000;
inline constexpr std::uint32_t kWrite = 0x100;
inline constexpr std::uint32_t kReserved = 0x200;
inline constexpr std::uint32_t kValue = 0x300;  // a value the chip does not accept
inline constexpr std::uint32_t key(std::uint32_t kind, std::uint8_t addr) { return kind | addr; }
}  // namespace register_log

template <class Owner>
class RegisterBank {
 public:
  using Def = RegisterDef<Owner>;

  // A table with two entries for one address is a broken model: it throws
  // std::logic_error at construction. Banks of one chip sharing its log
  // tell their complaints apart by `log_key_base`.
  RegisterBank(Owner& owner, DeviceLog& log, std::span<const Def> table, std::uint32_t log_key_base = 0)
      : owner_(owner), log_(log), table_(table), log_key_base_(log_key_base) {
    index_.fill(kUnassigned);
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (index_[table_[i].addr] != kUnassigned)
        throw std::logic_error(log.device() + ": register declared twice");
      index_[table_[i].addr] = static_cast<std::int16_t>(i);
    }
    reset();
  }
  // A bank belongs to its model: a copy would call the hooks of the original.
  RegisterBank(const RegisterBank&) = delete;
  RegisterBank& operator=(const RegisterBank&) = delete;

  // Every register back to its reset value.
  void reset() {
    values_.fill(0);
    for (const Def& d : table_) values_[d.addr] = d.reset;
  }

  const Def* find(std::uint8_t addr) const {
    const std::int16_t i = index_[addr];
    return i == kUnassigned ? nullptr : &table_[static_cast<std::size_t>(i)];
  }

  // The stored byte, for the model itself (no access rules, no log).
  std::uint8_t get(std::uint8_t addr) const { return values_[addr]; }
  void set(std::uint8_t addr, std::uint8_t value) { values_[addr] = value; }
  void set_bits(std::uint8_t addr, std::uint8_t bits) { values_[addr] |= bits; }
  void clear_bits(std::uint8_t addr, std::uint8_t bits) {
    values_[addr] = static_cast<std::uint8_t>(values_[addr] & ~bits);
  }

  void set_trace(bool on) { trace_ = on; }

  // A read by the bus master.
  std::uint8_t read(std::uint8_t addr) {
    using namespace register_log;
    const Def* d = find(addr);
    if (d == nullptr) {
      log_.guest_error(log_key(kRead, addr), "read of unassigned register 0x%02x", addr);
      return 0;
    }
    if (!d->modelled) log_.unimplemented(log_key(kRead, addr), "read of %s (0x%02x)", d->name, addr);
    if (d->access == Access::kWriteOnly) {
      log_.guest_error(log_key(kRead, addr), "read of write-only %s (0x%02x)", d->name, addr);
      return 0;
    }
    std::uint8_t value = d->read != nullptr ? (owner_.*(d->read))(addr) : values_[addr];
    value = static_cast<std::uint8_t>(value & ~d->reserved);
    if (d->access == Access::kReadToClear) clear_bits(addr, value);
    if (trace_)
      vm::trace().line("reg", "%s r 0x%02x %s=0x%02x", log_.device().c_str(), addr, d->name, value);
    return value;
  }

  // A write by the bus master.
  void write(std::uint8_t addr, std::uint8_t value) {
    using namespace register_log;
    const Def* d = find(addr);
    if (d == nullptr) {
      log_.guest_error(log_key(kWrite, addr), "write 0x%02x to unassigned register 0x%02x", value,
                       addr);
      return;
    }
    if (trace_)
      vm::trace().line("reg", "%s w 0x%02x %s=0x%02x", log_.device().c_str(), addr, d->name, value);
    if (!d->modelled)
      log_.unimplemented(log_key(kWrite, addr), "write 0x%02x to %s (0x%02x)", value, d->name, addr);
    if (d->access == Access::kReadOnly || d->access == Access::kReadToClear) {
      log_.guest_error(log_key(kWrite, addr), "write 0x%02x to read-only %s (0x%02x)", value, d->name,
                       addr);
      return;
    }
    if ((value & d->reserved) != 0)
      log_.guest_error(log_key(kReserved, addr), "write 0x%02x to %s sets reserved bits 0x%02x", value,
                       d->name, value & d->reserved);
    const std::uint8_t old = values_[addr];
    const std::uint8_t masked = static_cast<std::uint8_t>(value & ~d->reserved);
    values_[addr] =
        d->access == Access::kWriteOneToClear ? static_cast<std::uint8_t>(old & ~masked) : masked;
    if (d->write != nullptr) (owner_.*(d->write))(addr, old, values_[addr]);
  }

 private:
  static constexpr std::int16_t kUnassigned = -1;

  std::uint32_t log_key(std::uint32_t kind, std::uint8_t addr) const {
    return register_log::key(kind, addr) | log_key_base_;
  }

  Owner& owner_;
  DeviceLog& log_;
  std::span<const Def> table_;
  std::uint32_t log_key_base_;
  std::array<std::int16_t, 256> index_{};
  std::array<std::uint8_t, 256> values_{};
  bool trace_ = false;
};

// The register-pointer protocol (see the top of this file).
class RegisterPointerDevice : public I2cDevice {
 public:
  bool start(bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read() override;
  void stop() override;

  std::uint8_t pointer() const { return pointer_; }

 protected:
  // Whether the chip answers its address at all.
  virtual bool present() const { return true; }
  // Once per transfer, before its first byte: virtual time does not move
  // inside a transfer, so this is where a model catches up with it.
  virtual void begin_transfer() {}
  virtual void end_transfer() {}
  virtual std::uint8_t read_register(std::uint8_t reg) = 0;
  virtual void write_register(std::uint8_t reg, std::uint8_t value) = 0;
  // The register after `reg` in a burst.
  virtual std::uint8_t next_register(std::uint8_t reg) const {
    return static_cast<std::uint8_t>(reg + 1);
  }

 private:
  std::uint8_t pointer_ = 0;
  bool expect_pointer_ = false;
  bool in_transfer_ = false;
};

}  // namespace sim
