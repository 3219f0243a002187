// tarlo2-sim: the tarlo2 firmware on the virtual board, paced to the wall
// clock (or as fast as possible), with its ports on the host.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "aseba_bridge.h"
#include "cpu.h"
#include "devices/tarlo2_board.h"
#include "host_port.h"
#include "faults/fault_injection.h"
#include "options.h"
#include "stm32_flash.h"
#include "trace.h"

int tarlo2_firmware_main();

namespace {

// Virtual time run between two looks at the host endpoints.
constexpr vm::Time kFastSlice = 10 * vm::kMillisecond;
constexpr vm::Time kPacedSlice = 2 * vm::kMillisecond;
constexpr vm::Time kCatchUpSlice = 50 * vm::kMillisecond;

volatile std::sig_atomic_t g_interrupted = 0;

void firmware_reset() { tarlo2_firmware_main(); }

class Runner {
 public:
  Runner(const runner::Options& o, std::unique_ptr<sim::Tarlo2Board> board) : o_(o), board_(std::move(board)) {}

  int open_ports() {
    std::string error;
    usb_ = runner::HostPort::open(o_.usb, "USB serial port", &error);
    if (!usb_ && !error.empty()) return fail(error);
    if (usb_) {
      board_->usb_host().set_receive_handler(
          [this](std::span<const std::uint8_t> bytes) { usb_->write(bytes.data(), bytes.size()); });
    }
    uart_ = runner::HostPort::open(o_.uart, "co-processor wireless link", &error);
    if (!uart_ && !error.empty()) return fail(error);
    if (uart_) {
      board_->coprocessor_uart().on_byte = [this](std::uint8_t b) { uart_->write(&b, 1); };
    }
    if (o_.aseba.kind == runner::Endpoint::Kind::kTcp) {
      dongle_ = std::make_unique<sim::AsebaCanDongle>(board_->can_bus());
      aseba_ = runner::AsebaBridge::open(o_.aseba.port, *dongle_, &error);
      if (!aseba_) return fail(error);
    }
    return 0;
  }

  // Gives the terminal back as it was.
  void close_ports() {
    usb_.reset();
    uart_.reset();
    aseba_.reset();
  }

  int run() {
    using clock = std::chrono::steady_clock;
    if (interactive_)
      std::fprintf(stderr,
                   "tarlo2-sim: selector %d, USB serial port on this terminal (Ctrl-B presses the button, "
                   "Ctrl-C quits)\n",
                   o_.selector);
    const auto wall0 = clock::now();
    const vm::Time end = o_.duration ? *o_.duration : ~vm::Time{0};
    vm::cpu().reset(&firmware_reset);
    while (!g_interrupted) {
      vm::Time target;
      if (o_.fast) {
        target = vm::cpu().now() + kFastSlice;
      } else {
        const double wall = std::chrono::duration<double>(clock::now() - wall0).count();
        const auto due = static_cast<vm::Time>(wall * o_.speed * 1e9);
        if (due < vm::cpu().now()) {
          wait_for_host(vm::cpu().now() - due);
          continue;
        }
        // Run a slice ahead of the wall clock, then sleep until it catches up;
        // a run that fell behind catches up in larger slices.
        target = std::clamp(due, vm::cpu().now() + kPacedSlice, vm::cpu().now() + kCatchUpSlice);
      }
      vm::cpu().run_until(std::min(target, end));
      if (vm::cpu().halted()) {
        vm::trace().flush();
        std::fprintf(stderr, "tarlo2-sim: halted at %.6f s: %s\n", static_cast<double>(vm::cpu().now()) / 1e9,
                     vm::cpu().halt_reason().c_str());
        return 3;
      }
      poll_host();
      if (vm::cpu().now() >= end) break;
    }
    vm::trace().flush();
    return 0;
  }

 private:
  static int fail(const std::string& why) {
    std::fprintf(stderr, "tarlo2-sim: %s\n", why.c_str());
    return 2;
  }

  void poll_host() {
    // The host queues what it is given until it has configured the device.
    if (usb_) {
      std::string in = usb_->read_available();
      if (interactive_) in = take_button_keys(in);
      if (!in.empty()) board_->usb_host().write(std::string_view(in));
    }
    if (aseba_) aseba_->poll();
    if (uart_) {
      const std::string in = uart_->read_available();
      if (!in.empty())
        board_->coprocessor_uart().send(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    }
  }

  // On a terminal Ctrl-B is the user button; piped input passes unchanged.
  std::string take_button_keys(const std::string& in) {
    std::string rest;
    for (char c : in) {
      if (c == kButtonKey) board_->coprocessor_spi().schedule_press(vm::cpu().now(), kKeyPress);
      else rest.push_back(c);
    }
    return rest;
  }

  // Paced and ahead of the wall clock: sleep until it catches up or a host
  // sends something.
  void wait_for_host(vm::Time ahead) {
    std::vector<pollfd> fds;
    for (const runner::HostPort* p : {usb_.get(), uart_.get()})
      if (p != nullptr)
        for (int fd : p->poll_fds()) fds.push_back({fd, POLLIN, 0});
    if (aseba_)
      for (int fd : aseba_->poll_fds()) fds.push_back({fd, POLLIN, 0});
    const double wall_ns = static_cast<double>(ahead) / o_.speed;
    const int ms = static_cast<int>(std::clamp(wall_ns / 1e6, 1.0, 10.0));
    ::poll(fds.data(), fds.size(), ms);
  }

  static constexpr char kButtonKey = 0x02;  // Ctrl-B
  static constexpr vm::Time kKeyPress = 200 * vm::kMillisecond;
  const runner::Options& o_;
  const bool interactive_ = o_.usb.kind == runner::Endpoint::Kind::kStdio && isatty(0) != 0;
  std::unique_ptr<sim::Tarlo2Board> board_;
  std::unique_ptr<runner::HostPort> usb_;
  std::unique_ptr<runner::HostPort> uart_;
  std::unique_ptr<sim::AsebaCanDongle> dongle_;
  std::unique_ptr<runner::AsebaBridge> aseba_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = runner::parse_options(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::fprintf(stderr, "tarlo2-sim: %s\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(runner::kUsage, stdout);
    return 0;
  }
  std::FILE* trace_file = nullptr;
  if (!options->trace_file.empty()) {
    trace_file = std::fopen(options->trace_file.c_str(), "w");
    if (trace_file == nullptr) {
      std::fprintf(stderr, "tarlo2-sim: --trace %s: cannot write the file\n", options->trace_file.c_str());
      return 2;
    }
    vm::trace().set_file(trace_file);
  }
  sim::BoardOptions board_options;
  board_options.selector = options->selector;
  board_options.seed = options->seed;
  board_options.world_file = options->world_file;
  board_options.usb_attached = options->usb.kind != runner::Endpoint::Kind::kNone;
  board_options.ground_module = options->ground_module;
  board_options.range_bearing = options->range_bearing;
  board_options.imu_noise = options->imu_noise;
  board_options.imu = options->imu == "none"           ? sim::ImuChip::kNone
                      : options->imu == "icm20948"     ? sim::ImuChip::kIcm20948
                      : options->imu == "mpu9250-0x69" ? sim::ImuChip::kMpu9250Ad0High
                                                       : sim::ImuChip::kMpu9250;
  for (const std::string& text : options->i2c_faults) {
    const auto f = sim::parse_i2c_fault(text);
    if (!f) {
      std::fprintf(stderr, "tarlo2-sim: --i2c-fault %s: use ADDR:absent|nak|held|nakreg=R[/N]\n", text.c_str());
      return 2;
    }
    board_options.i2c_faults.push_back(*f);
  }
  if (!options->flash_file.empty() && !mcu::flash().attach_file(options->flash_file, error)) {
    std::fprintf(stderr, "tarlo2-sim: --flash %s: %s\n", options->flash_file.c_str(), error.c_str());
    return 2;
  }
  auto board = sim::Tarlo2Board::build(board_options, &error);
  if (!board) {
    std::fprintf(stderr, "tarlo2-sim: %s\n", error.c_str());
    return 2;
  }
  for (const auto& p : options->button_presses) board->coprocessor_spi().schedule_press(p.at, p.duration);
  if (options->fault) sim::inject_fault(*sim::parse_fault_kind(options->fault->kind), options->fault->at);
  std::signal(SIGINT, [](int) { g_interrupted = 1; });
  std::signal(SIGTERM, [](int) { g_interrupted = 1; });
  Runner r(*options, std::move(board));
  if (const int rc = r.open_ports(); rc != 0) return rc;
  const int rc = r.run();
  r.close_ports();
  if (trace_file != nullptr) std::fclose(trace_file);
  // Threads of the firmware are parked on their fibers; leave without
  // unwinding them.
  std::fflush(stdout);
  _exit(rc);
}
