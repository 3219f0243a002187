// Camera images over the SPI link to the co-processor (selector 15): after
// the co-processor's ready byte, the newest image in 4092-byte packets and a
// shorter final one, each its own chip-select period, reassembled by the
// co-processor byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "button.h"
#include "camera/dcmi_camera.h"
#include "harness/robot.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

namespace {

sim::BoardOptions at_15() {
  sim::BoardOptions o;
  o.selector = 15;
  return o;
}

// Sizes of the SPI stretches after `from_us`.
std::vector<std::size_t> spi_sizes(Robot& r, std::uint64_t from_us) {
  std::vector<std::size_t> out;
  for (const auto& l : r.machine().timed_lines("spi", "SPID1 n="))
    if (l.us > from_us) out.push_back(std::stoul(l.text.substr(std::string("SPID1 n=").size())));
  return out;
}

TEST(ImageStream, A160By120ColourImageCrossesAsNinePacketsAndTheRemainderByteForByte) {
  Robot r(at_15());
  sim::CoprocessorSpi& co = r.board().coprocessor_spi();
  co.set_image_ready(true);
  std::vector<std::uint8_t> in_memory;
  co.on_image([&](const sim::CoprocessorSpi::Image&) {
    // The firmware still holds the image while its last packet ends.
    const std::uint8_t* p = dcmi_get_first_buffer_ptr();
    in_memory.assign(p, p + 38400);
  });
  ASSERT_TRUE(r.run_until([&] { return co.images() >= 2; }, 10 * kSecond));
  ASSERT_TRUE(co.last_image().has_value());
  const sim::CoprocessorSpi::Image& im = *co.last_image();
  EXPECT_EQ(38400u, im.bytes.size());
  EXPECT_EQ(10u, im.packets);
  EXPECT_EQ(in_memory, im.bytes);
  EXPECT_EQ(0u, co.images_dropped());
  // On the wire: a control frame answered ready, then 9 x 4092 and 1572.
  const auto images = r.machine().timed_lines("image", "n=38400");
  ASSERT_GE(images.size(), 2u);
  const auto sizes = spi_sizes(r, images[0].us);
  ASSERT_GE(sizes.size(), 11u);
  EXPECT_EQ(12u, sizes[0]);
  for (std::size_t k = 1; k <= 9; ++k) EXPECT_EQ(4092u, sizes[k]) << "packet " << k;
  EXPECT_EQ(1572u, sizes[10]);
  // A picture, not an empty buffer: the pixels vary.
  std::size_t distinct = 0;
  for (std::size_t i = 2; i < im.bytes.size(); i += 2) distinct += im.bytes[i] != im.bytes[0];
  EXPECT_GT(distinct, 1000u);
}

TEST(ImageStream, ACoprocessorNeverReadyGetsControlFramesBackToBackAndTheButtonStillCounts) {
  Robot r(at_15());
  sim::CoprocessorSpi& co = r.board().coprocessor_spi();
  // Past the set-up pass.
  ASSERT_TRUE(r.run_until([&] { return r.machine().trace_lines("dcmi").size() >= 3; }, 10 * kSecond));
  const std::size_t frames = co.control_frames();
  co.schedule_press(r.now(), 500 * kMillisecond);
  r.run_for(kSecond);
  EXPECT_EQ(0u, co.images());
  EXPECT_EQ(0u, co.image_packets());
  // One capture a cycle, no 50 ms sleep: a cycle per camera frame (about 39 ms).
  EXPECT_GE(co.control_frames() - frames, 23u);
  EXPECT_LE(co.control_frames() - frames, 27u);
  EXPECT_EQ(0, button_get_state());
  const auto pressed = r.machine().timed_lines("button", "sent 1");
  EXPECT_EQ(1u, pressed.size());
}

}  // namespace
