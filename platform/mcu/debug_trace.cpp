#include <cstdarg>
#include <map>

#include "debug_trace.h"
#include "debug_trace_names.h"
#include "trace.h"

namespace {
std::map<const void*, const char*>& names() {
  static auto* m = new std::map<const void*, const char*>;
  return *m;
}
}  // namespace

void debug_trace(const char* kind, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  vm::trace().vline(kind, fmt, args);
  va_end(args);
}

void debug_trace_name(const void* peripheral, const char* name) { names()[peripheral] = name; }

namespace mcu {
const char* trace_name(const void* peripheral, const char* fallback) {
  const auto it = names().find(peripheral);
  return it != names().end() ? it->second : fallback;
}
}  // namespace mcu
