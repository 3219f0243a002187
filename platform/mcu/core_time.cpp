#include "cortex_core.h"
#include "cpu.h"
#include "stm32_clock_tree.h"

namespace {
// What the nanoseconds charged so far leave of a cycle, so that they add up.
std::uint64_t g_carry = 0;
}  // namespace

void core_spend_cycles(std::uint64_t cycles) {
  const std::uint64_t total = cycles * 1000000000ULL + g_carry;
  g_carry = total % STM32_HCLK;
  // The charge's own pointer: cpu(), inline in charged code too, may be the
  // charged copy at link time and cost a block.
  vm::detail::charged_cpu->charge(total / STM32_HCLK);
}
