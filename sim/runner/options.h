// Command line of tarlo2-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vm_time.h"

namespace runner {

struct Endpoint {
  enum class Kind { kNone, kStdio, kPty, kTcp };
  Kind kind = Kind::kNone;
  int port = 0;
};

struct Options {
  int selector = 8;
  std::optional<vm::Time> duration;  // run for this much virtual time, then exit 0
  bool fast = false;
  double speed = 1.0;
  Endpoint usb{Endpoint::Kind::kStdio, 0};
  Endpoint uart{Endpoint::Kind::kNone, 0};
  std::string trace_file;
  std::uint64_t seed = 1;
  std::string world_file;
  std::string flash_file;
  bool help = false;
};

// Parses the arguments; on a bad option returns nullopt and a one-line reason.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error);

// "3s", "250ms", "20us", "1.5m" as virtual time.
std::optional<vm::Time> parse_duration(const std::string& text);

extern const char* const kUsage;

}  // namespace runner
