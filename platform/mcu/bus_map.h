// The register blocks as the bus sees them: a DMA stream given the address
// of a peripheral register reaches that register through its model, with
// the model's access rules, as the chip's bus matrix would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "register.h"

namespace mcu {

// Makes `block` (a register block of `size` bytes, nothing but registers)
// reachable by address.
void bus_map(const void* block, std::size_t size);
// The register at `address`, or nullptr when no register starts there.
const RegisterSlot* bus_register(std::uintptr_t address);

}  // namespace mcu
