// The DirIda protocol from the host's side: text commands answered by
// lines, binary sequences answered by a known number of bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "link.h"

namespace remote {

struct Sensors {
  int proximity[8];
  int ambient[8];
  int ground[4];
  float acceleration, orientation, inclination;
  int gyro[3];
  int temperature;
  int distance_mm;
  int battery_raw;
  int microphones[4];
  int selector;
};

struct Image {
  bool colour;
  int width, height;
  std::vector<std::uint8_t> rgb_or_grey;  // 3 bytes a pixel in colour, 1 in grey
};

class Dirida {
 public:
  Dirida(Link& link, std::chrono::milliseconds timeout) : link_(link), timeout_(timeout) {}

  // Lets the welcome text or the rest of an earlier session pass.
  void settle();
  // Sends one text command (the line end is added) and returns the reply
  // up to the end of its last expected line; throws when it does not come.
  std::string text(const std::string& command, int lines = 1);
  // Sends a binary sequence (the closing zero is added) and returns its
  // `reply` bytes; throws when they do not all come.
  std::string binary(const std::string& sequence, std::size_t reply);

  Sensors sensors();
  Image image();

 private:
  Link& link_;
  std::chrono::milliseconds timeout_;
};

}  // namespace remote
