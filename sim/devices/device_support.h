// Small pieces every chip model shares: the clock it reads virtual time
// from, three-axis physical quantities, and the log of its complaints.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cpu.h"
#include "vm_time.h"

namespace sim {

// Where a model reads the current virtual time. The board passes the
// virtual CPU's clock; unit tests pass a time they step by hand.
using Clock = std::function<vm::Time()>;
inline Clock cpu_clock() {
  return [] { return vm::cpu().now(); };
}

// The 32-bit seed of a model's generator from a run's 64-bit seed.
constexpr std::uint32_t seed32(std::uint64_t seed) {
  return static_cast<std::uint32_t>(seed ^ (seed >> 32));
}

// x, y, z of a physical quantity in a chip's own axes.
using Axes3 = std::array<double, 3>;

// The two kinds of complaint a model makes: the firmware misused the chip
// (the model then does what the silicon would), or the firmware reached a
// part of the chip the model does not implement. Each complaint goes to the
// trace as a "guest" or "unimp" line; a complaint repeated with the same key
// is counted but traced only the first time, so a polling loop cannot flood
// the trace.
class DeviceLog {
 public:
  enum class Kind { kGuestError, kUnimplemented };
  struct Entry {
    Kind kind;
    std::string text;
  };
  // Messages kept for tests to read back; older ones are dropped.
  static constexpr std::size_t kKeptEntries = 64;

  explicit DeviceLog(std::string device) : device_(std::move(device)) {}

  const std::string& device() const { return device_; }

  // `key` identifies the kind of misuse (typically access type and
  // register); equal keys of the same kind are traced once.
  void guest_error(std::uint32_t key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void unimplemented(std::uint32_t key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  std::size_t count(Kind kind) const {
    return kind == Kind::kGuestError ? guest_errors_ : unimplemented_;
  }
  const std::vector<Entry>& entries() const { return entries_; }
  void clear();

 private:
  void add(Kind kind, std::uint32_t key, const char* fmt, std::va_list args);

  std::string device_;
  std::size_t guest_errors_ = 0;
  std::size_t unimplemented_ = 0;
  std::set<std::uint64_t> seen_;
  std::vector<Entry> entries_;
};

}  // namespace sim
