/*
 * Carries bytes over a serial line in both directions: those for the firmware wait in a queue that
 * a timed event drains one per frame time, while those from the firmware are recorded and then
 * handed to an optional callback.
 */
#include "coprocessor_uart.h"

#include "cpu.h"
#include "probe.h"

namespace sim {

namespace {
// Ten bits per byte (start, eight data, stop), about 86.8 microseconds.
constexpr vm::Time kFrameTime = vm::kSecond * 10 / CoprocessorUart::kBaud;
}  // namespace

CoprocessorUart::CoprocessorUart(vm::SerialLine& line) : line_(line) {
  next_.bind(&CoprocessorUart::deliver, this, vm::event_priority::kDevice);
  line_.on_transmit = [this](std::uint8_t b) {
    received_.push_back(b);
    if (on_byte) on_byte(b);
  };
}

void CoprocessorUart::send(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) queue({b, 0});
}

void CoprocessorUart::send_with_error(std::uint8_t byte, std::uint32_t errors) { queue({byte, errors}); }

void CoprocessorUart::queue(Pending p) {
  pending_.push_back(p);
  // While the event is armed, deliver() reschedules itself until the queue is empty.
  if (!next_.armed()) vm::cpu().schedule_in(next_, kFrameTime);
}

void CoprocessorUart::deliver(void* self) {
  auto* u = static_cast<CoprocessorUart*>(self);
  if (u->pending_.empty()) return;
  const Pending p = u->pending_.front();
  u->pending_.pop_front();
  // The line's levels are the sender's: at its baud rate, whatever the
  // USART expects.
  if (vm::Probe* probe = vm::probe()) probe->uart_frame(3, false, p.byte, kFrameTime);
  u->line_.send_to_mcu(p.byte, p.errors);
  if (!u->pending_.empty()) vm::cpu().schedule_in(u->next_, kFrameTime);
}

}  // namespace sim
