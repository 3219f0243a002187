// The image of the ICM-20948's motion processor that our motion driver
// loads: a header (magic "T2DM", format version 1, its length, its entry
// point, big-endian), the program, and the CRC-32 of everything before it
// in its last four bytes, which the chip's boot ROM checks.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::size_t kDmp3ImageSize = 14301;
extern const std::array<uint8_t, kDmp3ImageSize> dmp3_image;
