// A host-side node of the CAN bus for the Aseba tools, as a CAN-to-serial
// dongle is: it cuts the hosts' packets into Aseba frames (identifier =
// frame type << 8 | source) and queues them for the bus, acknowledges
// every frame it hears, and puts the nodes' frames back together into
// packets, per source. A frame sequence that is not a well-formed packet
// (no start frame, a packet longer than Aseba allows) is dropped whole and
// counted.
//
// Packets here are inner packets: the type (16 bits, little-endian) and
// the payload, as the CAN layer carries them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "board_interface.h"
#include "vm_time.h"

namespace sim {

class AsebaCanDongle final : public vm::CanNode {
 public:
  static constexpr std::size_t kMaxPacket = 518;  // type and the largest payload
  static constexpr vm::Time kBitTime = 1000;      // 1 Mbit/s
  // Frames it holds for the bus; a host that sends faster waits.
  static constexpr std::size_t kQueueFrames = 1024;

  explicit AsebaCanDongle(vm::CanBusPort& bus);

  // ---- host face
  // Room for a packet of `size` bytes in the queue.
  bool room_for(std::size_t size) const;
  // Queues a host's packet with its source (the low eight bits go on the
  // bus). False, with nothing queued, when it is empty, too long or finds
  // no room.
  bool send(std::uint16_t source, std::span<const std::uint8_t> packet);
  // A complete packet from a node of the bus.
  std::function<void(std::uint16_t source, const std::vector<std::uint8_t>& packet)> on_packet;

  // ---- bus face
  vm::Time bit_time() const override { return kBitTime; }
  const vm::CanFrame* candidate() override;
  void lost_arbitration() override {}
  void transmitted(bool acked) override;
  bool received(const vm::CanFrame& frame) override;

  // ---- test face
  std::size_t queued_frames() const { return queue_.size(); }
  std::uint64_t malformed() const { return malformed_; }
  std::uint64_t frames_sent() const { return frames_sent_; }
  std::uint64_t frames_received() const { return frames_received_; }

 private:
  struct Assembly {
    bool open = false;
    std::vector<std::uint8_t> bytes;
  };
  vm::CanBusPort& bus_;
  std::deque<vm::CanFrame> queue_;
  std::array<Assembly, 256> assemblies_{};
  std::uint64_t malformed_ = 0;
  std::uint64_t frames_sent_ = 0;
  std::uint64_t frames_received_ = 0;
};

}  // namespace sim
