/*
 * Builds a whole I2C transfer from the bus's byte-level steps, and spreads pin changes to their
 * listeners. A transfer ends at the first step not acknowledged. A pin's new level goes to the
 * trace, the probe and then the watchers.
 */
#include "board_interface.h"

#include "probe.h"
#include "trace.h"

namespace vm {

BoardInterface& board_interface() {
  static BoardInterface instance;
  return instance;
}

std::string pin_name(int port, int pad) {
  return std::string("P") + static_cast<char>('A' + port) + std::to_string(pad);
}

I2cResult I2cBusPort::transfer(std::uint8_t addr7, std::span<const std::uint8_t> tx,
                               std::span<std::uint8_t> rx) {
  const auto failed = [](I2cAck a, I2cStatus nak) {
    switch (a) {
      case I2cAck::kNak: return nak;
      case I2cAck::kHeld: return I2cStatus::kClockHeld;
      case I2cAck::kArbitrationLost: return I2cStatus::kArbitrationLost;
      default: return I2cStatus::kBusError;
    }
  };
  // A transfer with neither part is an address probe: a write of nothing.
  if (!tx.empty() || rx.empty()) {
    const I2cAck a = start(addr7, false);
    if (a != I2cAck::kAck) {
      // With SCL held low the master cannot form a STOP, so none is issued.
      if (a != I2cAck::kHeld) stop();
      return {failed(a, I2cStatus::kAddressNak), 0};
    }
    for (std::size_t i = 0; i < tx.size(); ++i) {
      const I2cAck w = write(tx[i]);
      if (w != I2cAck::kAck) {
        if (w != I2cAck::kHeld) stop();
        // `i` counts the bytes acknowledged so far: a NAK on the third byte gives written = 2.
        return {failed(w, I2cStatus::kDataNak), i};
      }
    }
  }
  if (!rx.empty()) {
    const I2cAck a = start(addr7, true);
    if (a != I2cAck::kAck) {
      if (a != I2cAck::kHeld) stop();
      return {failed(a, I2cStatus::kAddressNak), tx.size()};
    }
    for (std::size_t i = 0; i < rx.size(); ++i) {
      // The last byte is not acknowledged, which tells the device to stop sending: for three bytes
      // `ack` is true, true, false.
      const I2cAck r = read(rx[i], i + 1 < rx.size());
      if (r != I2cAck::kAck) return {failed(r, I2cStatus::kBusError), tx.size()};
    }
  }
  stop();
  return {I2cStatus::kOk, tx.size()};
}

void PinBus::drive(int port, int pad, std::optional<bool> level) {
  external_[port][pad] = level;
  if (resolver_) resolver_(port, pad);
  else if (level) resolved(port, pad, *level);
}

void PinBus::watch(int port, int pad, Watcher w) { watches_[port][pad].push_back(std::move(w)); }

void PinBus::resolved(int port, int pad, bool level) {
  if (level_[port][pad] == level) return;
  // Stored before anyone is told, so a watcher that reads level() sees the new value.
  level_[port][pad] = level;
  if (trace().enabled()) trace().line("pin", "%s %d", pin_name(port, pad).c_str(), level ? 1 : 0);
  if (Probe* p = probe()) p->pin(port, pad, level);
  for (const Watcher& w : watches_[port][pad]) w(level);
}

}  // namespace vm
