// The trace: one line per observable event of the board, each starting with
// the virtual time in microseconds, then a kind ("pin", "usb", "uart",
// "thread", "halt", "i2c", ...) and the details. Identical runs give
// identical traces, so nothing of the host may appear in a line.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vm {

class Trace {
 public:
  // Writes to `file` (not owned); nullptr stops writing to a file.
  void set_file(std::FILE* file) { file_ = file; }
  // Keeps lines in memory as well (tests read them back).
  void set_capture(bool on) { capture_ = on; }
  bool enabled() const { return file_ != nullptr || capture_; }

  void line(const char* kind, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vline(const char* kind, const char* fmt, std::va_list args);

  const std::string& captured() const { return captured_; }
  void clear_captured() { captured_.clear(); }
  void flush();

 private:
  void write(const char* kind, const char* fmt, std::va_list args);

  std::FILE* file_ = nullptr;
  bool capture_ = false;
  std::string captured_;
};

Trace& trace();

}  // namespace vm
