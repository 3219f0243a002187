/*
 * Talks to the robot over a shared link, one request and one reply at a time. Text commands are
 * matched to their reply by its first letter, while binary sequences are matched by byte count
 * alone, so bytes left unread on the link would shift every field of a binary reply. Both sensor
 * and image reads combine the two: sensors() fetches its block first and then asks for the
 * selector as text, and image() needs the text settings first to know how many bytes to request.
 * Missing or short replies end in std::runtime_error.
 */
#include "dirida.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace remote {

using namespace std::chrono_literals;

namespace {

// Low byte first. The casts to uint8_t stop a negative char from sign-extending over the high
// byte: 0x80, 0xFF gives 0xFF80, which is -128.
int s16(const std::string& r, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(r[at]) | static_cast<std::uint8_t>(r[at + 1]) << 8);
}
// memcpy because the offset need not be aligned for a float; the bytes are taken in the host's own
// order.
float f32(const std::string& r, std::size_t at) {
  float f;
  std::memcpy(&f, r.data() + at, sizeof f);
  return f;
}

// Command bytes: the negated code.
constexpr char kProximity = static_cast<char>(0xB2);
constexpr char kAmbient = static_cast<char>(0xB1);
constexpr char kGround = static_cast<char>(0xB3);
constexpr char kAccSpheric = static_cast<char>(0xBF);
constexpr char kGyro = static_cast<char>(0x99);
constexpr char kTemperature = static_cast<char>(0x8C);
constexpr char kDistance = static_cast<char>(0xF3);
constexpr char kBattery = static_cast<char>(0x9E);
constexpr char kMicrophones = static_cast<char>(0xF4);
// For example 0x100 - 0x49 ('I') = 0xB7.
constexpr char kImage = static_cast<char>(0xB7);

}  // namespace

void Dirida::settle() { link_.read_until_quiet(300ms, 3s); }

std::string Dirida::text(const std::string& command, int lines) {
  link_.write(command + "\r");
  // A reply starts with the command's letter in lower case; lines before it
  // are the robot's own (a greeting that came late, on a slow host).
  const std::string lead = command.empty() ? std::string() : std::string(1, static_cast<char>(std::tolower(
                                                                                static_cast<unsigned char>(command[0]))));
  std::string got;
  int stray = 0;
  for (int k = 0; k < lines; ++k) {
    const std::string part = link_.read_until("\r\n", timeout_);
    // A line without its CR LF means the read ended early, so a partial line is never returned as
    // a reply.
    if (part.size() < 2 || part.compare(part.size() - 2, 2, "\r\n") != 0)
      throw std::runtime_error("no reply to " + command + " (got " + std::to_string(got.size() + part.size()) +
                               " bytes)");
    std::string line = part;
    if (k == 0 && !lead.empty() && line.compare(0, lead.size(), lead) != 0) {
      // The greeting ends its lines with a line feed alone: the reply may be
      // the last line of what came.
      const std::size_t nl = line.size() > 2 ? line.rfind('\n', line.size() - 3) : std::string::npos;
      // The search starts before the line's own CR LF, so "hi\nc,3\r\n" is cut to "c,3\r\n".
      if (nl != std::string::npos && line.compare(nl + 1, lead.size(), lead) == 0) {
        line.erase(0, nl + 1);
      } else if (++stray <= 8) {
        // Stay on the first line, so the next one is checked for the lead letter too. After eight
        // dropped lines the next is accepted as it is.
        --k;
        continue;
      }
    }
    got += line;
  }
  return got;
}

std::string Dirida::binary(const std::string& sequence, std::size_t reply) {
  // The zero is built by count, since a "\0" literal would append nothing.
  link_.write(sequence + std::string(1, '\0'));
  const std::string got = link_.read_exact(reply, timeout_);
  if (got.size() != reply)
    throw std::runtime_error("the robot answered " + std::to_string(got.size()) + " of " + std::to_string(reply) +
                             " bytes");
  return got;
}

Sensors Dirida::sensors() {
  const std::string seq = {kProximity, kAmbient, kGround, kAccSpheric, kGyro, kTemperature, kDistance, kBattery,
                           kMicrophones};
  // 71 bytes in the order of the sequence; the sequence, this sum and the decoding below must
  // change together.
  const std::string r = binary(seq, 16 + 16 + 8 + 12 + 6 + 1 + 2 + 2 + 8);
  Sensors s{};
  std::size_t at = 0;
  // Advances the offset and passes its old value.
  for (int& v : s.proximity) v = s16(r, (at += 2) - 2);
  for (int& v : s.ambient) v = s16(r, (at += 2) - 2);
  for (int& v : s.ground) v = s16(r, (at += 2) - 2);
  s.acceleration = f32(r, at);
  s.orientation = f32(r, at + 4);
  s.inclination = f32(r, at + 8);
  at += 12;
  for (int& v : s.gyro) v = s16(r, (at += 2) - 2);
  s.temperature = static_cast<std::int8_t>(r[at++]);
  // Back to unsigned: 0xFFFF comes out of s16 as -1 and is stored as 65535.
  s.distance_mm = static_cast<std::uint16_t>(s16(r, at));
  at += 2;
  s.battery_raw = static_cast<std::uint16_t>(s16(r, at));
  at += 2;
  for (int& v : s.microphones) v = s16(r, (at += 2) - 2);
  const std::string c = text("C");
  // -1 marks a selector reply that could not be parsed.
  if (std::sscanf(c.c_str(), "c,%d", &s.selector) != 1) s.selector = -1;
  return s;
}

Image Dirida::image() {
  // The size comes from the robot's camera settings.
  const std::string i = text("I");
  int mode = 0, width = 0, height = 0, zoom = 0, size = 0;
  if (std::sscanf(i.c_str(), "i,%d,%d,%d,%d,%d", &mode, &width, &height, &zoom, &size) != 5)
    throw std::runtime_error("unexpected camera settings: " + i);
  // Three header bytes precede the pixels; the first tells colour from grey.
  const std::string r = binary(std::string(1, kImage), 3 + static_cast<std::size_t>(size));
  Image img;
  img.colour = r[0] != 0;
  img.width = width;
  img.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Must precede the loop, which indexes the reply by pixel count: 40 x 40 in colour needs 3200
  // bytes.
  if (static_cast<std::size_t>(size) != pixels * (img.colour ? 2 : 1))
    throw std::runtime_error("image size " + std::to_string(size) + " does not match " + std::to_string(width) +
                             " x " + std::to_string(height));
  for (std::size_t p = 0; p < pixels; ++p) {
    if (img.colour) {
      // RGB565, high byte first.
      const auto b0 = static_cast<std::uint8_t>(r[3 + 2 * p]);
      const auto b1 = static_cast<std::uint8_t>(r[4 + 2 * p]);
      const unsigned v = b0 << 8 | b1;
      const unsigned red = (v >> 11) & 0x1F, green = (v >> 5) & 0x3F, blue = v & 0x1F;
      // Repeating the top bits in the low ones stretches 5 bits to the full range: 31 becomes 248
      // | 7 = 255, and 0 stays 0.
      img.rgb_or_grey.push_back(static_cast<std::uint8_t>(red << 3 | red >> 2));
      img.rgb_or_grey.push_back(static_cast<std::uint8_t>(green << 2 | green >> 4));
      img.rgb_or_grey.push_back(static_cast<std::uint8_t>(blue << 3 | blue >> 2));
    } else {
      img.rgb_or_grey.push_back(static_cast<std::uint8_t>(r[3 + p]));
    }
  }
  return img;
}

}  // namespace remote
