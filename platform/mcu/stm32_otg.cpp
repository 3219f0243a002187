/*
 * Plays the device end of a USB cable for a driver and a simulated host. GCCFG, DCTL and VBUS
 * together decide whether the pull-up is on; the host sees changes of it and answers with a bus
 * reset, which opens endpoint 0 and starts the bus. The driver then arms transfers with start_in()
 * and start_out(), and the host's packet calls move bytes straight between its own data and the
 * armed buffers. Completion, SETUP, suspend and frame events reach the driver through irq_, run as
 * CPU exceptions. Misuse by the firmware, gaps of the model and refused packets are kept in three
 * separate lists.
 */
#include "stm32_otg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cpu.h"
#include "trace.h"

stm32_otg_t::stm32_otg_t(mcu::OtgFs* core)
    : DCTL(core, mcu::OtgFs::kDctl), GCCFG(core, mcu::OtgFs::kGccfg) {}

namespace mcu {
namespace {

constexpr std::uint32_t kGccfgWritable =
    GCCFG_PWRDWN | GCCFG_VBUSASEN | GCCFG_VBUSBSEN | GCCFG_SOFOUTEN | GCCFG_NOVBUSSENS;
// DCTL bits with an effect on the chip that this model leaves out.
constexpr std::uint32_t kDctlUnmodelled = DCTL_RWUSIG | (0x7u << 4) | (0xFu << 7) | (1u << 11);
// Comes to 0xFF3: bits 0 and 1, 4 to 6, 7 to 10 and 11. Anything else in a DCTL write is reported
// as read-only.
constexpr std::uint32_t kDctlWritable = DCTL_SDIS | kDctlUnmodelled;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Longer messages are cut to 159 characters, as vsnprintf keeps room for the terminator.
  char text[160];
  std::va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

}  // namespace

OtgFs& otg_fs() {
  // Never destroyed: the driver and the cable hold it to the end.
  static OtgFs* instance = new OtgFs;
  return *instance;
}

OtgFs::OtgFs() : RegisterModel(Bus::kAhb), regs_(this) {
  suspend_event_.bind(&OtgFs::on_suspend, this, vm::event_priority::kDevice);
  frame_event_.bind(&OtgFs::on_frame, this, vm::event_priority::kDevice);
  vm::usb_link().device = this;
  // VBUS may have come up before this object existed, so the present state is taken from the link
  // instead of waiting for a vbus() call. No connection check is needed here: with GCCFG at 0 the
  // transceiver is off.
  vbus_ = vm::usb_link().vbus;
}

OtgFs::~OtgFs() {
  // The link is cleared only if it still points here, so a core registered later is not unhooked.
  if (vm::usb_link().device == this) vm::usb_link().device = nullptr;
}

// ----------------------------------------------------------------- registers

std::uint32_t OtgFs::read_reg(int id) {
  switch (id) {
    case kGccfg: return gccfg_;
    case kDctl: return dctl_;
    default: gap(format("read of register #%d", id)); return 0;
  }
}

void OtgFs::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  switch (id) {
    case kGccfg: {
      const std::uint32_t v = (gccfg_ & ~mask) | (value & mask);
      if (v & ~kGccfgWritable) guest_error(format("GCCFG reserved bits 0x%08X written", v & ~kGccfgWritable));
      // Reported on the change from 0 to 1 only, so rewriting GCCFG with the bit still set adds no
      // further entry.
      if ((v & GCCFG_SOFOUTEN) && !(gccfg_ & GCCFG_SOFOUTEN)) gap("GCCFG.SOFOUTEN (SOF pulse output)");
      gccfg_ = v & kGccfgWritable;
      break;
    }
    case kDctl: {
      const std::uint32_t v = (dctl_ & ~mask) | (value & mask);
      if (v & ~kDctlWritable) guest_error(format("DCTL read-only bits 0x%08X written", v & ~kDctlWritable));
      if (v & kDctlUnmodelled) gap(format("DCTL bits 0x%08X", v & kDctlUnmodelled));
      // Only the soft-disconnect bit is kept; the unmodelled bits read back as 0.
      dctl_ = v & DCTL_SDIS;
      break;
    }
    default: gap(format("write of register #%d", id)); return;
  }
  // Both registers feed connected(), so a write to either may switch the pull-up and has to be
  // passed on.
  update_connection();
}

// ------------------------------------------------------------- driver face

void OtgFs::enable_sof_interrupt(bool on) {
  // Remembered even while the bus is down; bus_reset() then starts the frame event.
  sof_enabled_ = on;
  if (on && bus_running_) {
    // An event already armed is left alone, since scheduling it again would stretch the current
    // frame.
    if (!frame_event_.armed()) vm::cpu().schedule_in(frame_event_, kFrame);
  } else {
    vm::cpu().cancel(frame_event_);
  }
}

void OtgFs::enable_endpoint(int ep, EpType type, std::uint16_t in_max, std::uint16_t out_max) {
  if (!valid_ep(ep)) {
    guest_error(format("endpoint %d enabled; the core has %d", ep, kEndpoints));
    return;
  }
  Endpoint& e = eps_[static_cast<std::size_t>(ep)];
  // Opening starts from a blank endpoint, so an earlier stall and any pending transfer are dropped
  // on both sides, including a side whose maximum is 0 and which stays closed.
  e = Endpoint{};
  e.type = type;
  if (type == EpType::kIsochronous) gap("isochronous endpoints");
  e.in.enabled = in_max > 0;
  e.in.max = in_max;
  e.out.enabled = out_max > 0;
  e.out.max = out_max;
}

// Does no range check of its own: the callers here pass 0 to kEndpoints - 1.
void OtgFs::close_endpoint(int ep) { eps_[static_cast<std::size_t>(ep)] = Endpoint{}; }

void OtgFs::disable_endpoints() {
  for (int ep = 1; ep < kEndpoints; ++ep) close_endpoint(ep);
}

void OtgFs::start_in(int ep, const std::uint8_t* buf, std::size_t n) {
  if (!valid_ep(ep) || !eps_[static_cast<std::size_t>(ep)].in.enabled) {
    guest_error(format("IN transfer on closed endpoint %d", ep));
    return;
  }
  InSide& s = eps_[static_cast<std::size_t>(ep)].in;
  // The clash is recorded, yet the new transfer still replaces the pending one, whose completion
  // is then never reported.
  if (s.active) guest_error(format("IN transfer on endpoint %d while one is pending", ep));
  s.active = true;
  s.buf = buf;
  // A null buffer makes a zero-length transfer whatever n says, which is how an empty status
  // packet is armed.
  s.size = buf != nullptr ? n : 0;
  s.sent = 0;
  // Comes last because the host may fetch a packet from within in_ready(), and the transfer must
  // be complete by then. Endpoint 0 is left out: control() picks its transfers up itself.
  if (ep != 0 && vm::usb_link().host != nullptr) vm::usb_link().host->in_ready(ep);
}

void OtgFs::start_out(int ep, std::uint8_t* buf, std::size_t n) {
  if (!valid_ep(ep) || !eps_[static_cast<std::size_t>(ep)].out.enabled) {
    guest_error(format("OUT transfer on closed endpoint %d", ep));
    return;
  }
  OutSide& s = eps_[static_cast<std::size_t>(ep)].out;
  if (s.active) guest_error(format("OUT transfer on endpoint %d while one is pending", ep));
  s.active = true;
  s.buf = buf;
  s.size = buf != nullptr ? n : 0;
  s.received = 0;
  if (ep != 0 && vm::usb_link().host != nullptr) vm::usb_link().host->out_ready(ep);
}

void OtgFs::stall_in(int ep, bool on) {
  // Only the flag changes. A pending transfer stays armed under the stall and goes on once the
  // stall is lifted; a number out of range is ignored.
  if (valid_ep(ep)) eps_[static_cast<std::size_t>(ep)].in.stalled = on;
}
void OtgFs::stall_out(int ep, bool on) {
  if (valid_ep(ep)) eps_[static_cast<std::size_t>(ep)].out.stalled = on;
}
bool OtgFs::in_stalled(int ep) const { return valid_ep(ep) && eps_[static_cast<std::size_t>(ep)].in.stalled; }
bool OtgFs::out_stalled(int ep) const { return valid_ep(ep) && eps_[static_cast<std::size_t>(ep)].out.stalled; }
bool OtgFs::in_enabled(int ep) const { return valid_ep(ep) && eps_[static_cast<std::size_t>(ep)].in.enabled; }
bool OtgFs::out_enabled(int ep) const { return valid_ep(ep) && eps_[static_cast<std::size_t>(ep)].out.enabled; }

// -------------------------------------------------------------- connection

bool OtgFs::connected() const {
  const bool powered = (gccfg_ & GCCFG_PWRDWN) != 0;
  // With NOVBUSSENS set the supply counts as present whatever the cable does; otherwise it takes
  // both real VBUS and the B-device sensing bit. VBUSASEN alone does not connect.
  const bool vbus_seen = (gccfg_ & GCCFG_NOVBUSSENS) != 0 || (vbus_ && (gccfg_ & GCCFG_VBUSBSEN) != 0);
  return powered && vbus_seen && (dctl_ & DCTL_SDIS) == 0;
}

void OtgFs::vbus(bool on) {
  vbus_ = on;
  update_connection();
}

void OtgFs::update_connection() {
  const bool now = connected();
  // The bus runs while the host sees the pull-up; without VBUS there is
  // no host on the far side even if sensing is off.
  if (bus_running_ && !(now && vbus_)) bus_lost();
  // Placed after the bus check, because with sensing off the pull-up stays on when VBUS goes away:
  // the bus is lost although the connection state is unchanged.
  if (now == connected_) return;
  // Stored before the host is told, so a host that reacts from inside the callback meets the new
  // state.
  connected_ = now;
  if (vm::usb_link().host != nullptr) vm::usb_link().host->connection_changed(now);
}

void OtgFs::bus_lost() {
  // Address and endpoints are left as they were; the next bus reset clears them. The driver hears
  // of the loss only when the suspend event fires 3 ms later.
  bus_running_ = false;
  vm::cpu().cancel(frame_event_);
  vm::cpu().schedule_in(suspend_event_, kSuspendDetect);
}

void OtgFs::bus_reset() {
  // A reset without pull-up or without VBUS has no effect.
  if (!connected() || !vbus_) return;
  // A host that returns within the 3 ms cancels the suspend that bus_lost() had scheduled.
  vm::cpu().cancel(suspend_event_);
  bus_running_ = true;
  address_ = 0;
  disable_endpoints();
  // Endpoint 0 is always open after a reset, its transfers dropped.
  close_endpoint(0);
  enable_endpoint(0, EpType::kControl, kEp0PacketSize, kEp0PacketSize);
  // Runs after endpoint 0 is open and the bus marked running, so the handler can open endpoints
  // and arm transfers straight away.
  if (irq_ != nullptr) vm::cpu().exception([this] { irq_->bus_reset(); });
  // The handler may itself have enabled the frame interrupt and armed the event, hence the check.
  if (sof_enabled_ && !frame_event_.armed()) vm::cpu().schedule_in(frame_event_, kFrame);
}

void OtgFs::on_suspend(void* self) {
  auto* c = static_cast<OtgFs*>(self);
  if (!c->bus_running_ && c->irq_ != nullptr) vm::cpu().exception([c] { c->irq_->suspend(); });
}

void OtgFs::on_frame(void* self) {
  auto* c = static_cast<OtgFs*>(self);
  if (!c->bus_running_ || !c->sof_enabled_) return;
  // The frame number has 11 bits: 0x7FF is followed by 0. It advances only while the interrupt is
  // enabled and the bus runs.
  c->frame_ = static_cast<std::uint16_t>((c->frame_ + 1) & 0x7FF);
  // Armed again before the handler runs, so a handler that turns the interrupt off also cancels
  // this next frame.
  vm::cpu().schedule_in(c->frame_event_, kFrame);
  if (c->irq_ != nullptr) vm::cpu().exception([c] { c->irq_->start_of_frame(); });
}

bool OtgFs::addressed(std::uint8_t address) const {
  return bus_running_ && connected() && address == address_;
}

// ---------------------------------------------------------------- packets

std::size_t OtgFs::send_packet(int ep, std::vector<std::uint8_t>& into) {
  InSide& s = eps_[static_cast<std::size_t>(ep)].in;
  // A transfer of 100 bytes with a maximum of 64 goes out as 64 and then 36. One of 128 ends with
  // its second full packet, and no empty packet is added.
  const std::size_t n = std::min<std::size_t>(s.max, s.size - s.sent);
  if (n > 0) into.insert(into.end(), s.buf + s.sent, s.buf + s.sent + n);
  s.sent += n;
  if (s.sent >= s.size) {
    // Cleared before the handler is called, which may then start the next transfer on this
    // endpoint without being reported for a clash.
    s.active = false;
    if (irq_ != nullptr) vm::cpu().exception([&] { irq_->in_complete(ep, s.sent); });
  }
  return n;
}

void OtgFs::receive_packet(int ep, std::span<const std::uint8_t> data) {
  OutSide& s = eps_[static_cast<std::size_t>(ep)].out;
  const std::size_t room = s.size - s.received;
  const std::size_t n = std::min(room, data.size());
  if (n > 0) std::copy_n(data.begin(), n, s.buf + s.received);
  s.received += n;
  // The core counts whole packets; a receive that is not a multiple of the
  // packet size loses the tail of the last one, as the driver's copy would.
  if (n < data.size())
    guest_error(format("OUT packet of %zu bytes on endpoint %d overran the %zu-byte receive", data.size(), ep,
                       s.size));
  // A short packet ends the transfer early: with 512 bytes armed and a maximum of 64, a 10-byte
  // packet completes it at once, while full packets complete it at the eighth.
  if (data.size() < s.max || s.received >= s.size) {
    s.active = false;
    if (irq_ != nullptr) vm::cpu().exception([&] { irq_->out_complete(ep, s.received); });
  }
}

vm::UsbHandshake OtgFs::control(std::uint8_t address, const vm::UsbSetup& setup,
                                std::span<const std::uint8_t> out, std::vector<std::uint8_t>& in) {
  using vm::UsbHandshake;
  in.clear();
  if (!addressed(address)) return UsbHandshake::kNoResponse;
  // With wLength 0 both flags are false and only the status stage follows, which then runs IN.
  const bool data_in = setup.device_to_host() && setup.wLength > 0;
  const bool data_out = !setup.device_to_host() && setup.wLength > 0;
  if (!setup.device_to_host() && out.size() != setup.wLength)
    return refuse(format("control OUT data of %zu bytes for wLength %u", out.size(), setup.wLength));

  // SETUP is always accepted: it clears endpoint 0's stall and transfers.
  Endpoint& e0 = eps_[0];
  e0.in.stalled = e0.out.stalled = false;
  e0.in.active = e0.out.active = false;
  // The driver decodes the request here and is expected to stall or arm endpoint 0; the stages
  // below act on what it left behind.
  if (irq_ != nullptr) vm::cpu().exception([&] { irq_->setup_received(setup.bytes()); });

  if (data_in) {
    for (;;) {
      if (e0.in.stalled) return UsbHandshake::kStall;
      if (!e0.in.active) return UsbHandshake::kNoResponse;  // NAKs until the host gives up
      const std::size_t n = send_packet(0, in);
      // The driver offered more than was asked for: the excess is recorded and cut off, and the
      // transfer goes on to its status stage.
      if (in.size() > setup.wLength) {
        guest_error(format("control IN data of %zu bytes for wLength %u", in.size(), setup.wLength));
        in.resize(setup.wLength);
        break;
      }
      // The data stage ends at wLength or at a short packet. For wLength 255, an 18-byte answer
      // ends it after one packet, but a 64-byte answer is a full packet, so the driver must then
      // arm an empty one or the host gets no response.
      if (n < e0.in.max || in.size() == setup.wLength) break;
    }
  } else if (data_out) {
    std::size_t off = 0;
    while (off < out.size()) {
      if (e0.out.stalled) return UsbHandshake::kStall;
      // More data than the device asked for: refused.
      if (!e0.out.active) return UsbHandshake::kStall;
      const std::size_t n = std::min<std::size_t>(e0.out.max, out.size() - off);
      // Checked before copying, so nothing is lost halfway: 10 bytes against an 8-byte receive
      // stall without reaching the buffer.
      if (n > e0.out.size - e0.out.received) {
        refuse(format("control OUT data of %u bytes; the device takes %zu", setup.wLength, e0.out.size));
        return UsbHandshake::kStall;
      }
      receive_packet(0, out.subspan(off, n));
      off += n;
    }
  }

  // Status stage: a zero-length packet the other way.
  std::vector<std::uint8_t> zlp;
  if (data_in) {
    if (e0.out.stalled) return UsbHandshake::kStall;
    if (!e0.out.active) return UsbHandshake::kNoResponse;
    // An empty packet is shorter than the maximum, so it completes the receive the driver armed
    // for the status stage.
    receive_packet(0, {});
  } else {
    if (e0.in.stalled) return UsbHandshake::kStall;
    if (!e0.in.active) return UsbHandshake::kNoResponse;
    send_packet(0, zlp);
    if (!zlp.empty()) guest_error("data in the status stage of a control transfer");
  }
  return UsbHandshake::kAck;
}

vm::UsbHandshake OtgFs::out_packet(std::uint8_t address, int ep, std::span<const std::uint8_t> data) {
  using vm::UsbHandshake;
  if (!addressed(address)) return UsbHandshake::kNoResponse;
  // Endpoint 0 is refused here as well, since its traffic goes through control().
  if (ep <= 0 || ep >= kEndpoints || !eps_[static_cast<std::size_t>(ep)].out.enabled)
    return refuse(format("OUT packet to closed endpoint %d", ep));
  OutSide& s = eps_[static_cast<std::size_t>(ep)].out;
  // An oversized packet is refused before stall or readiness is looked at, so it never reaches the
  // buffer.
  if (data.size() > s.max) return refuse(format("OUT packet of %zu bytes on endpoint %d (max %u)", data.size(), ep, s.max));
  if (s.stalled) return UsbHandshake::kStall;
  // A NAK leaves everything unchanged; start_out() tells the host when a retry can succeed.
  if (!s.active) return UsbHandshake::kNak;
  receive_packet(ep, data);
  return UsbHandshake::kAck;
}

vm::UsbHandshake OtgFs::in_packet(std::uint8_t address, int ep, std::vector<std::uint8_t>& data) {
  using vm::UsbHandshake;
  // Emptied first, so any answer other than an ACK leaves the caller with no data.
  data.clear();
  if (!addressed(address)) return UsbHandshake::kNoResponse;
  if (ep <= 0 || ep >= kEndpoints || !eps_[static_cast<std::size_t>(ep)].in.enabled)
    return refuse(format("IN token to closed endpoint %d", ep));
  InSide& s = eps_[static_cast<std::size_t>(ep)].in;
  if (s.stalled) return UsbHandshake::kStall;
  if (!s.active) return UsbHandshake::kNak;
  send_packet(ep, data);
  return UsbHandshake::kAck;
}

// -------------------------------------------------------------- complaints

void OtgFs::guest_error(const std::string& what) {
  guest_errors_.push_back(what);
  vm::trace().line("guest", "otg %s", what.c_str());
}

void OtgFs::gap(const std::string& what) {
  unimplemented_.push_back(what);
  vm::trace().line("unimp", "otg %s", what.c_str());
}

vm::UsbHandshake OtgFs::refuse(const std::string& what) {
  refused_.push_back(what);
  vm::trace().line("usb", "refused %s", what.c_str());
  // Gives the handshake back so that callers can return the refusal directly; control() drops it
  // in one place and stalls instead.
  return vm::UsbHandshake::kNoResponse;
}

}  // namespace mcu
