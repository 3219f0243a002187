// What the remote-control loop's fuzz target puts behind the loop: its
// channel, fed from the current input, and every service it calls, giving
// values drawn from the input's own generator (extremes included), so that
// one input always runs the same way.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace fuzz {

// The loop ran out of input: thrown from a read of the channel.
struct EndOfInput {};

struct Session {
  std::string input;
  std::size_t at = 0;
  std::mt19937_64 rng;
  int selector = 8;
  // Bytes the loop sent, and the largest single write.
  std::size_t sent = 0;
  std::size_t largest_write = 0;
  std::size_t writes = 0;
  // Calls into the fakes since the last byte was taken: a loop that goes on
  // without reading is a hang.
  std::uint64_t calls_since_read = 0;
};

Session& session();
// Starts an input; selector 3 or 15 puts the loop on the radio channel.
void begin(const std::string& input, int selector, std::uint64_t seed);

}  // namespace fuzz
