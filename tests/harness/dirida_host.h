// A host of the DirIda remote-control loop on a booted robot: it speaks on
// the USB virtual serial port (selector 8) or through the radio
// co-processor's serial line (selector 3), waits for the welcome text, and
// exchanges bytes in virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "harness/robot.h"

namespace harness {

enum class Channel { kUsb, kRadio };

inline const char* channel_name(Channel c) { return c == Channel::kUsb ? "Usb" : "Radio"; }

using Bytes = std::vector<std::uint8_t>;

class DiridaHost {
 public:
  static constexpr const char* kWelcome =
      "\f\aWELCOME to the DirIda protocol on Tarlo\r\nthe Dunvik education robot type \"H\" for help\r\n";

  // Boots the robot in the channel's selector position (unless `options`
  // names another) and waits for the welcome.
  explicit DiridaHost(Channel channel, sim::BoardOptions options = {}, bool keep_selector = false);

  Robot& robot() { return robot_; }
  Channel channel() const { return channel_; }

  void send(const Bytes& bytes);
  void send(const std::string& text);
  // Everything the robot sent since the last take.
  std::string take();
  std::size_t pending() const;
  // Runs until at least `n` bytes wait (or `limit` passes) and takes them.
  std::string receive(std::size_t n, Time limit = 2 * kSecond);
  // Runs until the bytes waiting end with `suffix`, then takes them.
  std::string receive_until(const std::string& suffix, Time limit = 2 * kSecond);
  // Sends `request`, then runs `quiet` of virtual time past the last byte's
  // arrival and returns what came back (for replies of unknown or no length).
  std::string exchange(const std::string& request, Time quiet = 100 * kMillisecond);
  std::string exchange(const Bytes& request, Time quiet = 100 * kMillisecond);

 private:
  Robot robot_;
  Channel channel_;
  std::size_t radio_taken_ = 0;
};

// Little-endian readers for binary replies.
inline int s16(const std::string& r, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(r[at]) | static_cast<std::uint8_t>(r[at + 1]) << 8);
}
inline int u16(const std::string& r, std::size_t at) { return static_cast<std::uint16_t>(s16(r, at)); }
float f32(const std::string& r, std::size_t at);

}  // namespace harness
