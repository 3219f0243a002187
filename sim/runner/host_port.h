// Host endpoints of the runner: where a port of the virtual board meets the
// real machine (the terminal, a pseudo-terminal, a loopback TCP port).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace runner {

class HostPort {
 public:
  // Opens the endpoint; nullptr (and a reason) when it cannot be opened,
  // and also for Kind::kNone with an empty reason.
  static std::unique_ptr<HostPort> open(const Endpoint& e, const std::string& what, std::string* error);

  virtual ~HostPort() = default;
  // Descriptors worth waiting on for input.
  virtual std::vector<int> poll_fds() const = 0;
  // What the host sent since the last call (never blocks).
  virtual std::string read_available() = 0;
  // Bytes to the host, unchanged; dropped when nobody listens.
  virtual void write(const std::uint8_t* data, std::size_t n) = 0;
};

}  // namespace runner
