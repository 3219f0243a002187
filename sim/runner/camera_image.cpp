/*
 * Turns one raw camera frame into RGB bytes. decode_camera_image first answers with an empty
 * result whatever does not fit the size and format, then a loop for each family of formats takes
 * the bytes through push_565 or push_yuv, or repeats each grey value three times.
 */
#include "camera_image.h"

#include <algorithm>
#include <cmath>

namespace runner {

namespace {

std::uint8_t clamp8(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Repeating the top bits below the low ones stretches 5 and 6 bits to the full range: 31 becomes
// 248 | 7 = 255, where a plain shift would stop at 248.
void push_565(std::vector<std::uint8_t>& out, std::uint8_t hi, std::uint8_t lo, bool bgr) {
  const unsigned v = static_cast<unsigned>(hi) << 8 | lo;
  const unsigned first = v >> 11 & 31, g = v >> 5 & 63, last = v & 31;
  const auto five = [](unsigned x) { return static_cast<std::uint8_t>(x << 3 | x >> 2); };
  const std::uint8_t r = five(bgr ? last : first), b = five(bgr ? first : last);
  out.insert(out.end(), {r, static_cast<std::uint8_t>(g << 2 | g >> 4), b});
}

// The full-range BT.601 conversion, with chroma centred on 128. Results can leave the byte range,
// so clamp8 is needed: y 200 with cr 255 gives a red of 378.
void push_yuv(std::vector<std::uint8_t>& out, int y, int cb, int cr) {
  out.insert(out.end(), {clamp8(y + 1.402 * (cr - 128)), clamp8(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
                         clamp8(y + 1.772 * (cb - 128))});
}

}  // namespace

std::vector<std::uint8_t> decode_camera_image(std::span<const std::uint8_t> bytes, sim::PixelFormat f, int width,
                                              int height) {
  using sim::PixelFormat;
  std::vector<std::uint8_t> out;
  if (width <= 0 || height <= 0 || f == PixelFormat::kUnsupported) return out;
  const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The loops below index bytes in groups without checking, and rely on this exact size.
  if (bytes.size() != pixels * sim::CameraSensor::bytes_per_pixel(f)) return out;
  // Two-pixel groups of the YUV orders need an even width.
  const bool yuv = f == PixelFormat::kYcbycr || f == PixelFormat::kYcrycb || f == PixelFormat::kCbycry ||
                   f == PixelFormat::kCrycby;
  if (yuv && width % 2 != 0) return out;
  out.reserve(pixels * 3);
  switch (f) {
    case PixelFormat::kRgb565:
    case PixelFormat::kBgr565:
      for (std::size_t i = 0; i < bytes.size(); i += 2) push_565(out, bytes[i], bytes[i + 1], f == PixelFormat::kBgr565);
      break;
    case PixelFormat::kRgb565Swapped:
    case PixelFormat::kBgr565Swapped:
      for (std::size_t i = 0; i < bytes.size(); i += 2)
        push_565(out, bytes[i + 1], bytes[i], f == PixelFormat::kBgr565Swapped);
      break;
    case PixelFormat::kY8:
      for (const std::uint8_t y : bytes) out.insert(out.end(), {y, y, y});
      break;
    default: {
      // Positions of Y0, Y1, Cb, Cr within each four bytes.
      int y0 = 0, y1 = 2, cb = 1, cr = 3;
      if (f == PixelFormat::kYcrycb) cb = 3, cr = 1;
      if (f == PixelFormat::kCbycry) y0 = 1, y1 = 3, cb = 0, cr = 2;
      if (f == PixelFormat::kCrycby) y0 = 1, y1 = 3, cb = 2, cr = 0;
      for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const auto at = [&](int k) { return static_cast<int>(bytes[i + static_cast<std::size_t>(k)]); };
        // Both pixels share the group's one Cb and one Cr.
        push_yuv(out, at(y0), at(cb), at(cr));
        push_yuv(out, at(y1), at(cb), at(cr));
      }
      break;
    }
  }
  return out;
}

}  // namespace runner
