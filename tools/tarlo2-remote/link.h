// The byte link to the robot: a serial device or pseudo-terminal (raw,
// 115200 baud, 8N1), or a TCP connection ("tcp:HOST:PORT").
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace remote {

class Link {
 public:
  // Opens `where`; throws std::runtime_error with a one-line reason.
  explicit Link(const std::string& where);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void write(const std::string& bytes);
  // Reads until `n` bytes came or `limit` passed; returns what came.
  std::string read_exact(std::size_t n, std::chrono::milliseconds limit);
  // Reads until nothing came for `quiet` (or `limit` passed).
  std::string read_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  // Reads until the bytes end with `suffix` (or `limit` passed).
  std::string read_until(const std::string& suffix, std::chrono::milliseconds limit);
  int fd() const { return fd_; }

 private:
  // One read of what is there, waiting at most `wait`; false on time-out.
  bool read_some(std::string& out, std::chrono::milliseconds wait);
  int fd_ = -1;
};

}  // namespace remote
