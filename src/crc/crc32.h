#pragma once

#include <cstddef>
#include <cstdint>

// Reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320), continued from
// `init`: crc32(crc32(0, a), b) is the CRC of a followed by b, as zlib's.
uint32_t crc32(uint32_t init, const void* data, size_t length);
