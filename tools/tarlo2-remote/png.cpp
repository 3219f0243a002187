/*
 * Builds a whole PNG in memory and writes it in one go. write_png lays out the rows, zlib_stored
 * wraps them, and chunk frames each part with a length and CRC.
 */
#include "png.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace remote {

namespace {

std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Bits go lowest first: n = 128 is shifted seven times to 1, and the eighth step gives
    // 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

std::uint32_t crc(const std::string& bytes) {
  static const auto table = crc_table();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void be32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

void chunk(std::string& file, const char* type, const std::string& data) {
  // The length counts the data alone, while the CRC covers type and data.
  be32(file, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  file += body;
  be32(file, crc(body));
}

// A zlib stream of stored blocks.
std::string zlib_stored(const std::string& raw) {
  std::string z = {0x78, 0x01};
  std::size_t at = 0;
  do {
    // A stored block's length has 16 bits: 150000 bytes become blocks of 65535, 65535 and 18930.
    // Empty input still gets one final block, as the test comes last.
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    at += n;
  } while (at < raw.size());
  // Adler-32 over the unwrapped bytes: a single "a" (97) gives a = b = 98, so 0x00620062.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);
  return z;
}

}  // namespace

void write_png(const std::string& path, int width, int height, bool rgb, const std::vector<std::uint8_t>& pixels) {
  const int channels = rgb ? 3 : 1;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    raw.append(reinterpret_cast<const char*>(pixels.data()) + static_cast<std::size_t>(y) * width * channels,
               static_cast<std::size_t>(width) * channels);
  }
  std::string file = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(width));
  be32(ihdr, static_cast<std::uint32_t>(height));
  // Bit depth 8, then colour type 2 for RGB or 0 for grey; the brace form keeps the zero bytes.
  ihdr += std::string{8, static_cast<char>(rgb ? 2 : 0), 0, 0, 0};
  chunk(file, "IHDR", ihdr);
  chunk(file, "IDAT", zlib_stored(raw));
  chunk(file, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  // Closing flushes the buffer, so the test after it also catches a late write error.
  out.close();
  if (!out) throw std::runtime_error(path + ": cannot write: " + std::strerror(errno));
}

}  // namespace remote
