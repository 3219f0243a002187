// Virtual time: nanoseconds since power-on, the one clock of the virtual board.
#pragma once

#include <cstdint>

namespace vm {

using Time = std::uint64_t;

inline constexpr Time kNanosecond = 1;
inline constexpr Time kMicrosecond = 1000;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;

// The core clock of the STM32F407 as configured by the board.
inline constexpr std::uint64_t kCoreHz = 168'000'000;

// 168 cycles per 1000 ns is 21 per 125.
static_assert(kCoreHz == 168'000'000);
constexpr std::uint64_t ns_to_cycles(Time t) { return t / 125 * 21 + t % 125 * 21 / 125; }
constexpr Time cycles_to_ns(std::uint64_t c) {
  return (c / kCoreHz) * kSecond + (c % kCoreHz) * kSecond / kCoreHz;
}

}  // namespace vm
