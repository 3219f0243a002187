// The radio co-processor's end of the USART3 line: it relays bytes between
// its wireless host and the firmware at the line's rate, and can corrupt a
// byte with a line error for fault tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "board_interface.h"
#include "timeline.h"

namespace sim {

class CoprocessorUart {
 public:
  static constexpr std::uint32_t kBaud = 115200;

  explicit CoprocessorUart(vm::SerialLine& line);

  // Bytes from the wireless host, sent one frame time apart.
  void send(std::span<const std::uint8_t> bytes);
  // One byte carrying line errors (vm::line_error bits).
  void send_with_error(std::uint8_t byte, std::uint32_t errors);

  // Bytes the firmware sent, in order.
  const std::vector<std::uint8_t>& received() const { return received_; }
  void clear_received() { received_.clear(); }
  std::function<void(std::uint8_t)> on_byte;

 private:
  struct Pending {
    std::uint8_t byte;
    std::uint32_t errors;
  };
  void queue(Pending p);
  static void deliver(void* self);

  vm::SerialLine& line_;
  std::deque<Pending> pending_;
  std::vector<std::uint8_t> received_;
  vm::Event next_;
};

}  // namespace sim
