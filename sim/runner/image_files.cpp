/*
 * Expands raw RGB565 or grey pixels into 8-bit rows in memory and has libpng write them out as
 * numbered PNG files. ImageFiles::open readies the directory, then save names the next file and
 * passes the bytes through write_png to encode. The two methods share error_: a reason left there
 * by either turns later saves into no-ops, and since save returns nothing, the caller learns of it
 * from error().
 */
#include "image_files.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace runner {

namespace {

// RGB565, high byte first, to 8 bits a channel (the top bits repeated
// into the low ones, so white stays white).
void decode_rgb565(std::uint8_t hi, std::uint8_t lo, std::uint8_t* out) {
  // For example 0xFD, 0x20 gives v = 0xFD20, so r = 31, g = 41, b = 0, which widen to 255, 166, 0.
  const unsigned v = static_cast<unsigned>(hi) << 8 | lo;
  const unsigned r = v >> 11, g = (v >> 5) & 0x3F, b = v & 0x1F;
  out[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
  out[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
  out[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// libpng reports its errors by longjmp to here.
bool encode(png_structp png, png_infop info, std::FILE* f, int width, int height, bool colour,
            const std::uint8_t* rows) {
  // A longjmp skips destructors, so nothing that owns memory is created below; the rows, the file
  // and both libpng structs belong to write_png, which cleans up on either result.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  const std::size_t stride = static_cast<std::size_t>(width) * (colour ? 3u : 1u);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rows + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool write_png(const std::string& path, int width, int height, bool colour, std::span<const std::uint8_t> bytes,
               std::string* error) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // This check keeps the loop and the memcpy below within bytes: 160 x 120 needs 38400 bytes in
  // colour and 19200 in grey.
  if (width <= 0 || height <= 0 || bytes.size() != pixels * (colour ? 2u : 1u)) {
    *error = "image of " + std::to_string(bytes.size()) + " bytes is not " + std::to_string(width) + " x " +
             std::to_string(height);
    return false;
  }
  std::vector<std::uint8_t> rows(pixels * (colour ? 3u : 1u));
  if (colour) {
    for (std::size_t i = 0; i < pixels; ++i) decode_rgb565(bytes[2 * i], bytes[2 * i + 1], &rows[3 * i]);
  } else {
    std::memcpy(rows.data(), bytes.data(), pixels);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = png != nullptr && info != nullptr && encode(png, info, f, width, height, colour, rows.data());
  png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
  // Closing flushes what stdio still buffers, so a full disk may show up only here.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) *error = path + ": the PNG file could not be written";
  return ok;
}

bool ImageFiles::open() {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec || !std::filesystem::is_directory(dir_)) {
    error_ = dir_ + ": " + (ec ? ec.message() : std::string("not a directory"));
    return false;
  }
  return true;
}

void ImageFiles::save(int width, int height, bool colour, std::span<const std::uint8_t> bytes) {
  if (!error_.empty()) return;
  char name[32];
  // Numbered from the successes so far: with written_ at 0 the name is image-00001.png, and the
  // count moves on only once that file is complete.
  std::snprintf(name, sizeof name, "image-%05u.png", written_ + 1);
  if (write_png(dir_ + "/" + name, width, height, colour, bytes, &error_)) ++written_;
}

}  // namespace runner
