/*
 * Counts and records the complaints of a chip model; both public entry points pass their arguments
 * to one routine that counts first, then drops repeats before formatting.
 */
#include "devices/device_support.h"

#include <cstdarg>
#include <cstdio>

#include "trace.h"

namespace sim {

void DeviceLog::guest_error(std::uint32_t key, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  add(Kind::kGuestError, key, fmt, args);
  va_end(args);
}

void DeviceLog::unimplemented(std::uint32_t key, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  add(Kind::kUnimplemented, key, fmt, args);
  va_end(args);
}

void DeviceLog::add(Kind kind, std::uint32_t key, const char* fmt, std::va_list args) {
  (kind == Kind::kGuestError ? guest_errors_ : unimplemented_)++;
  // The kind sits above the 32-bit key, so equal keys of different kinds stay distinct.
  const std::uint64_t full_key = (static_cast<std::uint64_t>(kind) << 32) | key;
  if (!seen_.insert(full_key).second) return;

  char text[256];
  std::vsnprintf(text, sizeof text, fmt, args);
  if (entries_.size() == kKeptEntries) entries_.erase(entries_.begin());
  entries_.push_back({kind, text});
  vm::trace().line(kind == Kind::kGuestError ? "guest" : "unimp", "%s %s", device_.c_str(), text);
}

void DeviceLog::clear() {
  guest_errors_ = 0;
  unimplemented_ = 0;
  // Forgetting the keys lets a complaint already traced be traced again.
  seen_.clear();
  entries_.clear();
}

}  // namespace sim
