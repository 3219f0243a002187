// The two kinds of complaint a peripheral model makes: the firmware misused
// the peripheral (the model then does what the silicon would), or the
// firmware reached a part the model does not implement. Each goes to the
// trace as a "guest" or "unimp" line once per key, so a polling loop cannot
// flood the trace, and stays readable by tests.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mcu {

class ModelLog {
 public:
  static constexpr std::size_t kKept = 64;

  explicit ModelLog(std::string peripheral) : peripheral_(std::move(peripheral)) {}

  void guest_error(std::uint32_t key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void unimplemented(std::uint32_t key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  const std::string& peripheral() const { return peripheral_; }
  const std::vector<std::string>& guest_errors() const { return guest_errors_; }
  const std::vector<std::string>& unimplemented() const { return unimplemented_; }
  void clear();

 private:
  void add(bool guest, std::uint32_t key, const char* fmt, std::va_list args);

  std::string peripheral_;
  std::set<std::uint64_t> seen_;
  std::vector<std::string> guest_errors_;
  std::vector<std::string> unimplemented_;
};

}  // namespace mcu
