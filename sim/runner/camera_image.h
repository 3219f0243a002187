// A camera image as the sensor sent it, decoded from its output format to
// 8-bit RGB for the live view.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devices/camera_sensor.h"

namespace runner {

// Row by row, three bytes a pixel; empty when `bytes` is not a whole frame
// of `width` x `height` in `format`, or the format is not one of the sensors'.
std::vector<std::uint8_t> decode_camera_image(std::span<const std::uint8_t> bytes, sim::PixelFormat format,
                                              int width, int height);

}  // namespace runner
