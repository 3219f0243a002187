// --save-images DIR: each image the co-processor reassembles becomes a PNG
// file DIR/image-NNNNN.png (from 00001), RGB565 decoded to 8-bit RGB,
// greyscale kept as 8-bit grey. The directory is made if missing. The first
// failure is kept and nothing more is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace runner {

// Decodes a reassembled image and writes it as a PNG file; false with a
// reason in `error` when the file cannot be written.
bool write_png(const std::string& path, int width, int height, bool colour, std::span<const std::uint8_t> bytes,
               std::string* error);

class ImageFiles {
 public:
  explicit ImageFiles(std::string dir) : dir_(std::move(dir)) {}
  // Makes the directory; false with error() when it cannot be used.
  bool open();
  void save(int width, int height, bool colour, std::span<const std::uint8_t> bytes);
  const std::string& error() const { return error_; }
  unsigned written() const { return written_; }

 private:
  std::string dir_;
  std::string error_;
  unsigned written_ = 0;
};

}  // namespace runner
