// The host computer at the far end of the USB cable, with a CDC ACM driver:
// it enumerates the device, opens the virtual serial port and carries bytes
// both ways.
//
// Plugging the cable (attach) powers VBUS. Once the device's pull-up shows,
// the host waits out the attach debounce, resets the bus, and enumerates as
// an operating system does:
//   GET_DESCRIPTOR device (64 bytes asked) at address 0, SET_ADDRESS,
//   GET_DESCRIPTOR device (18), configuration (9, then wTotalLength),
//   string 0, then the strings the device descriptor names,
//   SET_CONFIGURATION ("usb configured").
// A stall or a missing answer during enumeration ends it ("usb failed").
// The serial port opens when a terminal program on the host holds it open
// (set_port_open; by default it is open from the start, a terminal that is
// always there): the driver sends SET_LINE_CODING and SET_CONTROL_LINE_STATE
// with DTR and RTS ("usb port open"); closing sends it with both clear
// ("usb port close"). While the port is open (configured()) host bytes go
// out as OUT packets of the bulk endpoint's size, retried after a NAK when
// the device has room again, and IN packets are fetched while the device has
// data and the host's reader has room (set_throttled). While it is closed
// the IN endpoint is not polled, as a computer's driver leaves it, so the
// device's writes meet a full endpoint.
// Unplugging (or the device's pull-up going away) drops everything in
// flight; the next connection enumerates again.
//
// Trace lines (kind "usb"): attach, detach, connect, disconnect, reset,
// "ctrl <setup as 16 hex digits> in <hex>|ok|stall|timeout" per control
// transfer, "out epN <hex>" and "in epN <hex>|zlp" per data packet,
// configured, "port open", "port close", "failed <step>".
//
// Everything happens in timeline events; the public calls only change the
// model's state and schedule. Call them from the thread that runs the
// virtual CPU, between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "timeline.h"
#include "usb_link.h"
#include "vm_time.h"

namespace sim {

class UsbHost final : public vm::UsbHostPort {
 public:
  // USB 2.0 7.1.7.3 and 7.1.7.5, 9.2.6.3.
  static constexpr vm::Time kAttachDebounce = 100 * vm::kMillisecond;
  static constexpr vm::Time kResetTime = 10 * vm::kMillisecond;
  static constexpr vm::Time kResetRecovery = 10 * vm::kMillisecond;
  static constexpr vm::Time kSetAddressRecovery = 2 * vm::kMillisecond;
  // One control transfer per frame.
  static constexpr vm::Time kControlInterval = 1 * vm::kMillisecond;
  // Bulk packets of one direction: about ten per 1 ms frame, what a
  // full-speed host controller gives one endpoint on a lightly used bus.
  static constexpr vm::Time kBulkPacketInterval = 100 * vm::kMicrosecond;
  static constexpr std::uint8_t kDeviceAddress = 5;
  // Line coding sent on open: 115200 baud, 8N1.
  static constexpr std::uint32_t kBaudRate = 115200;
  static constexpr std::size_t kDeviceDescriptorSize = 18;

  struct DescriptorRead {
    std::uint8_t type = 0;
    std::uint8_t index = 0;
    std::uint16_t lang = 0;
    std::uint16_t requested = 0;  // wLength
    std::vector<std::uint8_t> bytes;
  };
  enum class Outcome { kOk, kStall, kTimeout };
  struct ControlResult {
    vm::UsbSetup setup;
    Outcome outcome = Outcome::kOk;
    std::vector<std::uint8_t> data;  // IN data
  };
  using ControlDone = std::function<void(const ControlResult&)>;

  // Takes the host end of vm::usb_link(); one host per process.
  UsbHost();
  ~UsbHost() override;
  UsbHost(const UsbHost&) = delete;
  UsbHost& operator=(const UsbHost&) = delete;

  // ---- runner and test face
  void attach();
  void detach();
  bool attached() const { return cable_; }
  // Enumerated, configured and opened: bytes flow.
  bool configured() const { return phase_ == Phase::kOpen; }
  // Enumerated and configured, whether or not the port is open.
  bool enumerated() const { return phase_ == Phase::kReady || phase_ == Phase::kOpen; }

  // A terminal program on the host opens or closes the serial port; the
  // driver follows once the device is configured.
  void set_port_open(bool open);
  bool port_wanted_open() const { return port_wanted_; }
  // The host's reader is full: IN packets are not fetched until it is not.
  void set_throttled(bool throttled);
  bool failed() const { return phase_ == Phase::kFailed; }
  // Completed enumerations since construction.
  int enumerations() const { return enumerations_; }

  // Bytes for the device: queued, sent once the port is open (kept across
  // a detach, as a terminal keeps what was typed).
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  std::size_t pending_output() const { return to_device_.size(); }

  // Bytes from the device: to the handler if one is set, else kept until
  // taken.
  void set_receive_handler(std::function<void(std::span<const std::uint8_t>)> handler) {
    on_receive_ = std::move(handler);
  }
  const std::string& received() const { return from_device_; }
  std::string take_received();

  // Called when configured() changes.
  void set_configured_handler(std::function<void(bool)> handler) { on_configured_ = std::move(handler); }

  // ---- what the host saw
  const std::vector<DescriptorRead>& descriptors() const { return descriptors_; }
  // The last descriptor of that type and index read in full (nullopt if
  // none).
  std::optional<std::vector<std::uint8_t>> descriptor(std::uint8_t type, std::uint8_t index) const;
  const std::vector<vm::UsbSetup>& stalls() const { return stalls_; }
  const std::vector<ControlResult>& controls() const { return controls_; }

  // ---- extra control transfers (run after what is queued; need a
  // connected, reset device)
  void control(const vm::UsbSetup& setup, std::vector<std::uint8_t> out = {}, ControlDone done = nullptr);
  void request_descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t lang, std::uint16_t length,
                          ControlDone done = nullptr);
  void request_string(std::uint8_t index, std::uint16_t lang = 0x0409, std::uint16_t length = 255,
                      ControlDone done = nullptr);

 private:
  enum class Phase { kIdle, kDebounce, kReset, kEnumerating, kReady, kOpen, kFailed };
  struct Pending {
    vm::UsbSetup setup;
    std::vector<std::uint8_t> out;
    ControlDone done;
  };

  // vm::UsbHostPort
  void connection_changed(bool connected) override;
  void in_ready(int ep) override;
  void out_ready(int ep) override;

  vm::UsbDevicePort* device() const { return vm::usb_link().device; }
  bool device_present() const { return cable_ && device() != nullptr && device()->connected(); }
  void connected();
  void lost();
  void set_phase(Phase p);

  // Enumeration steps.
  void start_enumeration();
  void submit(vm::UsbSetup setup, std::vector<std::uint8_t> out, ControlDone done);
  void run_control();
  // Ends the enumeration unless `r` succeeded with `valid` data.
  bool step_ok(const ControlResult& r, bool valid, const char* step);
  void after_first_device_descriptor(const ControlResult& r);
  void after_set_address(const ControlResult& r);
  void after_device_descriptor(const ControlResult& r);
  void after_configuration_header(const ControlResult& r);
  void after_configuration(const ControlResult& r);
  void after_language(const ControlResult& r);
  void read_next_string();
  void set_configuration();
  // Brings the port to the state the terminal wants, one request at a time.
  void sync_port();
  void open_port();
  void close_port();

  // Data.
  void schedule_out();
  void send_out();
  void schedule_poll(vm::Event& e, vm::Time after);
  // One IN token; true when a packet came (poll again).
  bool poll(int ep, bool deliver);

  static void on_debounce(void* self);
  static void on_reset_done(void* self);
  static void on_control(void* self);
  static void on_out(void* self);
  static void on_bulk_in(void* self);
  static void on_notify(void* self);

  bool cable_ = false;
  bool device_seen_ = false;
  bool port_wanted_ = true;
  bool port_busy_ = false;  // a line-state request is under way
  bool throttled_ = false;
  Phase phase_ = Phase::kIdle;
  std::uint8_t address_ = 0;
  int enumerations_ = 0;

  // From the descriptors.
  std::vector<std::uint8_t> device_descriptor_;
  std::uint8_t config_value_ = 0;
  std::uint16_t config_length_ = 0;
  std::uint8_t control_interface_ = 0;
  int bulk_in_ = -1;
  int bulk_out_ = -1;
  std::uint16_t bulk_out_size_ = 0;
  int notify_in_ = -1;
  vm::Time notify_interval_ = vm::kMillisecond;
  std::uint16_t language_ = 0;
  std::vector<std::uint8_t> string_indices_;
  std::size_t next_string_ = 0;

  std::deque<Pending> control_queue_;
  bool control_busy_ = false;
  vm::Time control_gap_ = kControlInterval;  // before the next control transfer
  unsigned session_ = 0;  // counts losses of the device, to drop stale work
  std::deque<std::uint8_t> to_device_;
  bool out_waiting_ = false;  // NAKed: waits for out_ready
  std::string from_device_;
  std::function<void(std::span<const std::uint8_t>)> on_receive_;
  std::function<void(bool)> on_configured_;

  std::vector<DescriptorRead> descriptors_;
  std::vector<vm::UsbSetup> stalls_;
  std::vector<ControlResult> controls_;

  vm::Event debounce_event_;
  vm::Event reset_event_;
  vm::Event control_event_;
  vm::Event out_event_;
  vm::Event bulk_in_event_;
  vm::Event notify_event_;
};

}  // namespace sim
