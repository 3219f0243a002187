// The USB cable: what crosses between the microcontroller's USB device core
// and the host computer at the other end. Bus-level only (VBUS, the D+
// pull-up, reset, transactions with their handshakes); descriptors and
// classes are the business of the two ends.
//
// Every call that can reach the firmware (reset, transfers) is made from a
// timeline event of the host model, so it runs in interrupt context as the
// core's interrupt would. Notifications to the host only schedule.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vm {

// The 8 bytes of a SETUP packet.
struct UsbSetup {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;

  bool device_to_host() const { return (bmRequestType & 0x80) != 0; }
  // As on the wire: little-endian words.
  std::array<std::uint8_t, 8> bytes() const {
    return {bmRequestType,
            bRequest,
            static_cast<std::uint8_t>(wValue),
            static_cast<std::uint8_t>(wValue >> 8),
            static_cast<std::uint8_t>(wIndex),
            static_cast<std::uint8_t>(wIndex >> 8),
            static_cast<std::uint8_t>(wLength),
            static_cast<std::uint8_t>(wLength >> 8)};
  }
};

// How the device answered a transaction. kNoResponse: no handshake at all
// (wrong address, nothing connected, a packet the device refuses).
enum class UsbHandshake { kAck, kNak, kStall, kNoResponse };

// The device end, implemented by the microcontroller's USB core model.
class UsbDevicePort {
 public:
  virtual ~UsbDevicePort() = default;

  // The cable's VBUS came or went.
  virtual void vbus(bool on) = 0;
  // The D+ pull-up is on: the core is powered, sees VBUS (or ignores it)
  // and is not soft-disconnected. A host on the cable sees a device.
  virtual bool connected() const = 0;
  // The host drives a bus reset.
  virtual void bus_reset() = 0;
  // A whole control transfer to endpoint 0 of the device at `address`:
  // SETUP, the data stage (`out` carries the host's data, wLength bytes;
  // `in` receives at most wLength bytes) and the status stage. kAck when
  // all stages completed, kStall when the device stalled one of them.
  virtual UsbHandshake control(std::uint8_t address, const UsbSetup& setup,
                               std::span<const std::uint8_t> out,
                               std::vector<std::uint8_t>& in) = 0;
  // One OUT data packet to endpoint `ep`; kNak while the device has no
  // buffer for it.
  virtual UsbHandshake out_packet(std::uint8_t address, int ep,
                                  std::span<const std::uint8_t> data) = 0;
  // One IN token to endpoint `ep`: kAck with the packet (possibly of zero
  // length) the device had queued, kNak when it has none.
  virtual UsbHandshake in_packet(std::uint8_t address, int ep, std::vector<std::uint8_t>& data) = 0;
};

// The host end. A real host finds out by polling; these notifications let
// the model poll only when there is something to find, without changing
// what the device sees.
class UsbHostPort {
 public:
  virtual ~UsbHostPort() = default;

  // The device's pull-up came or went.
  virtual void connection_changed(bool connected) = 0;
  // The device queued IN data (or a zero-length packet) on `ep`.
  virtual void in_ready(int ep) = 0;
  // The device can take an OUT packet on `ep` again after NAKing.
  virtual void out_ready(int ep) = 0;
};

// The one cable of the board: each end registers itself. `vbus` is the
// cable's power line as the host drives it, for a device end that comes up
// after the cable was plugged.
struct UsbLink {
  UsbDevicePort* device = nullptr;
  UsbHostPort* host = nullptr;
  bool vbus = false;
};

inline UsbLink& usb_link() {
  static UsbLink link;
  return link;
}

}  // namespace vm
