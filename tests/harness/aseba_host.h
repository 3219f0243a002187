// An Aseba host on the robot's CAN bus for scenario tests: the dongle node
// with the protocol's messages built and the node's replies kept, in
// virtual time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/aseba_can_dongle.h"
#include "harness/robot.h"

namespace harness {

// Message types of the Aseba protocol (version 5).
namespace aseba_msg {
inline constexpr std::uint16_t kDescription = 0x9000;
inline constexpr std::uint16_t kNamedVariable = 0x9001;
inline constexpr std::uint16_t kLocalEvent = 0x9002;
inline constexpr std::uint16_t kNativeFunction = 0x9003;
inline constexpr std::uint16_t kVariables = 0x9005;
inline constexpr std::uint16_t kArrayAccessOutOfBounds = 0x9006;
inline constexpr std::uint16_t kNodeSpecificError = 0x9009;
inline constexpr std::uint16_t kExecutionStateChanged = 0x900A;
inline constexpr std::uint16_t kNodePresent = 0x900C;
inline constexpr std::uint16_t kSetBytecode = 0xA001;
inline constexpr std::uint16_t kReset = 0xA002;
inline constexpr std::uint16_t kRun = 0xA003;
inline constexpr std::uint16_t kGetExecutionState = 0xA007;
inline constexpr std::uint16_t kGetVariables = 0xA00B;
inline constexpr std::uint16_t kSetVariables = 0xA00C;
inline constexpr std::uint16_t kWriteBytecode = 0xA00D;
inline constexpr std::uint16_t kGetNodeDescription = 0xA010;
inline constexpr std::uint16_t kListNodes = 0xA011;
}  // namespace aseba_msg

struct AsebaPacket {
  std::uint16_t source;
  std::uint16_t type;
  std::vector<std::uint8_t> payload;
  Time at;
  std::uint16_t word(std::size_t i) const {
    return static_cast<std::uint16_t>(payload.at(2 * i) | payload.at(2 * i + 1) << 8);
  }
};

class AsebaHost {
 public:
  static constexpr std::uint16_t kNode = 42;

  explicit AsebaHost(Robot& r);

  // Queues a packet of `type` with these payload words, from the host (0).
  void send(std::uint16_t type, const std::vector<std::uint16_t>& words, std::uint16_t source = 0);
  void send_bytes(std::uint16_t type, const std::vector<std::uint8_t>& payload, std::uint16_t source = 0);

  // The VM thread runs from position 0 on: waits until the node answers.
  bool wait_node(Time limit = 20 * kSecond);
  // Uploads `bytecode` in chunks of 256 words as the tools do, then Run.
  void upload(const std::vector<std::uint16_t>& bytecode);
  // Variables [start, start + n) as the node reports them.
  std::vector<std::int16_t> variables(std::uint16_t start, std::uint16_t n, Time limit = kSecond);
  // The packets of `type` received so far (all when 0).
  std::vector<AsebaPacket> received(std::uint16_t type = 0) const;
  void clear() { got_.clear(); }
  // Waits until a packet of `type` has come.
  bool wait_for(std::uint16_t type, Time limit = kSecond);

  sim::AsebaCanDongle& dongle() { return dongle_; }
  Robot& robot() { return r_; }

 private:
  Robot& r_;
  sim::AsebaCanDongle dongle_;
  std::vector<AsebaPacket> got_;
};

// Bytecode words with the event table for (event, code) pairs in order,
// each handler's code following the table. Event ids: 0xFFFF init,
// 0xFFFE new_imu, 0xFFFD button.
std::vector<std::uint16_t> aseba_program(
    std::initializer_list<std::pair<std::uint16_t, std::vector<std::uint16_t>>> handlers);

}  // namespace harness
