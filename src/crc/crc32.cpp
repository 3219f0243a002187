#include "crc/crc32.h"

uint32_t crc32(uint32_t init, const void* data, size_t length) {
  // Bit by bit: no table in RAM or flash, and the checked blocks are small.
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = ~init;
  for (size_t i = 0; i < length; ++i) {
    crc ^= p[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
