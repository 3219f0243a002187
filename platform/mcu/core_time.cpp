#include <algorithm>

#include "cortex_core.h"
#include "cpu.h"
#include "stm32_clock_tree.h"

namespace {
// What the nanoseconds charged so far leave of a cycle, so that they add up.
std::uint64_t g_carry = 0;
// The last count asked for, split once into whole nanoseconds and the
// remainder: callers charge the same count over and over (an interpreted
// instruction), and a division per charge would cost more than the rest.
std::uint64_t g_cycles = 0, g_whole = 0, g_rest = 0;

void split(std::uint64_t cycles) {
  if (cycles != g_cycles) {
    g_cycles = cycles;
    g_whole = cycles * 1000000000ULL / STM32_HCLK;
    g_rest = cycles * 1000000000ULL % STM32_HCLK;
  }
}

std::uint64_t next_ns() {
  std::uint64_t ns = g_whole;
  g_carry += g_rest;
  if (g_carry >= STM32_HCLK) {
    g_carry -= STM32_HCLK;
    ++ns;
  }
  return ns;
}
}  // namespace

void core_spend_cycles(std::uint64_t cycles) {
  split(cycles);
  const std::uint64_t ns = next_ns();
  // The charge's own pointer: cpu(), inline in charged code too, may be the
  // charged copy at link time and cost a block.
  vm::detail::charged_cpu->charge(ns);
}

std::uint32_t core_charges_before_interrupt(std::uint64_t cycles) {
  split(cycles);
  const vm::Time room = vm::detail::charged_cpu->charge_room();
  // Each charge is at most one nanosecond above the whole part.
  return room == 0 ? 0 : static_cast<std::uint32_t>(std::min<vm::Time>((room - 1) / (g_whole + 1), 1u << 30));
}

void core_spend_cycles_times(std::uint64_t cycles, std::uint32_t count) {
  if (count == 0) return;
  split(cycles);
  // The carry after `count` charges, in one step.
  const std::uint64_t rest = g_carry + g_rest * count;
  g_carry = rest % STM32_HCLK;
  vm::detail::charged_cpu->charge(g_whole * count + rest / STM32_HCLK);
}
