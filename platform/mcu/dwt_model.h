// The Cortex-M4 data watchpoint unit's cycle counter as a model: it counts
// the virtual CPU's cycles while both enables are set.
#pragma once

#include <cstdint>

#include "cortex_dwt.h"
#include "register.h"

namespace mcu {

class Dwt final : public RegisterModel {
 public:
  enum Id { kCtrl, kCyccnt, kDemcr };

  Dwt();
  std::uint32_t read_reg(int id) override;
  void write_reg(int id, std::uint32_t value, std::uint32_t mask) override;

  DWT_Type* dwt() { return &dwt_; }
  CoreDebug_Type* core_debug() { return &core_debug_; }

 private:
  bool counting() const;
  std::uint32_t count() const;

  std::uint32_t ctrl_ = 0;
  std::uint32_t demcr_ = 0;
  // The counter's value at `since` (core cycles since power-on).
  std::uint32_t base_ = 0;
  std::uint64_t since_ = 0;
  DWT_Type dwt_;
  CoreDebug_Type core_debug_;
};

Dwt& dwt();

}  // namespace mcu

