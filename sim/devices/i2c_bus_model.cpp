/*
 * Carries I2C transfers from a bus master to the device models in slots_, one slot per 7-bit
 * address, and lets a per-slot fault answer in a device's place. There are two ways in. transfer()
 * takes a whole transfer, asks apply_fault first, otherwise hands it to run_transfer, and then
 * traces it; start, write, read and stop take a transfer a byte at a time and keep their place in
 * session_. Both ways use up the same fault count. parse_i2c_fault turns option text into a fault
 * that set_fault can install.
 */
#include "devices/i2c_bus_model.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "trace.h"

namespace sim {

// A refused first START returns without stop(), because the device never joined the transfer; once
// it has acknowledged, the transfer ends in one stop(). The count in the result is of acknowledged
// bytes: a NAK of the third byte gives 2, and a refused read START after 2 written bytes also
// gives 2.
vm::I2cResult run_transfer(I2cDevice& device, std::span<const std::uint8_t> tx,
                           std::span<std::uint8_t> rx) {
  using vm::I2cStatus;
  // A transfer with neither part is an address probe: a write of nothing.
  if (!tx.empty() || rx.empty()) {
    if (!device.start(false)) return {I2cStatus::kAddressNak, 0};
    for (std::size_t i = 0; i < tx.size(); ++i) {
      if (!device.write(tx[i])) {
        device.stop();
        return {I2cStatus::kDataNak, i};
      }
    }
  }
  if (!rx.empty()) {
    const bool repeated = !tx.empty();
    if (!device.start(true)) {
      // Only a device that acknowledged the write part is owed a stop(); a read-only transfer
      // refused here never began.
      if (repeated) device.stop();
      return {I2cStatus::kAddressNak, tx.size()};
    }
    for (std::uint8_t& b : rx) b = device.read();
  }
  device.stop();
  return {I2cStatus::kOk, tx.size()};
}

// ------------------------------------------------------------ fault option

namespace {

// Takes decimal or 0x-prefixed hex and requires the whole text to be used: "12z" and a bare "0x"
// give nullopt, as do a sign and a value too large for unsigned.
std::optional<unsigned> parse_number(std::string_view s) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// Splits at the first colon, then at the slash, and only then matches the kind.
// "0x68:nakreg=0x75/2" becomes address 0x68, count 2 and kind "nakreg=0x75".
std::optional<I2cFaultOption> parse_i2c_fault(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto addr = parse_number(text.substr(0, colon));
  if (!addr || *addr > 0x7F) return std::nullopt;

  std::string_view kind = text.substr(colon + 1);
  std::uint32_t count = 0;
  if (const std::size_t slash = kind.find('/'); slash != std::string_view::npos) {
    const auto n = parse_number(kind.substr(slash + 1));
    // Zero is refused because a remaining count of 0 means no limit, which is what leaving out /N
    // already gives.
    if (!n || *n == 0) return std::nullopt;
    count = *n;
    kind = kind.substr(0, slash);
  }

  I2cFault fault;
  constexpr std::string_view kNakReg = "nakreg=";
  if (kind == "absent")
    fault = I2cFault::absent();
  else if (kind == "nak")
    fault = I2cFault::nak();
  else if (kind == "held")
    fault = I2cFault::hold_clock();
  else if (kind.starts_with(kNakReg)) {
    const auto reg = parse_number(kind.substr(kNakReg.size()));
    if (!reg || *reg > 0xFF) return std::nullopt;
    fault = I2cFault::nak_register(static_cast<std::uint8_t>(*reg));
  } else {
    return std::nullopt;
  }
  return I2cFaultOption{static_cast<std::uint8_t>(*addr), fault.times(count)};
}

// --------------------------------------------------------------------- bus

I2cBusModel::I2cBusModel(std::initializer_list<Attachment> attachments, const char* trace_kind)
    : trace_kind_(trace_kind) {
  for (const Attachment& a : attachments) {
    // attach takes a reference, so a null pointer has to be caught before it is dereferenced.
    if (a.device == nullptr) throw std::invalid_argument("i2c: null device in attachment list");
    attach(a.addr7, *a.device);
  }
}

void I2cBusModel::check_address(std::uint8_t addr7) {
  if (addr7 > 0x7F) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "i2c: address 0x%02x is not a 7-bit address", addr7);
    throw std::invalid_argument(msg);
  }
}

void I2cBusModel::attach(std::uint8_t addr7, I2cDevice& device) {
  check_address(addr7);
  Slot& slot = slots_[addr7];
  if (slot.device != nullptr) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "i2c: address 0x%02x attached twice", addr7);
    throw std::invalid_argument(msg);
  }
  slot.device = &device;
}

I2cDevice* I2cBusModel::device_at(std::uint8_t addr7) const {
  return addr7 <= 0x7F ? slots_[addr7].device : nullptr;
}

I2cBusModel::Slot& I2cBusModel::attached_slot(std::uint8_t addr7) {
  check_address(addr7);
  Slot& slot = slots_[addr7];
  if (slot.device == nullptr) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "i2c: no device at 0x%02x to put a fault on", addr7);
    throw std::invalid_argument(msg);
  }
  return slot;
}

// Replaces the slot's fault whole, count included, so installing the same fault again starts its
// count afresh.
void I2cBusModel::set_fault(std::uint8_t addr7, const I2cFault& fault) {
  attached_slot(addr7).fault = fault;
}

// The reference is to the live slot, whose count goes down as transfers use it. A caller that
// wants to put the fault back later must copy it, as ScopedI2cFault does.
const I2cFault& I2cBusModel::fault(std::uint8_t addr7) const {
  static const I2cFault kNone{};
  return addr7 <= 0x7F ? slots_[addr7].fault : kNone;
}

std::optional<vm::I2cResult> I2cBusModel::apply_fault(Slot& slot,
                                                      std::span<const std::uint8_t> tx) {
  using vm::I2cStatus;
  using Kind = I2cFault::Kind;
  std::optional<vm::I2cResult> outcome;
  switch (slot.fault.kind) {
    case Kind::kNone:
      break;
    case Kind::kAbsent:
      outcome = vm::I2cResult{I2cStatus::kAddressNak, 0};
      break;
    case Kind::kNak:
      outcome = vm::I2cResult{tx.empty() ? I2cStatus::kAddressNak : I2cStatus::kDataNak, 0};
      break;
    case Kind::kHoldClock:
      outcome = vm::I2cResult{I2cStatus::kClockHeld, 0};
      break;
    case Kind::kNakRegister:
      // A transfer that names another register imposes no outcome, so it does not use up the count
      // below.
      if (!tx.empty() && tx[0] == slot.fault.reg) outcome = vm::I2cResult{I2cStatus::kDataNak, 0};
      break;
  }
  // The test for 0 comes before the decrement because 0 means no limit and would wrap. A fault
  // limited to 2 goes 2, 1, 0, and at 0 an empty fault takes its place.
  if (outcome && slot.fault.remaining != 0 && --slot.fault.remaining == 0) slot.fault = I2cFault{};
  return outcome;
}

vm::I2cResult I2cBusModel::transfer(std::uint8_t addr7, std::span<const std::uint8_t> tx,
                                    std::span<std::uint8_t> rx) {
  // This address NAK stands when nothing is attached or the address is above 0x7F; such transfers
  // are traced like the others.
  vm::I2cResult result{vm::I2cStatus::kAddressNak, 0};
  if (addr7 <= 0x7F && slots_[addr7].device != nullptr) {
    Slot& slot = slots_[addr7];
    if (auto imposed = apply_fault(slot, tx))
      result = *imposed;
    else
      result = run_transfer(*slot.device, tx, rx);
  }
  trace(addr7, tx, rx, result);
  return result;
}

// ---------------------------------------------------------------- byte face

void I2cBusModel::count_down(Slot& slot) {
  if (slot.fault.remaining != 0 && --slot.fault.remaining == 0) slot.fault = I2cFault{};
}

vm::I2cAck I2cBusModel::start(std::uint8_t addr7, bool read) {
  using vm::I2cAck;
  using Kind = I2cFault::Kind;
  if (session_.held) return I2cAck::kHeld;
  const bool first = !session_.active;
  session_.active = true;
  Slot* slot = addr7 <= 0x7F && slots_[addr7].device != nullptr ? &slots_[addr7] : nullptr;
  // A repeated START to another address leaves the device before it.
  if (!first && session_.slot != slot && session_.started) {
    session_.slot->device->stop();
    session_.started = false;
  }
  session_.slot = slot;
  if (slot == nullptr) return I2cAck::kNak;
  // Only the first START consults the fault, so a write followed by a repeated START is counted as
  // one transfer.
  if (first) {
    session_.deferred = false;
    // Faults act on a transfer as it starts; a transfer they act on never
    // reaches the device.
    switch (slot->fault.kind) {
      case Kind::kNone: break;
      case Kind::kAbsent:
        count_down(*slot);
        return I2cAck::kNak;
      case Kind::kHoldClock:
        count_down(*slot);
        session_.held = true;
        return I2cAck::kHeld;
      case Kind::kNak:
        if (read) {
          count_down(*slot);
          return I2cAck::kNak;
        }
        session_.deferred = true;
        return I2cAck::kAck;
      case Kind::kNakRegister:
        if (!read) {
          session_.deferred = true;
          return I2cAck::kAck;
        }
        break;
    }
  }
  session_.started = slot->device->start(read);
  return session_.started ? I2cAck::kAck : I2cAck::kNak;
}

vm::I2cAck I2cBusModel::write(std::uint8_t byte) {
  using vm::I2cAck;
  if (session_.held) return I2cAck::kHeld;
  if (session_.slot == nullptr) return I2cAck::kNak;
  if (session_.deferred) {
    session_.deferred = false;
    Slot& slot = *session_.slot;
    if (slot.fault.kind == I2cFault::Kind::kNak ||
        (slot.fault.kind == I2cFault::Kind::kNakRegister && byte == slot.fault.reg)) {
      count_down(slot);
      // With no slot, further bytes are refused as well; started is still false, so stop() will
      // not call a device that saw nothing.
      session_.slot = nullptr;
      return I2cAck::kNak;
    }
    // The fault let this byte pass, so the START that was held back in start() is given to the
    // device now, ahead of the byte itself.
    session_.started = slot.device->start(false);
    if (!session_.started) return I2cAck::kNak;
  }
  if (!session_.started) return I2cAck::kNak;
  return session_.slot->device->write(byte) ? I2cAck::kAck : I2cAck::kNak;
}

vm::I2cAck I2cBusModel::read(std::uint8_t& byte, bool) {
  if (session_.held) return vm::I2cAck::kHeld;
  // With no device driving the data line, the bus pull-ups make a master read all ones.
  byte = session_.started ? session_.slot->device->read() : std::uint8_t{0xFF};
  return vm::I2cAck::kAck;
}

// Tells the device only if it saw its START, then clears the whole session, which is also what
// releases a held clock.
void I2cBusModel::stop() {
  if (session_.started) session_.slot->device->stop();
  session_ = Session{};
}

namespace {

// For 70 bytes it prints the first 64 and then "+6". The buffer fits the longest piece exactly: a
// space, two digits and the terminator.
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  const std::size_t shown = std::min(bytes.size(), I2cBusModel::kTraceMaxBytes);
  char hex[4];
  for (std::size_t i = 0; i < shown; ++i) {
    std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += hex;
  }
  if (shown < bytes.size()) out += " +" + std::to_string(bytes.size() - shown);
  out += ']';
}

}  // namespace

// Received bytes are printed only after kOk; on other outcomes the read did not complete, so just
// the requested length is shown.
void I2cBusModel::trace(std::uint8_t addr7, std::span<const std::uint8_t> tx,
                        std::span<const std::uint8_t> rx, const vm::I2cResult& result) const {
  if (trace_kind_ == nullptr || !vm::trace().enabled()) return;
  using vm::I2cStatus;
  char head[16];
  std::snprintf(head, sizeof head, "addr=0x%02x", addr7);
  std::string text = head;
  if (!tx.empty()) {
    text += " w=";
    append_bytes(text, tx);
  }
  if (!rx.empty()) {
    if (result.status == I2cStatus::kOk) {
      text += " r=";
      append_bytes(text, rx);
    } else {
      text += " r=" + std::to_string(rx.size());
    }
  }
  switch (result.status) {
    case I2cStatus::kOk:
      text += " ok";
      break;
    case I2cStatus::kAddressNak:
      text += " nak";
      break;
    case I2cStatus::kDataNak:
      text += " nak@" + std::to_string(result.written);
      break;
    case I2cStatus::kClockHeld:
      text += " held";
      break;
    case I2cStatus::kArbitrationLost:
      text += " arlo";
      break;
    case I2cStatus::kBusError:
      text += " berr";
      break;
  }
  vm::trace().line(trace_kind_, "%s", text.c_str());
}

}  // namespace sim
