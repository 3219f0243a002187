/*
 * Keeps the register blocks sorted by start address so that a binary search can turn a bus address
 * into its register.
 */
#include "bus_map.h"

#include <algorithm>
#include <vector>

namespace mcu {

namespace {

struct Range {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// Never freed, so lookups keep working while other static objects are destroyed.
std::vector<Range>& ranges() {
  static auto* r = new std::vector<Range>;
  return *r;
}

}  // namespace

void bus_map(const void* block, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  std::vector<Range>& r = ranges();
  const auto at = std::lower_bound(r.begin(), r.end(), begin, [](const Range& x, std::uintptr_t b) { return x.begin < b; });
  r.insert(at, Range{begin, begin + size});
}

const RegisterSlot* bus_register(std::uintptr_t address) {
  const std::vector<Range>& r = ranges();
  auto it = std::upper_bound(r.begin(), r.end(), address, [](std::uintptr_t a, const Range& x) { return a < x.begin; });
  // No block starts at or below the address, so stepping back would leave the vector.
  if (it == r.begin()) return nullptr;
  --it;
  if (address >= it->end || (address - it->begin) % sizeof(RegisterSlot) != 0) return nullptr;
  return reinterpret_cast<const RegisterSlot*>(address);
}

}  // namespace mcu
