// Waveforms of a run as a VCD file (GTKWave and other viewers): the pins
// under the board's net names, the I2C lines as levels and bytes, the
// USARTs' lines as levels and bytes, SPI bytes, the timers' PWM outputs,
// each group in a scope of its own. Signals appear in the file once they
// have something to show; the board's nets are always there.
//
// The models report a bus step when it ends, so its levels lie a little in
// the past; changes wait in a window of virtual time and are written in
// time order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "probe.h"

namespace vcd {

class Writer final : public vm::Probe {
 public:
  // Creates `path` (a regular file); nullptr and a reason on failure.
  static std::unique_ptr<Writer> open(const std::string& path, std::string* error);
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes out the changes no later report can precede any more.
  void flush(vm::Time now);
  // Writes everything and the file's header; false (and error()) on failure.
  bool finish(vm::Time end);
  const std::string& error() const { return error_; }

  void pin(int port, int pad, bool level) override;
  void i2c_start(int number, vm::Time bit) override;
  void i2c_byte(int number, std::uint8_t byte, bool acked, bool read, vm::Time bit) override;
  void i2c_stop(int number, vm::Time bit) override;
  void uart_frame(int number, bool tx, std::uint8_t byte, vm::Time frame) override;
  void spi_frames(int number, std::span<const std::uint8_t> mosi, std::span<const std::uint8_t> miso,
                  vm::Time frame) override;
  void timer_output(int number, int channel, bool level, vm::Time at) override;

 private:
  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  struct Signal {
    std::string scope, name;
    int width;
    std::uint64_t initial;  // the value before the run's first change
    std::uint64_t value;    // as last written
    std::string id;         // the file's short name for it
  };
  struct Change {
    vm::Time at;
    std::uint64_t seq;
    int signal;
    std::uint64_t value;
  };
  struct I2cLines {
    int scl = -1, sda = -1, byte = -1;
  };

  Writer(std::string path, std::FILE* out, std::FILE* body);
  int add_signal(std::string scope, std::string name, int width, std::uint64_t initial);
  void change(int signal, vm::Time at, std::uint64_t value);
  I2cLines& i2c(int number);
  void write_changes(const std::vector<Change>& changes);
  static std::string make_id(int signal);
  void fail(const char* what);

  std::string path_;
  std::FILE* out_;
  std::FILE* body_;  // the changes, until the header can list the signals
  std::vector<Signal> signals_;
  std::vector<Change> pending_;
  std::size_t sorted_ = 0;  // pending_ is in time order up to here
  std::uint64_t seq_ = 0;
  vm::Time written_until_ = 0;
  bool time_written_ = false;
  int pins_[9][16];
  I2cLines i2c_[3];
  int uart_[6][4];   // tx, rx levels; tx, rx bytes
  int spi_[3][2];    // mosi, miso bytes
  int timer_[15][4];
  std::string error_;
};

}  // namespace vcd
