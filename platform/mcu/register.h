// Peripheral registers as the firmware sees them: fields of a register block
// that read and write through the peripheral's model, so that write-only,
// set/reset and read-to-clear registers behave as on the chip.
#pragma once

#include <cstdint>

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

  virtual std::uint32_t read_reg(int id) = 0;
  virtual void write_reg(int id, std::uint32_t value, std::uint32_t mask) = 0;

 private:
  Bus bus_;
};

// A register (or a 16-bit half of one: `mask` and `shift` select it).
template <typename T>
class RegisterField {
 public:
  RegisterField(RegisterModel* model, int id, int shift = 0)
      : model_(model), id_(id), shift_(shift) {}
  RegisterField(const RegisterField&) = delete;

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
  RegisterModel* model_;
  int id_;
  int shift_;
};

using Reg32 = RegisterField<std::uint32_t>;
using Reg16 = RegisterField<std::uint16_t>;

}  // namespace mcu
