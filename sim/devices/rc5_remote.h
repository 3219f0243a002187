// An RC5 remote control and the robot's demodulating receiver: key presses
// become RC5 frames (14 bits of two 889 us halves, Manchester coded, the
// carrier in the second half of a 1), repeated every 114 ms while the key is
// held, and the receiver's output on PD3 goes low while the carrier shines.
// The toggle bit flips at each new press. Each edge moves by a small seeded
// jitter, as a real receiver's would.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "timeline.h"
#include "vm_time.h"

namespace sim {

class Rc5Remote {
 public:
  static constexpr vm::Time kHalfBit = 889 * vm::kMicrosecond;
  static constexpr vm::Time kRepeat = 114 * vm::kMillisecond;
  static constexpr int kFrameBits = 14;
  // The largest shift of an edge from its ideal time.
  static constexpr vm::Time kJitter = 20 * vm::kMicrosecond;

  struct Press {
    vm::Time at;
    std::uint8_t address;  // 0 to 31
    std::uint8_t command;  // 0 to 127 (64 and up: the second start bit is 0)
    vm::Time hold = 0;     // frames repeat while held; one frame when 0
  };

  explicit Rc5Remote(std::uint64_t seed);
  Rc5Remote(const Rc5Remote&) = delete;
  Rc5Remote& operator=(const Rc5Remote&) = delete;

  // Queues a press; presses play in time order, a press that starts while
  // another's frames are still on the air waits for them.
  void press(const Press& p);

  // The 14-bit frame of a press, first start bit in bit 13.
  static std::uint16_t frame(std::uint8_t address, std::uint8_t command, bool toggle);
  // Ideal times of the receiver's edges for one frame starting at `start`
  // (the first start bit's first half), each with the level it goes to.
  struct Edge {
    vm::Time at;
    bool level;
  };
  static std::vector<Edge> frame_edges(std::uint16_t bits, vm::Time start);

  // Parses "AT:ADDR:CMD[:HOLD]" (AT and HOLD durations); nullopt and a
  // reason on a bad one.
  static std::optional<Press> parse(const std::string& text, std::string* error);

 private:
  static void edge_due(void* self);
  void schedule_next();
  void queue_frames(const Press& p, bool toggle);

  std::mt19937 rng_;
  std::uniform_int_distribution<std::int64_t> jitter_;
  std::vector<Press> pending_;  // presses not yet turned into edges, in time order
  std::deque<Edge> edges_;
  vm::Time busy_until_ = 0;
  bool toggle_ = false;
  vm::Event edge_;
};

}  // namespace sim
