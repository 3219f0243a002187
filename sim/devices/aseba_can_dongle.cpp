/*
 * Translates between whole packets and CAN frames in both directions. send cuts a packet into
 * queued frames and asks for the bus, which takes them one by one through candidate and
 * transmitted. received rebuilds packets in one buffer per source and passes complete ones to
 * on_packet.
 */
#include "devices/aseba_can_dongle.h"

#include <algorithm>

namespace sim {

namespace {

// These values sit above the source in the identifier. On CAN the lower identifier wins
// arbitration, so middle frames go ahead of starts and stops.
enum : unsigned { kMiddle = 0, kStart = 1, kStop = 2, kSingle = 3 };

// Must match the split in send: 20 bytes need 3 frames, and the largest packet, 518 bytes, needs
// 65.
std::size_t frames_for(std::size_t size) { return size <= 8 ? 1 : (size + 7) / 8; }

vm::CanFrame make_frame(unsigned type, std::uint16_t source, const std::uint8_t* data, std::size_t n) {
  vm::CanFrame f;
  f.id = (type << 8) | (source & 0xFFu);
  f.dlc = static_cast<std::uint8_t>(n);
  std::copy(data, data + n, f.data.begin());
  return f;
}

}  // namespace

AsebaCanDongle::AsebaCanDongle(vm::CanBusPort& bus) : bus_(bus) { bus_.attach(this, "dongle"); }

bool AsebaCanDongle::room_for(std::size_t size) const { return queue_.size() + frames_for(size) <= kQueueFrames; }

bool AsebaCanDongle::send(std::uint16_t source, std::span<const std::uint8_t> packet) {
  if (packet.size() < 2 || packet.size() > kMaxPacket || !room_for(packet.size())) return false;
  const std::uint8_t* p = packet.data();
  const std::size_t n = packet.size();
  if (n <= 8) {
    queue_.push_back(make_frame(kSingle, source, p, n));
  } else {
    queue_.push_back(make_frame(kStart, source, p, 8));
    std::size_t at = 8;
    // The strict comparison leaves 1 to 8 bytes for the stop frame, never none. For 20 bytes the
    // frames carry 8, 8 and 4.
    for (; n - at > 8; at += 8) queue_.push_back(make_frame(kMiddle, source, p + at, 8));
    queue_.push_back(make_frame(kStop, source, p + at, n - at));
  }
  bus_.request(this);
  return true;
}

// The frame stays at the front until it is acknowledged, and appending to a deque does not
// invalidate this pointer.
const vm::CanFrame* AsebaCanDongle::candidate() { return queue_.empty() ? nullptr : &queue_.front(); }

void AsebaCanDongle::transmitted(bool acked) {
  // Unacknowledged frames are repeated, as a controller does.
  if (!acked || queue_.empty()) return;
  queue_.pop_front();
  ++frames_sent_;
}

bool AsebaCanDongle::received(const vm::CanFrame& f) {
  ++frames_received_;
  if (f.extended || f.remote) return true;
  const unsigned type = (f.id >> 8) & 7u;
  const std::uint16_t source = static_cast<std::uint16_t>(f.id & 0xFFu);
  const std::size_t len = std::min<std::size_t>(f.dlc, 8);
  // The source was masked to eight bits, so it always fits the 256 entries.
  Assembly& a = assemblies_[source];
  const auto deliver = [&](const std::vector<std::uint8_t>& packet) {
    if (on_packet) on_packet(source, packet);
  };
  switch (type) {
    case kSingle:
      if (len < 2) ++malformed_;
      else deliver(std::vector<std::uint8_t>(f.data.begin(), f.data.begin() + static_cast<std::ptrdiff_t>(len)));
      break;
    case kStart:
      if (a.open) ++malformed_;  // the unfinished packet is given up
      // A start frame must be full, since a packet of fewer bytes travels as a single frame.
      a.open = len == 8;
      a.bytes.assign(f.data.begin(), f.data.begin() + static_cast<std::ptrdiff_t>(len));
      if (!a.open) ++malformed_;
      break;
    case kMiddle:
    case kStop:
      if (!a.open || (type == kMiddle && len != 8) || a.bytes.size() + len > kMaxPacket ||
          (type == kStop && len == 0)) {
        // Middle frames without a start are dropped uncounted; their stop frame is what counts.
        if (a.open || type == kStop) ++malformed_;
        a.open = false;
        break;
      }
      a.bytes.insert(a.bytes.end(), f.data.begin(), f.data.begin() + static_cast<std::ptrdiff_t>(len));
      if (type == kStop) {
        a.open = false;
        // The receiver gets a reference to the reused buffer and must copy what it wants to keep.
        deliver(a.bytes);
      }
      break;
    default:
      ++malformed_;
      break;
  }
  return true;
}

}  // namespace sim
