// Peripheral registers as the firmware sees them: fields of a register block
// that read and write through the peripheral's model, so that write-only,
// set/reset and read-to-clear registers behave as on the chip. On the chip
// the same names are volatile words at the peripheral's address.
#pragma once

#include <cstdint>

#if defined(TARLO2_TARGET)
namespace mcu {
// On the chip a register is a volatile word of the peripheral.
using Reg32 = volatile std::uint32_t;
using Reg16 = volatile std::uint16_t;
using Reg8 = volatile std::uint8_t;
}  // namespace mcu
#else
namespace mcu {

// Where a peripheral sits decides what an access costs the core.
enum class Bus { kApb, kAhb, kPpb };

class RegisterModel {
 public:
  explicit RegisterModel(Bus bus) : bus_(bus) {}
  virtual ~RegisterModel() = default;

  // The firmware's accesses: charged to the core, then applied.
  std::uint32_t read(int id);
  void write(int id, std::uint32_t value, std::uint32_t mask);
  // Address registers (a DMA stream's memory and peripheral addresses) hold
  // a whole host pointer here, where the chip's hold 32 bits.
  std::uintptr_t read_address(int id);
  void write_address(int id, std::uintptr_t value);

  virtual std::uint32_t read_reg(int id) = 0;
  virtual void write_reg(int id, std::uint32_t value, std::uint32_t mask) = 0;
  virtual std::uintptr_t read_address_reg(int id);
  virtual void write_address_reg(int id, std::uintptr_t value);

 protected:
  // An access that takes the core's time (the flash stalls it for an
  // erase) asks for finish_access(), run as the core once the access is
  // done.
  void finish_after_access() { finish_pending_ = true; }
  virtual void finish_access() {}

 private:
  void finish();

  Bus bus_;
  bool finish_pending_ = false;
};

// One register as the bus sees it, whatever its width: what a DMA stream
// reaches through the address it was given.
class RegisterSlot {
 public:
  constexpr RegisterSlot(RegisterModel* model, int id, int shift) : model_(model), id_(id), shift_(shift) {}
  RegisterSlot(const RegisterSlot&) = delete;
  RegisterSlot& operator=(const RegisterSlot&) = delete;

  // A bus access of `bytes` (1, 2 or 4) at this register by another bus
  // master (a DMA stream): hardware, so nothing of the core's.
  std::uint32_t bus_read(unsigned bytes) const {
    return (model_->read_reg(id_) >> shift_) & width_mask(bytes);
  }
  void bus_write(std::uint32_t value, unsigned bytes) const {
    model_->write_reg(id_, (value & width_mask(bytes)) << shift_, width_mask(bytes) << shift_);
  }

 protected:
  static constexpr std::uint32_t width_mask(unsigned bytes) {
    return bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1u;
  }
  RegisterModel* model_;
  int id_;
  int shift_;
};

// A register, or the 8- or 16-bit part of one that `shift` selects. A read
// made for its side effect is written `(void)static_cast<uint32_t>(REG)`,
// which reads on the chip too; `(void)REG` alone reads nothing here.
template <typename T>
class RegisterField : public RegisterSlot {
 public:
  constexpr RegisterField(RegisterModel* model, int id, int shift = 0) : RegisterSlot(model, id, shift) {}

  operator T() const { return static_cast<T>(model_->read(id_) >> shift_); }
  RegisterField& operator=(T v) {
    model_->write(id_, static_cast<std::uint32_t>(v) << shift_, kMask << shift_);
    return *this;
  }
  RegisterField& operator=(const RegisterField& other) { return *this = static_cast<T>(other); }
  RegisterField& operator|=(T v) { return *this = static_cast<T>(static_cast<T>(*this) | v); }
  RegisterField& operator&=(T v) { return *this = static_cast<T>(static_cast<T>(*this) & v); }
  RegisterField& operator^=(T v) { return *this = static_cast<T>(static_cast<T>(*this) ^ v); }

 private:
  static constexpr std::uint32_t kMask = static_cast<std::uint32_t>(static_cast<T>(~T{0}));
};

using Reg32 = RegisterField<std::uint32_t>;
using Reg16 = RegisterField<std::uint16_t>;
using Reg8 = RegisterField<std::uint8_t>;

// An address register: written and read as a pointer-wide integer.
class AddressRegister : public RegisterSlot {
 public:
  constexpr AddressRegister(RegisterModel* model, int id) : RegisterSlot(model, id, 0) {}
  operator std::uintptr_t() const { return model_->read_address(id_); }
  AddressRegister& operator=(std::uintptr_t v) {
    model_->write_address(id_, v);
    return *this;
  }
};

}  // namespace mcu
#endif  // !TARLO2_TARGET
