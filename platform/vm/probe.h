// Observers of the board's wires for the tools that draw them (waveforms):
// the models report what crosses a pin or a bus line, with the timing only
// they know. Nothing is reported while no probe is attached, and a model's
// check is one load and branch.
#pragma once

#include <cstdint>
#include <span>

#include "vm_time.h"

namespace vm {

class Probe {
 public:
  virtual ~Probe() = default;
  // A pin's resolved level changed (now).
  virtual void pin(int port, int pad, bool level) = 0;
  // An I2C controller's wire step that has just ended (now), `bit` one SCL
  // period: a START (or repeated START), a byte with its ninth clock
  // (`ack` low when acknowledged, by the device or, on a read, by the
  // master), a STOP, or the bus released without one.
  virtual void i2c_start(int number, Time bit) = 0;
  virtual void i2c_byte(int number, std::uint8_t byte, bool acked, bool read, Time bit) = 0;
  virtual void i2c_stop(int number, Time bit) = 0;
  // A USART's frame whose last bit has just left (tx, reported by the
  // USART) or arrived (rx, reported by the sender on the line); `frame` is
  // its length on the wire.
  virtual void uart_frame(int number, bool tx, std::uint8_t byte, Time frame) = 0;
  // An SPI controller's stretch of frames, the last one ending now.
  virtual void spi_frames(int number, std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso,
                          Time frame) = 0;
  // A timer channel's output reference (its PWM output) at `at`.
  virtual void timer_output(int number, int channel, bool level, Time at) = 0;
};

inline Probe* g_probe = nullptr;
inline Probe* probe() { return g_probe; }
inline void set_probe(Probe* p) { g_probe = p; }

}  // namespace vm
