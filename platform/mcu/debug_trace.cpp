/*
 * Builds trace lines and hands them to the shared vm::trace() sink, either straight from a
 * printf-style format or as a one-line summary of an I2C transfer with address, data and outcome.
 * A process-wide map ties peripheral addresses to display names: debug_trace_name fills it, and
 * mcu::trace_name reads it with a fallback for peripherals without an entry.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "debug_trace.h"
#include "debug_trace_names.h"
#include "i2c_model.h"
#include "trace.h"

namespace {
// Allocated on first use and never freed, so lookups still work during static destruction. It
// holds the name pointers, not copies: a name must outlive its use here.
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

namespace {
// Longer lists end in "+N", the bytes not shown.
constexpr std::size_t kListedBytes = 64;

void append_bytes(std::string& out, const std::uint8_t* bytes, std::size_t n) {
  out += '[';
  const std::size_t shown = std::min(n, kListedBytes);
  char hex[4];
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += hex;
  }
  if (shown < n) out += " +" + std::to_string(n - shown);
  out += ']';
}
}  // namespace

void debug_trace_i2c(const void* peripheral, std::uint8_t addr7, const std::uint8_t* tx, std::size_t txn, const std::uint8_t* rx,
                     std::size_t rxn, bool read_ran, const char* outcome, int at) {
  if (!vm::trace().enabled()) return;
  char head[16];
  std::snprintf(head, sizeof head, "addr=0x%02x", addr7);
  std::string text = head;
  if (txn > 0) {
    text += " w=";
    append_bytes(text, tx, txn);
  }
  if (rxn > 0) {
    text += " r=";
    // A read that did not run shows only its requested length, as in "r=4", and rx is not touched.
    if (read_ran) append_bytes(text, rx, rxn);
    else text += std::to_string(rxn);
  }
  text += ' ';
  const bool held = std::string_view(outcome) == "timeout" && mcu::i2c_clock_held(peripheral);
  text += held ? "held" : outcome;
  if (at >= 0) text += "@" + std::to_string(at);
  vm::trace().line("i2c", "%s", text.c_str());
}

void debug_trace_name(const void* peripheral, const char* name) { names()[peripheral] = name; }

namespace mcu {
const char* trace_name(const void* peripheral, const char* fallback) {
  const auto it = names().find(peripheral);
  return it != names().end() ? it->second : fallback;
}
}  // namespace mcu
