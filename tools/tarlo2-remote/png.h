// A minimal PNG writer: 8-bit RGB or greyscale, zlib stream of stored
// (uncompressed) blocks, so that it needs no library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace remote {

// `pixels` holds width x height x (3 for RGB, 1 for grey) bytes, rows from
// the top. Throws std::runtime_error when the file cannot be written.
void write_png(const std::string& path, int width, int height, bool rgb, const std::vector<std::uint8_t>& pixels);

}  // namespace remote
