// Small pieces the peripheral models share.
#pragma once

#include "cpu.h"

namespace mcu {

// Builds a model: in zero time, even when the firmware's first register
// access is what creates it.
template <typename F>
auto build_model(F make) {
  decltype(make()) built{};
  vm::cpu().as_model([&] { built = make(); });
  return built;
}

}  // namespace mcu
