/*
 * Formats, keeps and traces a peripheral model's complaints; both reporting calls hand their
 * arguments to add, which lets a key through once per kind.
 */
#include "model_log.h"

#include <cstdio>

#include "trace.h"

namespace mcu {

void ModelLog::guest_error(std::uint32_t key, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  add(true, key, fmt, args);
  va_end(args);
}

void ModelLog::unimplemented(std::uint32_t key, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  add(false, key, fmt, args);
  va_end(args);
}

void ModelLog::add(bool guest, std::uint32_t key, const char* fmt, std::va_list args) {
  // Bit 32 separates the kinds: key 1 is stored as 0x100000001 for a guest error, as 1 otherwise.
  const std::uint64_t full = (static_cast<std::uint64_t>(guest) << 32) | key;
  if (!seen_.insert(full).second) return;
  char text[200];
  std::vsnprintf(text, sizeof text, fmt, args);
  std::vector<std::string>& kept = guest ? guest_errors_ : unimplemented_;
  // The dropped text's key stays in seen_, so it is not reported again before clear().
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.emplace_back(text);
  vm::trace().line(guest ? "guest" : "unimp", "%s %s", peripheral_.c_str(), text);
}

void ModelLog::clear() {
  seen_.clear();
  guest_errors_.clear();
  unimplemented_.clear();
}

}  // namespace mcu
