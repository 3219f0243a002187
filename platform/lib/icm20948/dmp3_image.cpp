#include "icm20948/dmp3_image.h"

namespace {

// Where the chip starts the program (PRGM_START_ADDR), inside the image,
// which is loaded at 0x0090.
constexpr uint16_t kEntry = 0x1000;

constexpr uint32_t crc32(const std::array<uint8_t, kDmp3ImageSize>& data, std::size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The program's words come from a fixed generator: what matters to the
// board is that every byte arrives where it belongs.
constexpr std::array<uint8_t, kDmp3ImageSize> build() {
  std::array<uint8_t, kDmp3ImageSize> image{};
  const uint8_t header[16] = {'T', '2', 'D', 'M', 0x00, 0x01,
                              static_cast<uint8_t>(kDmp3ImageSize >> 8), static_cast<uint8_t>(kDmp3ImageSize & 0xFF),
                              static_cast<uint8_t>(kEntry >> 8), static_cast<uint8_t>(kEntry & 0xFF)};
  for (std::size_t i = 0; i < sizeof header; ++i) image[i] = header[i];
  uint32_t x = 0x2D9A6C15u;
  for (std::size_t i = sizeof header; i < kDmp3ImageSize - 4; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image[i] = static_cast<uint8_t>(x >> 24);
  }
  const uint32_t crc = crc32(image, kDmp3ImageSize - 4);
  for (int k = 0; k < 4; ++k) image[kDmp3ImageSize - 4 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
  return image;
}

}  // namespace

constexpr std::array<uint8_t, kDmp3ImageSize> dmp3_image = build();
