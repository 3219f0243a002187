// The board interface: the one narrow place where the microcontroller meets
// the rest of the virtual board. Pin levels, analog inputs, bus transactions
// and byte streams cross here; nothing of the firmware and nothing of the
// world does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vm_time.h"

namespace vm {

// ---------------------------------------------------------------- pins
inline constexpr int kGpioPorts = 9;  // GPIOA .. GPIOI
inline constexpr int kGpioPads = 16;

enum GpioPort : int { kPortA, kPortB, kPortC, kPortD, kPortE, kPortF, kPortG, kPortH, kPortI };

// "PB8" style name of a pin, for traces and messages.
std::string pin_name(int port, int pad);

class PinBus {
 public:
  using Watcher = std::function<void(bool level)>;

  // Board side: drives a pin from outside; nullopt releases it (the pin's
  // pull or output then decides its level).
  void drive(int port, int pad, std::optional<bool> level);
  std::optional<bool> external(int port, int pad) const { return external_[port][pad]; }

  // The actual level of the pin (output latch for outputs, outside drive or
  // pull for inputs).
  bool level(int port, int pad) const { return level_[port][pad]; }

  // Devices watching a pin hear every change of its level.
  void watch(int port, int pad, Watcher w);

  // Devices that need to know when the firmware samples a port's inputs.
  void watch_reads(int port, std::function<void(std::uint32_t levels)> w) {
    read_watches_[port].push_back(std::move(w));
  }
  void input_read(int port, std::uint32_t levels) {
    for (const auto& w : read_watches_[port]) w(levels);
  }

  // MCU side: the GPIO model resolves levels and reports them here; it asks
  // to hear about outside drives.
  void set_resolver(std::function<void(int port, int pad)> r) { resolver_ = std::move(r); }
  void resolved(int port, int pad, bool level);

  // Clock inputs: a device that takes a pin as its clock (a camera's master
  // clock) declares it; a peripheral output on such a pin then reports the
  // frequency of its square wave instead of every edge (0: no clock).
  void declare_clock_input(int port, int pad) { clock_input_[port][pad] = true; }
  bool clock_input(int port, int pad) const { return clock_input_[port][pad]; }
  void set_clock(int port, int pad, double hz) { clock_hz_[port][pad] = hz; }
  double clock(int port, int pad) const { return clock_hz_[port][pad]; }

 private:
  std::array<std::array<bool, kGpioPads>, kGpioPorts> clock_input_{};
  std::array<std::array<double, kGpioPads>, kGpioPorts> clock_hz_{};
  std::array<std::array<std::optional<bool>, kGpioPads>, kGpioPorts> external_{};
  std::array<std::array<bool, kGpioPads>, kGpioPorts> level_{};
  std::array<std::array<std::vector<Watcher>, kGpioPads>, kGpioPorts> watches_{};
  std::array<std::vector<std::function<void(std::uint32_t)>>, kGpioPorts> read_watches_{};
  std::function<void(int, int)> resolver_;
};

// ------------------------------------------------------- analog inputs
// An ADC conversion samples, at its trigger instant, what the wired device
// gives for that channel: a 12-bit count.
class AnalogInputs {
 public:
  using Source = std::function<std::uint16_t(Time at)>;
  static constexpr int kChannels = 19;  // ADC123_IN0..15, temperature, Vref, Vbat

  void connect(int channel, Source s) { sources_.at(channel) = std::move(s); }
  std::uint16_t sample(int channel, Time at) const {
    const Source& s = sources_.at(channel);
    return s ? static_cast<std::uint16_t>(s(at) & 0x0FFF) : 0;
  }

 private:
  std::array<Source, kChannels> sources_{};
};

// ------------------------------------------------------ analog outputs
// The converter's outputs: every conversion of a channel (1 or 2), its
// 12-bit level and the instant it appears on the pin. The speaker's
// amplifier listens to channel 2 (PA5).
class AnalogOutputs {
 public:
  using Listener = std::function<void(int channel, std::uint16_t value, Time at)>;
  void listen(Listener l) { listeners_.push_back(std::move(l)); }
  void clear() { listeners_.clear(); }
  void output(int channel, std::uint16_t value, Time at) const {
    for (const Listener& l : listeners_) l(channel, value, at);
  }

 private:
  std::vector<Listener> listeners_;
};

// ------------------------------------------------------------- SD card
// The card in the microSD slot as the SDIO controller sees it: commands and
// their responses, and data blocks of 512 bytes. The bus timing is the
// controller's; the card says how long it takes to find and to program a
// block.
class SdCardPort {
 public:
  virtual ~SdCardPort() = default;
  // A command, whose end bit the card has at `at`: the index field of the
  // card's response (0x3F for R2 and R3, which carry none), or -1 when it
  // does not answer (a command timeout). A short response's 32 bits are
  // response[0]; a long one (R2) is response[0..3], the most significant
  // word first.
  virtual int command(std::uint8_t index, std::uint32_t arg, Time at, std::array<std::uint32_t, 4>& response) = 0;
  // The next block of the read under way; false when the card sends none.
  virtual bool read_block(std::uint8_t* block, Time at) = 0;
  // The next block of the write under way, received whole at `at`; false
  // when the card refuses it (a negative CRC status).
  virtual bool write_block(const std::uint8_t* block, Time at) = 0;
  // From a read command's end to its first block's start bit, and between
  // the blocks of a multiple-block read.
  virtual Time access_time() const = 0;
  // How long the card holds the bus busy while it programs a block.
  virtual Time program_time() const = 0;
};

// ----------------------------------------------------------------- I2C
enum class I2cStatus {
  kOk,
  kAddressNak,       // nobody answered the address byte
  kDataNak,          // a written byte was not acknowledged
  kClockHeld,        // a device holds SCL low: the transfer never ends
  kArbitrationLost,
  kBusError,
};

struct I2cResult {
  I2cStatus status = I2cStatus::kOk;
  // Bytes of the write part acknowledged before the failure.
  std::size_t written = 0;
};

// What the bus answers at the ninth clock of a byte.
enum class I2cAck {
  kAck,
  kNak,
  kHeld,             // a device holds SCL low from here on
  kArbitrationLost,  // another master won the bus
  kBusError,         // a misplaced START or STOP
};

// One bus, seen from the master, byte by byte as on the wire.
class I2cBusPort {
 public:
  virtual ~I2cBusPort() = default;
  // START (or repeated START) and the address byte with the R/W bit.
  virtual I2cAck start(std::uint8_t addr7, bool read) = 0;
  // A byte written by the master.
  virtual I2cAck write(std::uint8_t byte) = 0;
  // A byte read by the master, which acknowledges it (`ack`) or not (the
  // last one).
  virtual I2cAck read(std::uint8_t& byte, bool ack) = 0;
  // STOP, or the master giving the bus up: the transfer is over.
  virtual void stop() = 0;

  // A whole combined transfer made of the above: `tx` written (if any),
  // then after a repeated START `rx.size()` bytes read (if any).
  I2cResult transfer(std::uint8_t addr7, std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx);
};

// ----------------------------------------------------------------- SPI
// The device behind one chip select of an SPI bus.
class SpiPort {
 public:
  virtual ~SpiPort() = default;
  virtual void select(bool selected) = 0;
  // Full duplex: `rx` receives as many bytes as `tx` sends.
  virtual void exchange(std::span<const std::uint8_t> tx, std::span<std::uint8_t> rx) = 0;
};

// ----------------------------------------------------------------- CAN
// A frame as it crosses the bus: data or remote, standard (11-bit) or
// extended (29-bit) identifier.
struct CanFrame {
  std::uint32_t id = 0;
  bool extended = false;
  bool remote = false;
  std::uint8_t dlc = 0;  // 0..15; a data frame carries min(dlc, 8) bytes
  std::array<std::uint8_t, 8> data{};
};

// A controller on the bus, as the bus sees it. The bus asks for candidates
// when it arbitrates and reports the outcome; the node never waits.
class CanNode {
 public:
  virtual ~CanNode() = default;
  // Its nominal bit time; 0 while it takes no part in bus traffic
  // (initialisation, sleep, pins not routed).
  virtual Time bit_time() const = 0;
  // The frame it would send if the bus started arbitration now, if any; a
  // frame given here is on the wire until lost_arbitration() or
  // transmitted().
  virtual const CanFrame* candidate() = 0;
  virtual void lost_arbitration() = 0;
  // Its candidate won arbitration and has left the wire; `acked` when some
  // other node acknowledged it.
  virtual void transmitted(bool acked) = 0;
  // A frame of another node, complete on the wire. Returns whether this
  // node acknowledges it (every node that received it correctly does).
  virtual bool received(const CanFrame& frame) = 0;
};

// The bus, seen from a node: it arbitrates among the attached nodes' candidates
// by identifier and carries one frame at a time.
class CanBusPort {
 public:
  virtual ~CanBusPort() = default;
  // `name` (static) names the node in the trace.
  virtual void attach(CanNode* node, const char* name) = 0;
  // The node's candidate or its part in the bus changed: the bus looks again.
  virtual void request(CanNode* node) = 0;
};

// --------------------------------------------------------------- UARTs
// Line errors a received byte may carry (the USART's status bits).
namespace line_error {
inline constexpr std::uint32_t kParity = 1u << 0;
inline constexpr std::uint32_t kFraming = 1u << 1;
inline constexpr std::uint32_t kNoise = 1u << 2;
inline constexpr std::uint32_t kOverrun = 1u << 3;
}  // namespace line_error

// The two ends of a serial line. Bytes sent by the firmware reach the board
// when their last bit has left the shifter; bytes from the board are handed
// to the USART model, which times and queues them.
class SerialLine {
 public:
  std::function<void(std::uint8_t)> on_transmit;  // board listens
  std::function<void(std::uint8_t byte, std::uint32_t errors)> on_receive;  // MCU listens

  void transmitted(std::uint8_t b) {
    if (on_transmit) on_transmit(b);
  }
  void send_to_mcu(std::uint8_t b, std::uint32_t errors = 0) {
    if (on_receive) on_receive(b, errors);
  }
};

// ------------------------------------------------------ sample streams
// A clock on a board net too fast to toggle edge by edge (the I2S bit
// clock, the microphones' clock): its period and the time of one of its
// rising edges, so that every edge is known without an event per edge.
struct ClockNet {
  bool running = false;
  Time edge = 0;      // a rising edge
  double period = 0;  // ns
  // Hears every change of the above.
  std::vector<std::function<void()>> watchers;

  void set(bool on, Time rising_edge, double period_ns) {
    running = on;
    edge = rising_edge;
    period = period_ns;
    for (const auto& w : watchers) w();
  }
};

// A data line read by a receiver at the edges of its clock, a block of
// bits at a time: bit k is the level at first + k * period (ns), packed
// into `out` in the order of the wire, the first bit in bit 7 of out[0].
class BitLine {
 public:
  virtual ~BitLine() = default;
  virtual void sample(Time first, double period, std::size_t bits, std::uint8_t* out) = 0;
};

// -------------------------------------------------------------- camera
// One frame on the camera's parallel bus (VSYNC, HSYNC, PIXCLK, D0-D7): the
// sensor announces it when it begins; the bytes cross at their times.
struct CameraFrame {
  Time start = 0;        // the frame's VSYNC ends: lines follow
  Time first_line = 0;   // from `start` to the first byte of line 0
  Time line_period = 0;  // from one output line's first byte to the next's
  Time byte_period = 0;  // one PIXCLK period: one byte on D0-D7
  std::uint32_t bytes_per_line = 0;
  std::uint32_t lines = 0;
  Time end = 0;  // VSYNC again: the frame is over
  // The frame's bytes, line after line, rendered when first asked for and
  // valid until `end`.
  std::function<const std::uint8_t*()> bytes;
  // When byte `i` of the frame has been clocked in.
  Time byte_time(std::uint64_t i) const {
    return start + first_line + (i / bytes_per_line) * line_period + (i % bytes_per_line + 1) * byte_period;
  }
};

class CameraBus {
 public:
  std::function<void(const CameraFrame&)> on_frame;  // the DCMI listens
  void send_frame(const CameraFrame& f) {
    if (on_frame) on_frame(f);
  }
};

// --------------------------------------------------------------- board
struct BoardInterface {
  PinBus pins;
  AnalogInputs analog;
  AnalogOutputs dac;
  I2cBusPort* i2c1 = nullptr;  // nothing fitted: every address NAKs
  SpiPort* spi1 = nullptr;     // the radio co-processor
  SerialLine usart3;           // the radio co-processor's serial port
  CanBusPort* can1 = nullptr;  // nothing on the bus: CAN1 is alone
  // The microphones' clocking: I2S2's bit clock out, what the board feeds
  // SPI3's clock input and TIM9's channel-1 input, TIM9's channel-2 output.
  ClockNet i2s2_ck, spi3_sck_in, tim9_ch1_in, tim9_ch2_out;
  // The two PDM data lines, into I2S2 and into SPI3 (its MOSI as a slave);
  // nothing fitted reads as zeros.
  BitLine* i2s2_sd = nullptr;
  BitLine* spi3_mosi = nullptr;
  CameraBus camera;            // the camera sensor's parallel bus to the DCMI
  SdCardPort* sdio = nullptr;  // the card in the slot, or none
};

BoardInterface& board_interface();

}  // namespace vm
