/*
 * Plays the computer's end of a USB cable on the virtual timeline, from plug-in through
 * enumeration to an open serial port that carries bytes. Control transfers pass through one queue,
 * and an enumeration step submits the next from its completion callback, so the steps form a chain
 * that a failure simply stops. The phase decides what may run: bulk and notification traffic needs
 * the open port. A session number grows whenever the device is lost, and code that calls into the
 * device compares it afterwards, because the device may disconnect during that very call.
 */
#include "devices/usb_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "cpu.h"
#include "trace.h"

namespace sim {
namespace {

constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kSetAddress = 5;
constexpr std::uint8_t kSetConfiguration = 9;
constexpr std::uint8_t kSetLineCoding = 0x20;
constexpr std::uint8_t kSetControlLineState = 0x22;
constexpr std::uint16_t kDtrRts = 0x0003;
constexpr std::uint8_t kDeviceToHostStandardDevice = 0x80;
constexpr std::uint8_t kHostToDeviceStandardDevice = 0x00;
constexpr std::uint8_t kHostToDeviceClassInterface = 0x21;
constexpr std::uint8_t kTypeDevice = 1, kTypeConfiguration = 2, kTypeString = 3, kTypeInterface = 4,
                       kTypeEndpoint = 5;
// What an operating system asks first, before it knows bMaxPacketSize0.
constexpr std::uint16_t kFirstDeviceRead = 64;
constexpr std::uint16_t kStringRead = 255;
// Control data shown in a trace line at most (lines stay short).
constexpr std::size_t kTraceDataLimit = 160;

void usb_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void usb_trace(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  vm::trace().vline("usb", fmt, args);
  va_end(args);
}

std::string hex(std::span<const std::uint8_t> bytes, std::size_t limit = kTraceDataLimit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  const std::size_t n = std::min(bytes.size(), limit);
  s.reserve(2 * n + 8);
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 0xF];
  }
  // The cut is shown with the number of bytes left out: 200 bytes under a limit of 160 end in
  // "...+40".
  if (n < bytes.size()) s += "...+" + std::to_string(bytes.size() - n);
  return s;
}

// wValue carries the type in its high byte and the index in its low byte, so string 2 is asked for
// as 0x0302.
vm::UsbSetup get_descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t lang, std::uint16_t length) {
  return {kDeviceToHostStandardDevice, kGetDescriptor,
          static_cast<std::uint16_t>((type << 8) | index), lang, length};
}

// USB sends words low byte first, so 09 04 reads as 0x0409. The caller must make sure that at + 1
// is still inside the data.
std::uint16_t word(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

}  // namespace

UsbHost::UsbHost() {
  // The link has room for one host, and a second one would silently take over the first one's
  // callbacks, so this stops the process.
  if (vm::usb_link().host != nullptr) {
    std::fputs("usb host: the cable already has a host\n", stderr);
    std::abort();
  }
  vm::usb_link().host = this;
  const int prio = vm::event_priority::kHost;
  debounce_event_.bind(&UsbHost::on_debounce, this, prio);
  reset_event_.bind(&UsbHost::on_reset_done, this, prio);
  control_event_.bind(&UsbHost::on_control, this, prio);
  out_event_.bind(&UsbHost::on_out, this, prio);
  bulk_in_event_.bind(&UsbHost::on_bulk_in, this, prio);
  notify_event_.bind(&UsbHost::on_notify, this, prio);
}

UsbHost::~UsbHost() {
  // With the port still open this calls the configured handler with false, so whatever the handler
  // refers to must still exist here.
  detach();
  if (vm::usb_link().host == this) vm::usb_link().host = nullptr;
}

// ------------------------------------------------------------- the cable

void UsbHost::attach() {
  if (cable_) return;
  cable_ = true;
  usb_trace("attach");
  vm::usb_link().vbus = true;
  if (device() != nullptr) device()->vbus(true);
  // If the device raised its pull-up inside vbus(true), connection_changed() has already dealt
  // with it and set device_seen_. This catches a device that was showing its pull-up without
  // reporting a change now.
  if (device_present() && !device_seen_) {
    usb_trace("connect");
    connected();
  }
}

void UsbHost::detach() {
  if (!cable_) return;
  usb_trace("detach");
  if (device_seen_) lost();
  // Cleared before VBUS drops, so a disconnect the device reports in answer is ignored and the
  // loss is not handled twice.
  cable_ = false;
  vm::usb_link().vbus = false;
  if (device() != nullptr) device()->vbus(false);
}

void UsbHost::connection_changed(bool now) {
  if (!cable_) return;
  if (now && !device_seen_) {
    usb_trace("connect");
    connected();
  } else if (!now && device_seen_) {
    usb_trace("disconnect");
    lost();
  }
}

void UsbHost::connected() {
  device_seen_ = true;
  set_phase(Phase::kDebounce);
  // Enumeration starts from this event only, and lost() cancels it, so a plug pulled during the
  // debounce never reaches the reset.
  vm::cpu().schedule_in(debounce_event_, kAttachDebounce);
}

void UsbHost::lost() {
  device_seen_ = false;
  // Raised first, so that a device call still on the stack sees on return that its connection is
  // gone.
  ++session_;
  for (vm::Event* e : {&debounce_event_, &reset_event_, &control_event_, &out_event_, &bulk_in_event_,
                       &notify_event_})
    vm::cpu().cancel(*e);
  // Waiting transfers are dropped without calling their callbacks. Bytes in to_device_ are left
  // alone and go out after the next connection.
  control_queue_.clear();
  address_ = 0;
  out_waiting_ = false;
  port_busy_ = false;
  set_phase(Phase::kIdle);
}

void UsbHost::set_phase(Phase p) {
  // The handler hears only of steps into or out of kOpen: going from kEnumerating to kReady is
  // silent, from kOpen to kIdle reports false. The phase is already stored when it runs, so it may
  // query or write to the host.
  const bool was = configured();
  phase_ = p;
  if (was != configured() && on_configured_) on_configured_(configured());
}

void UsbHost::on_debounce(void* self) {
  auto* h = static_cast<UsbHost*>(self);
  if (!h->device_present()) return;
  usb_trace("reset");
  h->set_phase(Phase::kReset);
  // A bus reset puts a device back at address 0, so the host must address it there until
  // SET_ADDRESS succeeds.
  h->address_ = 0;
  h->device()->bus_reset();
  vm::cpu().schedule_in(h->reset_event_, kResetTime + kResetRecovery);
}

void UsbHost::on_reset_done(void* self) { static_cast<UsbHost*>(self)->start_enumeration(); }

// ------------------------------------------------------- control transfers

void UsbHost::control(const vm::UsbSetup& setup, std::vector<std::uint8_t> out, ControlDone done) {
  submit(setup, std::move(out), std::move(done));
}

void UsbHost::request_descriptor(std::uint8_t type, std::uint8_t index, std::uint16_t lang,
                                 std::uint16_t length, ControlDone done) {
  submit(get_descriptor(type, index, lang, length), {}, std::move(done));
}

void UsbHost::request_string(std::uint8_t index, std::uint16_t lang, std::uint16_t length, ControlDone done) {
  request_descriptor(kTypeString, index, lang, length, std::move(done));
}

void UsbHost::submit(vm::UsbSetup setup, std::vector<std::uint8_t> out, ControlDone done) {
  control_queue_.push_back({setup, std::move(out), std::move(done)});
  // A delay of zero still starts the transfer from the timeline and not inside the caller. While a
  // transfer runs nothing is scheduled here, because run_control() arms the event itself after the
  // callback, with the right gap.
  if (!control_busy_ && !control_event_.armed()) vm::cpu().schedule_in(control_event_, 0);
}

void UsbHost::on_control(void* self) { static_cast<UsbHost*>(self)->run_control(); }

void UsbHost::run_control() {
  if (control_queue_.empty()) return;
  if (!device_present()) {
    // Requests made with no device present end here, and their callbacks are not called.
    control_queue_.clear();
    return;
  }
  // Taken out of the queue before the device is called, since a loss during the call clears the
  // queue.
  Pending p = std::move(control_queue_.front());
  control_queue_.pop_front();

  const unsigned session = session_;
  std::vector<std::uint8_t> in;
  control_busy_ = true;
  const vm::UsbHandshake hs = device()->control(address_, p.setup, p.out, in);

  ControlResult r;
  r.setup = p.setup;
  // Whatever is neither ACK nor STALL, a NAK included, counts as a timeout.
  r.outcome = hs == vm::UsbHandshake::kAck     ? Outcome::kOk
              : hs == vm::UsbHandshake::kStall ? Outcome::kStall
                                               : Outcome::kTimeout;
  const std::string setup_hex = hex(p.setup.bytes());
  if (r.outcome == Outcome::kOk && p.setup.device_to_host()) {
    r.data = std::move(in);
    usb_trace("ctrl %s in %s", setup_hex.c_str(), r.data.empty() ? "-" : hex(r.data).c_str());
  } else if (r.outcome == Outcome::kOk) {
    if (p.out.empty()) usb_trace("ctrl %s ok", setup_hex.c_str());
    else usb_trace("ctrl %s out %s ok", setup_hex.c_str(), hex(p.out).c_str());
  } else {
    usb_trace("ctrl %s %s", setup_hex.c_str(), r.outcome == Outcome::kStall ? "stall" : "timeout");
  }
  // Recorded before the session check, so a transfer during which the device vanished still shows
  // up in the log. The logs are kept across detach and grow for the life of the host.
  controls_.push_back(r);
  if (r.outcome == Outcome::kStall) stalls_.push_back(p.setup);
  if (r.outcome == Outcome::kOk && p.setup.bmRequestType == kDeviceToHostStandardDevice &&
      p.setup.bRequest == kGetDescriptor) {
    // The request is taken apart again from wValue: 0x0302 is logged as type 3, index 2. Short
    // reads are logged as well, and descriptor() sorts them out.
    descriptors_.push_back({static_cast<std::uint8_t>(p.setup.wValue >> 8),
                            static_cast<std::uint8_t>(p.setup.wValue & 0xFF), p.setup.wIndex,
                            p.setup.wLength, r.data});
  }
  // The device went away during the transfer: nothing follows from it.
  if (session != session_) {
    control_busy_ = false;
    return;
  }
  // Requests the callback submits wait for the gap it may set.
  control_gap_ = kControlInterval;
  if (p.done) p.done(r);
  control_busy_ = false;
  // The callback itself may have ended the session, hence the second look. The gap is normally 1
  // ms, and 2 ms when the callback was the one after SET_ADDRESS.
  if (session == session_ && !control_queue_.empty() && !control_event_.armed())
    vm::cpu().schedule_in(control_event_, control_gap_);
}

std::optional<std::vector<std::uint8_t>> UsbHost::descriptor(std::uint8_t type, std::uint8_t index) const {
  // Searched from the newest read back, so a later enumeration hides the answers of an earlier
  // one.
  for (auto it = descriptors_.rbegin(); it != descriptors_.rend(); ++it) {
    if (it->type != type || it->index != index || it->bytes.size() < 2) continue;
    // Byte 0 of a configuration descriptor covers just its 9-byte header, while the whole set is
    // counted in bytes 2 and 3. With a total of 67, the 9-byte header read is therefore passed
    // over and the 67-byte read is returned.
    const std::size_t declared =
        type == kTypeConfiguration && it->bytes.size() >= 4 ? word(it->bytes, 2) : it->bytes[0];
    if (it->bytes.size() >= declared) return it->bytes;
  }
  return std::nullopt;
}

// ------------------------------------------------------------ enumeration

bool UsbHost::step_ok(const ControlResult& r, bool valid, const char* step) {
  // The callers return on false without submitting anything, which is what ends the chain; the
  // phase then stays kFailed until the device is lost or the bus is reset again.
  if (r.outcome == Outcome::kOk && valid) return true;
  usb_trace("failed %s", step);
  set_phase(Phase::kFailed);
  return false;
}

void UsbHost::start_enumeration() {
  set_phase(Phase::kEnumerating);
  address_ = 0;
  device_descriptor_.clear();
  // Endpoints of the previous device are forgotten; -1 stands for none found.
  bulk_in_ = bulk_out_ = notify_in_ = -1;
  string_indices_.clear();
  next_string_ = 0;
  submit(get_descriptor(kTypeDevice, 0, 0, kFirstDeviceRead), {},
         [this](const ControlResult& r) { after_first_device_descriptor(r); });
}

void UsbHost::after_first_device_descriptor(const ControlResult& r) {
  // Eight bytes are enough at this point, since they reach up to bMaxPacketSize0. The full
  // descriptor is read again and checked once the address is set.
  if (!step_ok(r, r.data.size() >= 8 && r.data[1] == kTypeDevice, "device descriptor")) return;
  submit({kHostToDeviceStandardDevice, kSetAddress, kDeviceAddress, 0, 0}, {},
         [this](const ControlResult& res) { after_set_address(res); });
}

void UsbHost::after_set_address(const ControlResult& r) {
  if (!step_ok(r, true, "set address")) return;
  // Changed only after success: SET_ADDRESS itself still goes to address 0, and what follows must
  // use the new one.
  address_ = kDeviceAddress;
  // Takes effect for the request submitted next, because run_control() reads the gap after this
  // callback returns.
  control_gap_ = kSetAddressRecovery;
  submit(get_descriptor(kTypeDevice, 0, 0, kDeviceDescriptorSize), {},
         [this](const ControlResult& res) { after_device_descriptor(res); });
}

void UsbHost::after_device_descriptor(const ControlResult& r) {
  const bool valid = r.data.size() == kDeviceDescriptorSize && r.data[0] == kDeviceDescriptorSize &&
                     r.data[1] == kTypeDevice;
  if (!step_ok(r, valid, "device descriptor")) return;
  device_descriptor_ = r.data;
  for (std::size_t at : {14u, 15u, 16u})  // manufacturer, product, serial number
    if (r.data[at] != 0) string_indices_.push_back(r.data[at]);
  submit(get_descriptor(kTypeConfiguration, 0, 0, 9), {},
         [this](const ControlResult& res) { after_configuration_header(res); });
}

void UsbHost::after_configuration_header(const ControlResult& r) {
  // The announced total includes this header, so less than 9 cannot be right. It becomes the exact
  // length of the next read.
  const bool valid = r.data.size() == 9 && r.data[1] == kTypeConfiguration && word(r.data, 2) >= 9;
  if (!step_ok(r, valid, "configuration descriptor")) return;
  config_length_ = word(r.data, 2);
  submit(get_descriptor(kTypeConfiguration, 0, 0, config_length_), {},
         [this](const ControlResult& res) { after_configuration(res); });
}

void UsbHost::after_configuration(const ControlResult& r) {
  // The size was checked to be at least 9 in the step before, which keeps the fixed offset below
  // within the data.
  if (!step_ok(r, r.data.size() == config_length_, "configuration descriptor")) return;
  const std::vector<std::uint8_t>& d = r.data;
  config_value_ = d[5];
  // An endpoint descriptor does not name its interface; it belongs to the last interface
  // descriptor before it, so the walk remembers that one's class.
  int iface_class = -1;
  int iface_subclass = -1;
  bool well_formed = true;
  for (std::size_t at = 0; at < d.size();) {
    const std::size_t len = d[at];
    // A length below 2 has no type byte, and 0 would keep the loop in place for ever; a length
    // past the end would read outside the data.
    if (len < 2 || at + len > d.size()) {
      well_formed = false;
      break;
    }
    const std::uint8_t type = d[at + 1];
    if (type == kTypeInterface && len >= 9) {
      iface_class = d[at + 5];
      iface_subclass = d[at + 6];
      // Class 2, subclass 2 is the CDC ACM control interface. Its number goes into wIndex of the
      // line requests.
      if (iface_class == 0x02 && iface_subclass == 0x02) control_interface_ = d[at + 2];
    } else if (type == kTypeEndpoint && len >= 7) {
      const std::uint8_t address = d[at + 2];
      // The low four bits are the endpoint number and the top bit the direction: 0x81 is endpoint
      // 1, IN.
      const int ep = address & 0x0F;
      const bool in = (address & 0x80) != 0;
      const std::uint8_t kind = d[at + 3] & 0x03;
      const std::uint16_t max_packet = word(d, at + 4);
      // Class 0x0A is CDC data, and transfer type 2 is bulk. If several endpoints match, the last
      // one wins.
      if (iface_class == 0x0A && kind == 0x02) {
        if (in) {
          bulk_in_ = ep;
        } else {
          bulk_out_ = ep;
          bulk_out_size_ = max_packet;
        }
      } else if (iface_class == 0x02 && kind == 0x03 && in) {
        notify_in_ = ep;
        // The descriptor gives the interval in milliseconds; 0 is raised to 1 so that polling
        // always moves time forward.
        notify_interval_ = std::max<vm::Time>(1, d[at + 6]) * vm::kMillisecond;
      }
    }
    at += len;
  }
  // Endpoint 0 is the control endpoint and cannot serve here. 64 bytes is the largest bulk packet
  // at full speed. The notification endpoint may be missing, as the port works without it.
  const bool cdc = well_formed && bulk_in_ > 0 && bulk_out_ > 0 && bulk_out_size_ > 0 && bulk_out_size_ <= 64;
  if (!step_ok(r, cdc, "CDC data interface")) return;
  submit(get_descriptor(kTypeString, 0, 0, kStringRead), {},
         [this](const ControlResult& res) { after_language(res); });
}

void UsbHost::after_language(const ControlResult& r) {
  // A device without strings stalls string 0; the host then reads none.
  if (r.outcome == Outcome::kOk && r.data.size() >= 4 && r.data[1] == kTypeString) {
    // String 0 lists language codes after its two header bytes, and the first is used: 04 03 09 04
    // selects 0x0409.
    language_ = word(r.data, 2);
  } else {
    string_indices_.clear();
  }
  read_next_string();
}

void UsbHost::read_next_string() {
  if (next_string_ >= string_indices_.size()) {
    set_configuration();
    return;
  }
  // The position moves on before the request is sent, and the callback ignores the result, so a
  // string that stalls is skipped and does not fail the enumeration.
  const std::uint8_t index = string_indices_[next_string_++];
  submit(get_descriptor(kTypeString, index, language_, kStringRead), {},
         [this](const ControlResult&) { read_next_string(); });
}

void UsbHost::set_configuration() {
  submit({kHostToDeviceStandardDevice, kSetConfiguration, config_value_, 0, 0}, {},
         [this](const ControlResult& r) {
           if (!step_ok(r, true, "set configuration")) return;
           ++enumerations_;
           usb_trace("configured");
           port_busy_ = false;
           set_phase(Phase::kReady);
           // A terminal already waiting gets its port opened straight away.
           sync_port();
         });
}

void UsbHost::set_port_open(bool open) {
  port_wanted_ = open;
  sync_port();
}

void UsbHost::sync_port() {
  // The callback of the running request calls sync_port() again, so a wish changed meanwhile is
  // not lost: a close asked for during opening is carried out once the port is open.
  if (port_busy_) return;
  if (phase_ == Phase::kReady && port_wanted_) open_port();
  else if (phase_ == Phase::kOpen && !port_wanted_) close_port();
}

void UsbHost::open_port() {
  port_busy_ = true;
  // The baud rate goes low byte first: 115200 is 0x0001C200 and is sent as 00 c2 01 00.
  const std::vector<std::uint8_t> coding = {
      static_cast<std::uint8_t>(kBaudRate), static_cast<std::uint8_t>(kBaudRate >> 8),
      static_cast<std::uint8_t>(kBaudRate >> 16), static_cast<std::uint8_t>(kBaudRate >> 24),
      0 /* 1 stop bit */, 0 /* no parity */, 8};
  const unsigned session = session_;
  // A CDC driver goes on when the line requests stall.
  submit({kHostToDeviceClassInterface, kSetLineCoding, 0, control_interface_,
          static_cast<std::uint16_t>(coding.size())},
         coding, [this, session](const ControlResult&) {
           submit({kHostToDeviceClassInterface, kSetControlLineState, kDtrRts, control_interface_, 0}, {},
                  [this, session](const ControlResult&) {
                    if (session != session_) return;
                    // Cleared before the phase changes, so a configured handler may close the port
                    // at once. The scheduling below then does nothing, because it checks
                    // configured().
                    port_busy_ = false;
                    usb_trace("port open");
                    set_phase(Phase::kOpen);
                    out_waiting_ = false;
                    schedule_out();
                    // The device may have queued data before the port opened.
                    schedule_poll(bulk_in_event_, kBulkPacketInterval);
                    if (notify_in_ > 0) schedule_poll(notify_event_, notify_interval_);
                    sync_port();
                  });
         });
}

void UsbHost::close_port() {
  port_busy_ = true;
  // Nothing more is read or sent once the terminal has let go.
  set_phase(Phase::kReady);
  // Bytes not yet acknowledged stay in to_device_ and are sent when the port opens again.
  for (vm::Event* e : {&out_event_, &bulk_in_event_, &notify_event_}) vm::cpu().cancel(*e);
  out_waiting_ = false;
  const unsigned session = session_;
  submit({kHostToDeviceClassInterface, kSetControlLineState, 0, control_interface_, 0}, {},
         [this, session](const ControlResult&) {
           if (session != session_) return;
           port_busy_ = false;
           usb_trace("port close");
           sync_port();
         });
}

void UsbHost::set_throttled(bool throttled) {
  if (throttled_ == throttled) return;
  throttled_ = throttled;
  // on_bulk_in() stops rescheduling itself while throttled, so polling has to be started again
  // here.
  if (!throttled_) schedule_poll(bulk_in_event_, kBulkPacketInterval);
}

// ------------------------------------------------------------------ data

void UsbHost::write(std::span<const std::uint8_t> bytes) {
  to_device_.insert(to_device_.end(), bytes.begin(), bytes.end());
  schedule_out();
}

void UsbHost::write(std::string_view text) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string UsbHost::take_received() {
  std::string s;
  s.swap(from_device_);
  return s;
}

void UsbHost::schedule_out() {
  // One OUT packet is under way at a time. After a NAK the host waits for out_ready() and does not
  // keep asking.
  if (!configured() || to_device_.empty() || out_waiting_ || out_event_.armed()) return;
  vm::cpu().schedule_in(out_event_, kBulkPacketInterval);
}

void UsbHost::on_out(void* self) { static_cast<UsbHost*>(self)->send_out(); }

void UsbHost::send_out() {
  if (!configured() || to_device_.empty()) return;
  // 150 queued bytes with a 64-byte endpoint go out as 64, 64 and 22.
  const std::size_t n = std::min<std::size_t>(bulk_out_size_, to_device_.size());
  const std::vector<std::uint8_t> packet(to_device_.begin(), to_device_.begin() + static_cast<std::ptrdiff_t>(n));
  const unsigned session = session_;
  const vm::UsbHandshake hs = device()->out_packet(address_, bulk_out_, packet);
  if (session != session_) return;
  switch (hs) {
    case vm::UsbHandshake::kAck:
      // Removed only now that the device has taken them. New writes append at the back, so the
      // first n bytes are still those of the packet.
      to_device_.erase(to_device_.begin(), to_device_.begin() + static_cast<std::ptrdiff_t>(n));
      usb_trace("out ep%d %s", bulk_out_, hex(packet, packet.size()).c_str());
      schedule_out();
      break;
    case vm::UsbHandshake::kNak:
      // The bytes stay at the front of the queue, and out_ready() leads to the same data being
      // offered again.
      out_waiting_ = true;
      break;
    case vm::UsbHandshake::kStall:
    case vm::UsbHandshake::kNoResponse:
      // The port is broken until the next enumeration.
      usb_trace("out ep%d %s", bulk_out_, hs == vm::UsbHandshake::kStall ? "stall" : "timeout");
      out_waiting_ = true;
      break;
  }
}

void UsbHost::out_ready(int ep) {
  if (ep != bulk_out_ || !out_waiting_ || !configured()) return;
  out_waiting_ = false;
  schedule_out();
}

void UsbHost::schedule_poll(vm::Event& e, vm::Time after) {
  // An armed event already stands for the next poll, so repeated in_ready() calls neither add
  // polls nor delay it.
  if (!configured() || e.armed()) return;
  vm::cpu().schedule_in(e, after);
}

void UsbHost::in_ready(int ep) {
  if (ep == bulk_in_) schedule_poll(bulk_in_event_, kBulkPacketInterval);
  else if (ep == notify_in_) schedule_poll(notify_event_, notify_interval_);
}

void UsbHost::on_bulk_in(void* self) {
  auto* h = static_cast<UsbHost*>(self);
  if (h->throttled_) return;
  // Polling goes on for as long as packets come; after a NAK it rests until in_ready() starts it
  // again.
  if (h->poll(h->bulk_in_, true)) h->schedule_poll(h->bulk_in_event_, kBulkPacketInterval);
}

void UsbHost::on_notify(void* self) {
  auto* h = static_cast<UsbHost*>(self);
  // Notifications are fetched to keep the endpoint free and are traced, but their bytes are not
  // passed on.
  if (h->poll(h->notify_in_, false)) h->schedule_poll(h->notify_event_, h->notify_interval_);
}

bool UsbHost::poll(int ep, bool deliver) {
  if (!configured()) return false;
  std::vector<std::uint8_t> data;
  const unsigned session = session_;
  const vm::UsbHandshake hs = device()->in_packet(address_, ep, data);
  if (session != session_) return false;
  switch (hs) {
    case vm::UsbHandshake::kAck:
      usb_trace("in ep%d %s", ep, data.empty() ? "zlp" : hex(data, data.size()).c_str());
      // A zero-length packet carries nothing to deliver, yet it counts as a packet, so the caller
      // polls again.
      if (deliver && !data.empty()) {
        // Bytes go either to the handler or to the buffer; those buffered before a handler was set
        // remain there for take_received().
        if (on_receive_) on_receive_(data);
        else from_device_.append(data.begin(), data.end());
      }
      return true;
    case vm::UsbHandshake::kNak:
      return false;  // until the device queues more
    case vm::UsbHandshake::kStall:
    case vm::UsbHandshake::kNoResponse:
      usb_trace("in ep%d %s", ep, hs == vm::UsbHandshake::kStall ? "stall" : "timeout");
      return false;
  }
  return false;
}

}  // namespace sim
