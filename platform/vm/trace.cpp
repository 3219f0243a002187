/*
 * Formats each event once, stamped with the CPU's virtual time, and gives the same bytes to the
 * file and the memory capture.
 */
#include "trace.h"

#include <algorithm>
#include <cinttypes>

#include "cpu.h"

namespace vm {

Trace& trace() {
  static Trace instance;
  return instance;
}

void Trace::line(const char* kind, const char* fmt, ...) {
  if (!enabled()) return;
  std::va_list args;
  va_start(args, fmt);
  vline(kind, fmt, args);
  va_end(args);
}

void Trace::vline(const char* kind, const char* fmt, std::va_list args) {
  if (!enabled()) return;
  // Recording is the simulator's work, never the core's.
  cpu().as_model([&] { write(kind, fmt, args); });
}

void Trace::write(const char* kind, const char* fmt, std::va_list args) {
  // Details beyond 511 characters are cut here, so the newline still fits in the text after a
  // short kind.
  char body[512];
  std::vsnprintf(body, sizeof body, fmt, args);
  char text[600];
  const int n = std::snprintf(text, sizeof text, "%" PRIu64 " %s %s\n", cpu().now() / kMicrosecond,
                              kind, body);
  // The count returned is the uncut length: 700 becomes the 599 characters held, and an error
  // writes nothing.
  const std::size_t len = n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
  if (file_ != nullptr) std::fwrite(text, 1, len, file_);
  if (capture_) captured_.append(text, len);
}

void Trace::flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace vm
