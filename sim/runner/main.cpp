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

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "runner/mic_recorder.h"
#include "aseba_bridge.h"
#include "cpu.h"
#include "devices/coprocessor_uart.h"
#include "devices/board_model.h"
#include "faults/fault_injection.h"
// GCC 12 takes the defaulted compare of an engaged optional<FileId> for a
// read of uninitialised members once open_files is inlined into run().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "host_files.h"
#pragma GCC diagnostic pop
#include "host_port.h"
#include "image_files.h"
#include "lockstep.h"
#include "looking.h"
#include "options.h"
#include "signals.h"
#include "swarm.h"
#include "flash_model.h"
#include "trace.h"

int tarlo2_firmware_main();

namespace {

// Virtual time run between two looks at the host endpoints.
constexpr vm::Time kFastSlice = 10 * vm::kMillisecond;
constexpr vm::Time kPacedSlice = 2 * vm::kMillisecond;
constexpr vm::Time kCatchUpSlice = 50 * vm::kMillisecond;
// Host bytes queued in the simulated USB host ahead of the device: more than
// a slice can carry, so the link, not the runner, sets the pace.
constexpr std::size_t kUsbQueue = 8 * 1024;
// Bytes handed to the co-processor's line ahead of its baud rate.
constexpr vm::Time kUartAhead = 20 * vm::kMillisecond;
constexpr vm::Time kUartFrame = vm::kSecond * 10 / sim::CoprocessorUart::kBaud;

enum ExitStatus { kDone = 0, kHostFailed = 1, kBadOption = 2, kHalted = 3 };

void firmware_reset() { tarlo2_firmware_main(); }

int complain(const std::string& why, int status) {
  std::fprintf(stderr, "%s: %s\n", runner::who(), why.c_str());
  return status;
}

class Runner {
 public:
  Runner(const runner::Options& o, std::unique_ptr<sim::BoardModel> board, runner::TraceFile* trace,
         runner::Lockstep* lockstep)
      : o_(o), board_(std::move(board)), trace_(trace), lockstep_(lockstep) {}
  sim::BoardModel& board() { return *board_; }

  // What the run's viewers see and do: waveforms, path, live view.
  void set_looking(runner::Looking* l) { looking_ = l; }

  int open_ports() {
    std::string error;
    usb_ = runner::HostPort::open(o_.usb, "USB serial port", &error);
    if (!usb_ && !error.empty()) return complain(error, kHostFailed);
    if (usb_) {
      stdio_ = dynamic_cast<runner::StdioPort*>(usb_.get());
      sim::UsbHost& host = board_->usb_host();
      // A terminal program opens the port when its client comes.
      host.set_port_open(stdio_ != nullptr);
      host.set_receive_handler([this, &host](std::span<const std::uint8_t> bytes) {
        if (looking_ != nullptr) looking_->usb_output(bytes);
        usb_->send(bytes.data(), bytes.size());
        if (usb_->output_full()) host.set_throttled(true);
      });
    }
    uart_ = runner::HostPort::open(o_.uart, "co-processor wireless link", &error);
    if (!uart_ && !error.empty()) return complain(error, kHostFailed);
    if (uart_) {
      board_->coprocessor_uart().on_byte = [this](std::uint8_t b) {
        // A serial line has no flow control: what the host cannot take is lost.
        if (!uart_->output_full()) uart_->send(&b, 1);
      };
    }
    if (o_.aseba.kind == runner::Endpoint::Kind::kTcp) {
      dongle_ = std::make_unique<sim::AsebaCanDongle>(board_->can_bus());
      aseba_ = runner::AsebaBridge::open(o_.aseba.port, *dongle_, &error);
      if (!aseba_) return complain(error, kHostFailed);
    }
    announce();
    return kDone;
  }

  // Gives the terminal back as it was.
  void close_ports() {
    usb_.reset();
    uart_.reset();
    aseba_.reset();
    stdio_ = nullptr;
  }

  int run() {
    const vm::Time end = o_.duration ? *o_.duration : ~vm::Time{0};
    if (lockstep_ != nullptr && !lockstep_->power_on()) return kDone;
    vm::cpu().reset(&firmware_reset);
    rebase();
    while (signals_ok()) {
      pump_host();
      if (const int rc = host_failure(); rc >= 0) return rc;
      if (o_.wait_client && !all_clients_seen()) {
        wait_for_host(10);
        rebase();
        continue;
      }
      if (looking_ != nullptr) {
        looking_->poll();
        if (looking_->pace_changed()) {
          fast_ = looking_->fast();
          speed_ = looking_->speed();
          rebase();
        }
        if (looking_->holding()) {
          looking_->wait(std::chrono::milliseconds(10));
          rebase();
          continue;
        }
      }
      vm::Time target;
      if (fast_) {
        target = vm::cpu().now() + kFastSlice;
      } else {
        const double wall = std::chrono::duration<double>(clock::now() - wall0_).count();
        // In floating point first: a long run at a high speed passes what
        // the count of nanoseconds holds long before it is converted.
        const double due = static_cast<double>(virtual0_) + wall * speed_ * 1e9;
        const double now = static_cast<double>(vm::cpu().now());
        if (due < now) {
          wait_for_host(static_cast<int>(std::clamp((now - due) / speed_ / 1e6, 1.0, 10.0)));
          continue;
        }
        // Run a slice ahead of the wall clock, then sleep until it catches up;
        // a run that fell behind catches up in larger slices.
        const double ahead = std::clamp(due - now, static_cast<double>(kPacedSlice),
                                        static_cast<double>(kCatchUpSlice));
        target = vm::cpu().now() + static_cast<vm::Time>(ahead);
      }
      if (looking_ != nullptr) target = looking_->limit(target);
      // In a swarm the robot runs to the next exchange with the others.
      if (lockstep_ != nullptr) target = std::min(target, lockstep_->horizon());
      vm::cpu().run_until(std::min(target, end));
      if (looking_ != nullptr) looking_->after_slice();
      // The runner passes the firmware's bytes on as they come.
      board_->coprocessor_uart().clear_received();
      if (vm::cpu().halted()) {
        if (const int rc = host_failure(); rc >= 0) return rc;
        std::fprintf(stderr, "%s: halted at %.6f s: %s\n", runner::who(), static_cast<double>(vm::cpu().now()) / 1e9,
                     vm::cpu().halt_reason().c_str());
        return kHalted;
      }
      if (vm::cpu().now() >= end) break;
      if (lockstep_ != nullptr && vm::cpu().now() >= lockstep_->horizon() && !lockstep_->exchange()) break;
    }
    pump_host();
    if (const int rc = host_failure(); rc >= 0) return rc;
    if (const int sig = runner::signals::stop_requested(); sig != 0) return 128 + sig;
    if (usb_ && usb_->hung_up()) return 128 + SIGPIPE;
    return kDone;
  }

 private:
  using clock = std::chrono::steady_clock;

  void announce() const {
    const char* quit = "Ctrl-C here quits";
    if (stdio_ != nullptr && stdio_->interactive())
      std::fprintf(stderr,
                   "%s: selector %d, USB serial port on this terminal (Ctrl-B presses the button, "
                   "the arrow keys and Ctrl-S the remote's keys, Ctrl-Z suspends, Ctrl-C quits)\n",
                   runner::who(), o_.selector);
    if (usb_ && stdio_ == nullptr)
      std::fprintf(stderr, "%s: USB serial port on %s (%s; %s)\n", runner::who(), usb_->where().c_str(),
                   o_.usb.kind == runner::Endpoint::Kind::kPty ? "open it with picocom or screen"
                                                               : "connect with nc or socat",
                   quit);
    if (uart_)
      std::fprintf(stderr, "%s: co-processor wireless link on %s (connect with nc or socat; %s)\n",
                   runner::who(), uart_->where().c_str(), quit);
  }

  // Paced time restarts from here: after a suspension or a wait for a
  // client the wall clock's lead is not caught up.
  void rebase() {
    wall0_ = clock::now();
    virtual0_ = vm::cpu().now();
  }

  // False once the run should end; handles Ctrl-Z and fg on the way.
  bool signals_ok() {
    if (runner::signals::stop_requested() != 0) return false;
    if (runner::signals::take_suspend()) {
      if (stdio_ != nullptr) stdio_->release_terminal();
      std::fflush(stderr);
      runner::signals::suspend_self();
      rebase();
    }
    if (runner::signals::take_continued()) {
      if (stdio_ != nullptr) stdio_->take_terminal();
      rebase();
    }
    return runner::signals::stop_requested() == 0;
  }

  bool all_clients_seen() const {
    for (const runner::HostPort* p : {usb_.get(), uart_.get()})
      if (p != nullptr && !p->client_seen()) return false;
    return true;
  }

  // A host file or port that failed ends the run: its status, else -1.
  int host_failure() {
    if (trace_ != nullptr && !trace_->flush())
      return complain("--trace " + runner::quote(o_.trace_file) + ": " + trace_->error(), kHostFailed);
    if (!mcu::flash().file_error().empty())
      return complain("--flash " + mcu::flash().file_error(), kHostFailed);
    if (usb_ && !usb_->error().empty()) return complain(usb_->error(), kHostFailed);
    if (usb_ && usb_->hung_up()) return 128 + SIGPIPE;
    return -1;
  }

  void pump_host() {
    if (usb_) {
      usb_->pump();
      sim::UsbHost& host = board_->usb_host();
      // Only as much as the link has room for; the rest waits in the host's
      // pipe or socket. Ctrl-B on a terminal is the user button, the arrow
      // keys and Ctrl-S the remote's; piped input passes unchanged.
      const std::string_view in = usb_->input();
      const bool keys = stdio_ != nullptr && stdio_->interactive();
      std::string chunk;
      std::size_t taken = 0;
      while (taken < in.size() && host.pending_output() + chunk.size() < kUsbQueue) {
        if (keys) {
          if (in[taken] == kEscape && in.size() - taken < 3) break;  // the rest of an arrow key follows
          if (const int key = remote_key(in.substr(taken)); key >= 0) {
            board_->remote().press({vm::cpu().now(), 0, static_cast<std::uint8_t>(key), 0});
            taken += key == kStopKey ? 1 : 3;
            continue;
          }
        }
        const char c = in[taken++];
        if (keys && c == kButtonKey) board_->coprocessor_spi().schedule_press(vm::cpu().now(), kKeyPress);
        else chunk.push_back(c);
      }
      // The page's terminal, at the link's pace like the rest.
      if (looking_ != nullptr && host.pending_output() + chunk.size() < kUsbQueue)
        chunk += looking_->take_usb_input(kUsbQueue - host.pending_output() - chunk.size());
      if (!chunk.empty()) host.write(std::string_view(chunk));
      usb_->consume(taken);
      // The host's driver keeps the port open while a client has it, and
      // while bytes that client wrote are still on their way.
      host.set_port_open(usb_->client_open() || !usb_->input().empty() || host.pending_output() > 0 ||
                         (looking_ != nullptr && looking_->holds_usb_port()));
      host.set_throttled(usb_->output_full());
      usb_->pump();
    }
    if (aseba_) aseba_->poll();
    if (uart_) {
      uart_->pump();
      const vm::Time now = vm::cpu().now();
      uart_busy_until_ = std::max(uart_busy_until_, now);
      std::string_view in = uart_->input();
      std::size_t n = 0;
      while (n < in.size() && uart_busy_until_ - now < kUartAhead) {
        ++n;
        uart_busy_until_ += kUartFrame;
      }
      if (n > 0) {
        board_->coprocessor_uart().send(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(in.data()), n));
        uart_->consume(n);
      }
      uart_->pump();
    }
  }

  // Sleeps until a host sends something, takes what was sent, or `ms` pass.
  void wait_for_host(int ms) {
    std::vector<pollfd> fds;
    for (const runner::HostPort* p : {usb_.get(), uart_.get()})
      if (p != nullptr) p->add_poll_fds(fds);
    if (aseba_)
      for (int fd : aseba_->poll_fds()) fds.push_back({fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), ms);
  }

  // The remote key a terminal's key stands for, or -1: the arrows (ESC [ A
  // to D) for forward, back, right and left, Ctrl-S for stop.
  static int remote_key(std::string_view s) {
    if (s.empty()) return -1;
    if (s[0] == 0x13) return kStopKey;
    if (s.size() < 3 || s[0] != kEscape || s[1] != '[') return -1;
    switch (s[2]) {
      case 'A': return 2;
      case 'B': return 8;
      case 'C': return 6;
      case 'D': return 4;
      default: return -1;
    }
  }

  static constexpr char kButtonKey = 0x02;  // Ctrl-B
  static constexpr char kEscape = 0x1B;
  static constexpr int kStopKey = 5;
  static constexpr vm::Time kKeyPress = 200 * vm::kMillisecond;
  const runner::Options& o_;
  std::unique_ptr<sim::BoardModel> board_;
  runner::TraceFile* trace_;
  runner::Lockstep* lockstep_;
  std::unique_ptr<runner::HostPort> usb_;
  std::unique_ptr<runner::HostPort> uart_;
  std::unique_ptr<sim::AsebaCanDongle> dongle_;
  std::unique_ptr<runner::AsebaBridge> aseba_;
  runner::StdioPort* stdio_ = nullptr;
  runner::Looking* looking_ = nullptr;
  bool fast_ = o_.fast;
  double speed_ = o_.speed;
  vm::Time uart_busy_until_ = 0;
  clock::time_point wall0_;
  vm::Time virtual0_ = 0;
};

// Opens the trace and the flash image, refusing one file for two uses. A
// non-zero status on failure.

int open_files(const runner::Options& o, std::unique_ptr<runner::TraceFile>& trace) {
  std::string error;
  if (!o.trace_file.empty()) {
    trace = runner::TraceFile::open(o.trace_file, {o.trace_kinds, o.trace_kinds_exclude}, &error);
    if (!trace) return complain("--trace " + runner::quote(o.trace_file) + ": " + error, kBadOption);
  }
  const auto trace_id = trace ? trace->id() : std::nullopt;
  const auto flash_id = o.flash_file.empty() ? std::nullopt : runner::file_id(o.flash_file);
  const auto world_id = o.world_file.empty() ? std::nullopt : runner::file_id(o.world_file);
  std::string clash;
  if (trace_id && (trace_id == flash_id || trace_id == world_id))
    clash = trace_id == flash_id ? "--trace and --flash" : "--trace and --world";
  else if (flash_id && flash_id == world_id)
    clash = "--flash and --world";
  if (!clash.empty()) {
    if (trace) trace->abandon();
    return complain(clash + " name the same file", kBadOption);
  }
  if (!o.flash_file.empty()) {
    const std::string refused = runner::refuse_output(o.flash_file, true);
    if (!refused.empty()) {
      if (trace) trace->abandon();
      return complain("--flash " + runner::quote(o.flash_file) + ": " + refused, kBadOption);
    }
    const bool existed = flash_id.has_value();
    if (!mcu::flash().attach_file(o.flash_file, error)) {
      if (trace) trace->abandon();
      return complain("--flash " + error, kBadOption);
    }
    if (!mcu::flash().file_error().empty()) {
      // A new image that could not be written whole is not left behind.
      const std::string why = mcu::flash().file_error();
      mcu::flash().detach_file();
      if (!existed) ::unlink(o.flash_file.c_str());
      if (trace) trace->abandon();
      return complain("--flash " + why, kHostFailed);
    }
  }
  if (trace) {
    if (!trace->start()) return complain("--trace " + runner::quote(o.trace_file) + ": " + trace->error(), kHostFailed);
    vm::trace().set_file(trace->stream());
  }
  return kDone;
}

int run(const runner::Options& options, runner::Lockstep* lockstep) {
  std::unique_ptr<runner::TraceFile> trace;
  if (const int rc = open_files(options, trace); rc != kDone) return rc;
  sim::BoardOptions board_options;
  board_options.selector = options.selector;
  board_options.seed = options.seed;
  board_options.world_file = options.world_file;
  if (lockstep != nullptr) board_options.start = lockstep->start_pose();
  board_options.usb_attached = options.usb.kind != runner::Endpoint::Kind::kNone;
  board_options.ground_module = options.ground_module;
  board_options.range_bearing = options.range_bearing;
  board_options.tof = options.tof;
  board_options.battery_volts = options.battery_volts;
  board_options.imu_noise = options.imu_noise;
  board_options.sd_image = options.sd_image;
  board_options.sd_read_only = options.sd_read_only;
  board_options.sd_eject_at = options.sd_eject_at;
  board_options.sd_insert_at = options.sd_insert_at;
  board_options.speaker_file = options.speaker_file;
  board_options.imu = options.imu == "none"           ? sim::ImuChip::kNone
                      : options.imu == "icm20948"     ? sim::ImuChip::kIcm20948
                      : options.imu == "mpu9250-0x69" ? sim::ImuChip::kMpu9250Ad0High
                                                      : sim::ImuChip::kMpu9250;
  board_options.camera = options.camera == "none"     ? sim::CameraChip::kNone
                         : options.camera == "po6030" ? sim::CameraChip::kPo6030
                         : options.camera == "ov7670" ? sim::CameraChip::kOv7670
                                                      : sim::CameraChip::kPo8030;
  for (const std::string& text : options.i2c_faults) {
    const auto f = sim::parse_i2c_fault(text);
    if (!f) return complain("--i2c-fault " + runner::quote(text) + ": use ADDR:absent|nak|held|nakreg=R[/N]", kBadOption);
    board_options.i2c_faults.push_back(*f);
  }
  for (const std::string& text : options.sounds) {
    std::string why;
    const auto snd = sim::parse_sound_option(text, &why);
    if (!snd) return complain(why, kBadOption);
    board_options.sounds.push_back(*snd);
  }
  std::string error;
  auto board = sim::BoardModel::build(board_options, &error);
  if (!board) return complain(error, kBadOption);
  if (trace && std::find(options.trace_kinds.begin(), options.trace_kinds.end(), "reg") != options.trace_kinds.end() &&
      !options.trace_kinds_exclude) {
    if (board->mpu9250() != nullptr) {
      board->mpu9250()->set_trace_registers(true);
      board->mpu9250()->magnetometer().set_trace_registers(true);
    }
    board->ground_module().set_trace_registers(true);
    board->range_bearing().set_trace_registers(true);
    if (board->icm20948() != nullptr) board->icm20948()->set_trace_registers(true);
    board->tof().set_trace_registers(true);
  }
  std::unique_ptr<runner::ImageFiles> images;
  if (!options.save_images.empty()) {
    images = std::make_unique<runner::ImageFiles>(options.save_images);
    if (!images->open()) return complain("--save-images " + images->error(), kHostFailed);
    // With somewhere to put them, the co-processor takes images.
    board->coprocessor_spi().set_image_ready(true);
    board->coprocessor_spi().on_image([&images](const sim::CoprocessorSpi::Image& im) {
      images->save(im.format.width, im.format.height, im.format.colour, im.bytes);
    });
  }
  for (const auto& p : options.button_presses) board->coprocessor_spi().schedule_press(p.at, p.duration);
  for (const auto& p : options.remote_presses) board->remote().press(p);
  if (options.fault) sim::inject_fault(*sim::parse_fault_kind(options.fault->kind), options.fault->at);
  runner::MicRecorder mic_out;
  if (!options.mic_out.empty()) {
    if (!mic_out.open(options.mic_out)) {
      if (trace) trace->abandon();
      return complain("--mic-out " + runner::quote(options.mic_out) + ": " + mic_out.error(), kHostFailed);
    }
    mic_out.start();
  }
  int looking_status = kDone;
  auto looking = runner::Looking::open(options, *board, &error, &looking_status);
  if (!looking) {
    if (trace) trace->abandon();
    return complain(error, looking_status);
  }
  if (lockstep != nullptr) {
    lockstep->attach(*board);
    lockstep->set_looking(looking.get());
  }
  Runner r(options, std::move(board), trace.get(), lockstep);
  r.set_looking(looking.get());
  int rc = r.open_ports();
  if (rc == kDone) rc = r.run();
  // A robot that halted or was stopped stays a body in the swarm's world.
  if (lockstep != nullptr && (rc == kDone || rc == kHalted || rc >= 128)) lockstep->idle();
  r.close_ports();
  // The recording ends where the run did.
  r.board().speaker().finish(vm::cpu().now());
  if (!looking->finish(&error) && (rc == kDone || rc >= 128)) rc = complain(error, kHostFailed);
  looking.reset();
  vm::trace().set_file(nullptr);
  if (!mic_out.finish() && rc == kDone)
    rc = complain("--mic-out " + runner::quote(options.mic_out) + ": " + mic_out.error(), kHostFailed);
  mcu::flash().detach_file();
  if (!mcu::flash().file_error().empty() && rc == kDone) rc = complain("--flash " + mcu::flash().file_error(), kHostFailed);
  if (images && !images->error().empty() && rc == kDone) rc = complain("--save-images " + images->error(), kHostFailed);
  if (trace && !trace->finish() && rc == kDone)
    rc = complain("--trace " + runner::quote(options.trace_file) + ": " + trace->error(), kHostFailed);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options = runner::parse_options(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) return complain(error, kBadOption);
  if (options->help) {
    std::fputs(runner::kUsage, stdout);
    return kDone;
  }
  runner::signals::install();
  const int rc = runner::swarm::wanted(*options) ? runner::swarm::main(*options, run) : run(*options, nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the leak check that a return from main would run.
  __lsan_do_leak_check();
#endif
  // Threads of the firmware are parked on their fibers; leave without
  // unwinding them.
  _exit(rc);
}
