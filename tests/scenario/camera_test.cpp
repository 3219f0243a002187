// The camera on the whole robot: the sensor found at start-up, its settings
// reaching the chip's registers, frames captured by the DCMI into the image
// memory, the busy-buffer protocol, errors, and a picture of the arena a
// person would recognise.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/dcmi_camera.h"
#include "cpu.h"
#include "dcmi_model.h"
#include "firmware/sense_move_util.h"
#include "hal_dcmi.h"
#include "harness/robot.h"
#include "harness/sim_process.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
using sense_move::Guest;

namespace {

// A robot with the chosen sensor and arena, run until the selector line appears in its trace or 10
// s pass. The guest member is built from r, so r has to stay declared before it.
struct Booted {
  explicit Booted(sim::CameraChip chip = sim::CameraChip::kPo8030, std::string world = {})
      : r(options(chip, std::move(world))), guest(r) {
    // Past the camera's wake-up and the mode thread's start (position 1
    // streams no images, and leaves the camera alone: the remote-control
    // loop of position 8 sets its own image up).
    EXPECT_TRUE(r.run_until([this] { return !r.machine().trace_lines("selector").empty(); }, 10 * kSecond));
  }
  // Static because it runs in the initialiser of r, before the object has any members to use.
  static sim::BoardOptions options(sim::CameraChip chip, std::string world) {
    sim::BoardOptions o;
    o.selector = 1;
    o.camera = chip;
    o.world_file = std::move(world);
    return o;
  }
  // The cast is unchecked: call this just when the robot was built with a Po8030 or a Po6030. The
  // Ov7670 has a model class of its own, and with kNone there is no sensor to refer to.
  sim::PoSensor& po() { return *static_cast<sim::PoSensor*>(r.board().camera()); }
  Robot r;
  Guest guest;
};

// A one-shot colour capture of the position-15 image (160 x 120 of the whole
// array); returns the image as it is in memory.
std::vector<std::uint8_t> capture_colour(Booted& b) {
  // Filled inside the guest lambda and returned afterwards, so the caller holds a copy that later
  // captures cannot change. It stays empty if no image pointer was handed out.
  std::vector<std::uint8_t> img;
  EXPECT_TRUE(b.guest.run([&] {
    EXPECT_EQ(0, cam_advanced_config(FORMAT_COLOR, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4));
    // The image takes 160 x 120 x 2 = 38 400 bytes, which fits one buffer but not two, so double
    // buffering must be off before dcmi_prepare checks the size.
    dcmi_disable_double_buffering();
    dcmi_set_capture_mode(CAPTURE_ONE_SHOT);
    EXPECT_EQ(0, dcmi_prepare());
    // Two frames: the automatic exposure settles on the first.
    for (int k = 0; k < 3; ++k) {
      // A one-shot start delivers a single frame, so the start is repeated and paired with a wait
      // on every turn.
      dcmi_capture_start();
      EXPECT_EQ(0, wait_image_ready());
    }
    const uint8_t* p = cam_get_last_image_ptr();
    EXPECT_NE(nullptr, p);
    // The copy is made while the buffer is still held; after the release a capture may write to it
    // again. The null check is needed because EXPECT_NE does not leave the lambda.
    if (p != nullptr) img.assign(p, p + cam_get_image_size());
    dcmi_release_last_image_ptr();
  }));
  return img;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

// Mean colour of a region of a 160-wide RGB565 image, 8 bits a channel.
Rgb mean(const std::vector<std::uint8_t>& img, int x0, int x1, int y0, int y1) {
  // The ranges are half open, and the region must hold at least one pixel, or the divisions by n
  // give NaN.
  Rgb m;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = 2 * (static_cast<std::size_t>(y) * 160 + static_cast<std::size_t>(x));
      // The high byte comes first in memory. Bytes F8 00 make 0xF800: red is 31 << 3 = 248, green
      // and blue are 0. White reaches 248, 252, 248, since the shifts leave the low bits zero.
      const unsigned v = static_cast<unsigned>(img[i] << 8 | img[i + 1]);
      m.r += (v >> 11) << 3;
      m.g += ((v >> 5) & 0x3F) << 2;
      m.b += (v & 0x1F) << 3;
      ++n;
    }
  m.r /= n;
  m.g /= n;
  m.b /= n;
  return m;
}

// Ratios make the test independent of brightness over a wide range. A black pixel is not reddish,
// because 0 > 0 is false.
bool reddish(const std::vector<std::uint8_t>& img, int x, int y) {
  const Rgb c = mean(img, x, x + 1, y, y + 1);
  return c.r > 1.6 * c.g && c.r > 1.6 * c.b;
}

// Column centre of the red pixels of row `y`.
double red_centre(const std::vector<std::uint8_t>& img, int y) {
  double sum = 0;
  int n = 0;
  for (int x = 0; x < 160; ++x)
    if (reddish(img, x, y)) {
      sum += x;
      ++n;
    }
  // Minus one marks a row without red. It lies outside the image, so a check against an expected
  // column fails instead of passing by chance.
  return n == 0 ? -1 : sum / n;
}

struct Fitted {
  const char* name;
  sim::CameraChip chip;
  // The value the test expects: the identity in CameraStart, a register byte in Brightness.
  uint16_t id;
};

class CameraStart : public ::testing::TestWithParam<Fitted> {};

TEST_P(CameraStart, EachSensorIsFoundByItsIdentityAndStartsWithTheCentralImage) {
  Booted b(GetParam().chip);
  EXPECT_EQ(GetParam().id, cam_get_id());
  // 160 x 120 at two bytes a pixel.
  EXPECT_EQ(38400u, cam_get_image_size());
  EXPECT_EQ(38400u, cam_get_mem_required());
  if (GetParam().chip == sim::CameraChip::kPo6030) {
    // Mounted turned round: start-up mirrors both axes back.
    EXPECT_EQ(0x35 | 0x80 | 0x40, b.po().reg(0, 0x90));
    // The mirror bits are set and yet the sensor's resulting setup is not flipped: the mirroring
    // cancels the way the chip is mounted.
    EXPECT_FALSE(b.r.board().camera()->current_setup().flip);
  }
  if (GetParam().chip == sim::CameraChip::kPo8030) {
    // White balance fixed with the start-up gains, exposure automatic.
    EXPECT_EQ(0x04, b.po().reg(2, 0x04));
    EXPECT_EQ(70, b.po().reg(0, 0x23));
    EXPECT_EQ(80, b.po().reg(0, 0x25));
  }
  EXPECT_TRUE(b.r.machine().trace_lines("guest").empty());
  // Every sensor gives a picture.
  EXPECT_EQ(38400u, capture_colour(b).size());
}

INSTANTIATE_TEST_SUITE_P(Sensors, CameraStart,
                         ::testing::Values(Fitted{"Po8030", sim::CameraChip::kPo8030, 0x8030},
                                           Fitted{"Po6030", sim::CameraChip::kPo6030, 0x6030},
                                           Fitted{"Ov7670", sim::CameraChip::kOv7670, 0x7670}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraAbsent, EveryOperationRefusesCleanly) {
  Booted b(sim::CameraChip::kNone);
  EXPECT_EQ(0u, cam_get_id());
  EXPECT_EQ(0u, cam_get_image_size());
  EXPECT_EQ(0u, cam_get_mem_required());
  ASSERT_TRUE(b.guest.run([] {
    EXPECT_EQ(-1, cam_advanced_config(FORMAT_COLOR, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4));
    EXPECT_EQ(-1, cam_set_brightness(3));
    EXPECT_EQ(-1, cam_set_contrast(3));
    EXPECT_EQ(-1, cam_set_mirror(1, 1));
    EXPECT_EQ(-1, cam_set_awb(1));
    EXPECT_EQ(-1, cam_set_rgb_gain(1, 2, 3));
    EXPECT_EQ(-1, cam_set_ae(1));
    EXPECT_EQ(-1, cam_set_exposure(100, 0));
    EXPECT_EQ(-1, dcmi_prepare());
    // Starting after a refused preparation must do nothing, which the stop below confirms with -3,
    // the code also given when no preparation was made at all.
    dcmi_capture_start();
    // Nothing is coming: the waiter is told at once instead of hanging.
    EXPECT_EQ(-1, wait_image_ready());
    EXPECT_EQ(-3, dcmi_capture_stop());
  }, kSecond));
  EXPECT_FALSE(b.r.machine().halted());
}

TEST(CameraConfig, Po8030ValidatesInOrderAndWritesNothingOnAFailure) {
  Booted b;
  struct Case {
    unsigned x1, y1, w, h;
    subsampling_t sx, sy;
    int8_t code;
  };
  // The codes depend on the order of the checks. A width of 642 also ends at column 641 and is no
  // multiple of 4, yet the answer is -8, so the size comes first. Further down, 0 + 161 is refused
  // with -6 because 161 does not divide by 2, and 122 with -7 because it does not divide by 4.
  const Case cases[] = {
      {0, 0, 642, 480, SUBSAMPLING_X4, SUBSAMPLING_X4, -8},
      {641, 0, 4, 4, SUBSAMPLING_X1, SUBSAMPLING_X1, -2},
      {0, 481, 4, 4, SUBSAMPLING_X1, SUBSAMPLING_X1, -3},
      {2, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4, -4},  // right edge 641
      {0, 2, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4, -5},
      {0, 0, 161, 120, SUBSAMPLING_X2, SUBSAMPLING_X2, -6},
      {0, 0, 160, 122, SUBSAMPLING_X4, SUBSAMPLING_X4, -7},
      {1, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4, 0},  // right edge 640
  };
  for (const Case& c : cases) {
    // The count of bus transfers to the sensor's address is taken before the call; an equal count
    // afterwards proves that a refused configuration left the chip's registers alone.
    const std::size_t before = b.r.machine().timed_lines("i2c", "addr=0x6e").size();
    // 99 is none of the expected codes, so a call that did not run cannot look like a success.
    int8_t got = 99;
    ASSERT_TRUE(b.guest.run([&] { got = cam_advanced_config(FORMAT_COLOR, c.x1, c.y1, c.w, c.h, c.sx, c.sy); }));
    EXPECT_EQ(c.code, got) << c.x1 << "," << c.y1 << " " << c.w << "x" << c.h;
    if (c.code != 0) {
      EXPECT_EQ(before, b.r.machine().timed_lines("i2c", "addr=0x6e").size()) << "written after refusing";
    }
  }
}

TEST(CameraConfig, Po8030WindowSubsamplingAndScaleThresholdReachTheChip) {
  Booted b;
  ASSERT_TRUE(b.guest.run([] {
    EXPECT_EQ(0, cam_advanced_config(FORMAT_COLOR, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4));
  }));
  sim::PoSensor& s = b.po();
  // Joins two neighbouring registers, high byte first: 0x00 and 0xF5 read as 245.
  auto word = [&](int page, uint8_t r) { return s.reg(page, r) << 8 | s.reg(page, static_cast<uint8_t>(r + 1)); };
  EXPECT_EQ(38400u, cam_get_image_size());
  // The window registers count from 1, so the requested corner 0, 0 is written as 1, 1.
  EXPECT_EQ(1, word(0, 0x08));
  EXPECT_EQ(1, word(0, 0x0A));
  EXPECT_EQ(160, word(0, 0x0C));
  EXPECT_EQ(120, word(0, 0x0E));
  EXPECT_EQ(0x80, s.reg(1, 0x93));
  EXPECT_EQ(0x30, s.reg(1, 0x4E));
  EXPECT_EQ(245, word(1, 0x95));  // colour, 160 wide
  ASSERT_TRUE(b.guest.run([] {
    EXPECT_EQ(0, cam_advanced_config(FORMAT_GREYSCALE, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4));
  }));
  // 168 x 488 = 81 984, and 81 984 / 656 = 124.97, which integer division cuts to 124. The window
  // is the same as before, so the change from 245 comes from the format alone.
  EXPECT_EQ(124, word(1, 0x95));  // (168 x 488) / 656
  EXPECT_EQ(0x44, s.reg(1, 0x4E));
  EXPECT_EQ(19200u, cam_get_image_size());
  // The sensor sends what the registers say.
  const sim::CameraSensor::Setup setup = s.current_setup();
  EXPECT_EQ(160, setup.window.width);
  EXPECT_EQ(120, setup.window.height);
  EXPECT_EQ(sim::PixelFormat::kY8, setup.format);
}

class Brightness : public ::testing::TestWithParam<Fitted> {};

// `id` holds the byte -5 becomes on that chip.
TEST_P(Brightness, IsSignAndMagnitudeExceptOnThePo6030) {
  Booted b(GetParam().chip);
  ASSERT_TRUE(b.guest.run([] { EXPECT_EQ(0, cam_set_brightness(-5)); }));
  sim::CameraSensor* cam = b.r.board().camera();
  // Sign and magnitude turn -5 into 0x80 | 5 = 0x85; two's complement, used by the Po6030, gives
  // 256 - 5 = 0xFB. The register's place differs by chip, and the Ov7670 cast is reached just for
  // that sensor.
  const uint8_t got = GetParam().chip == sim::CameraChip::kPo8030   ? b.po().reg(1, 0x9E)
                      : GetParam().chip == sim::CameraChip::kPo6030 ? b.po().reg(1, 0x92)
                                                                    : static_cast<sim::Ov7670*>(cam)->reg(0x55);
  EXPECT_EQ(GetParam().id, got);
}

INSTANTIATE_TEST_SUITE_P(Sensors, Brightness,
                         ::testing::Values(Fitted{"Po8030", sim::CameraChip::kPo8030, 0x85},
                                           Fitted{"Po6030", sim::CameraChip::kPo6030, 0xFB},
                                           Fitted{"Ov7670", sim::CameraChip::kOv7670, 0x85}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CameraConfig, Ov7670RefusesCoarserVerticalSubsamplingAndSendsTwoBytesOfGreyscale) {
  Booted b(sim::CameraChip::kOv7670);
  ASSERT_TRUE(b.guest.run([] {
    // On this chip -4 reports vertical subsampling coarser than horizontal; the Po8030 uses the
    // same number for a window past the right edge.
    EXPECT_EQ(-4, cam_advanced_config(FORMAT_COLOR, 0, 0, 640, 480, SUBSAMPLING_X1, SUBSAMPLING_X2));
    EXPECT_EQ(0, cam_advanced_config(FORMAT_GREYSCALE, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4));
  }));
  EXPECT_EQ(19200u, cam_get_image_size());
  // The buffer must hold what the sensor sends, 2 x 19 200 bytes, although the finished image is
  // half of that.
  EXPECT_EQ(38400u, cam_get_mem_required());
  std::vector<uint8_t> received, compacted;
  ASSERT_TRUE(b.guest.run([&] {
    dcmi_set_capture_mode(CAPTURE_ONE_SHOT);
    EXPECT_EQ(0, dcmi_prepare());
    dcmi_capture_start();
    EXPECT_EQ(0, wait_image_ready());
    // The raw bytes are saved before cam_get_last_image_ptr is called, because that call hands out
    // the compacted image and may rewrite the buffer.
    received.assign(dcmi_get_first_buffer_ptr(), dcmi_get_first_buffer_ptr() + 38400);
    const uint8_t* p = cam_get_last_image_ptr();
    ASSERT_NE(nullptr, p);
    compacted.assign(p, p + 19200);
  }));
  const sim::CameraSensor::Setup s = b.r.board().camera()->current_setup();
  EXPECT_EQ(160, s.window.width);
  EXPECT_EQ(120, s.window.height);
  // Compaction keeps the even bytes: pixel 0 is byte 0, pixel 1 is byte 2, and pixel 19 199 is
  // byte 38 398.
  for (std::size_t i = 0; i < 19200; ++i) ASSERT_EQ(received[2 * i], compacted[i]) << "pixel " << i;
}

TEST(Capture, ImageSizesAgainstTheBufferingAndTheDmaWords) {
  Booted b;
  struct Case {
    format_t fmt;
    unsigned w, h;
    subsampling_t s;
    bool double_buffer;
    int8_t expected;
  };
  // The limits fit a total of 38 400 bytes: two buffers of 19 200 or one of 38 400. A 161 x 3 grey
  // image has 120 whole words and 3 bytes left over, so it fails on length, not on size.
  const Case cases[] = {
      {FORMAT_COLOR, 640, 240, SUBSAMPLING_X4, true, 0},    // 160 x 60 x 2 = 19 200
      {FORMAT_COLOR, 640, 256, SUBSAMPLING_X4, true, -1},   // 20 480
      {FORMAT_COLOR, 640, 480, SUBSAMPLING_X4, false, 0},   // 38 400
      {FORMAT_COLOR, 640, 488 - 8, SUBSAMPLING_X2, false, -1},  // 320 x 240 x 2
      {FORMAT_GREYSCALE, 161, 3, SUBSAMPLING_X1, false, -1},    // 483 bytes: no whole words
  };
  for (const Case& c : cases) {
    int8_t got = 99;
    uint8_t prepared = 9;
    ASSERT_TRUE(b.guest.run([&] {
      // The sensor accepts these windows; it is dcmi_prepare that refuses, because the size has to
      // be judged together with the buffering chosen.
      EXPECT_EQ(0, cam_advanced_config(c.fmt, 0, 0, c.w, c.h, c.s, c.s));
      if (c.double_buffer) dcmi_enable_double_buffering();
      else dcmi_disable_double_buffering();
      got = dcmi_prepare();
      prepared = dcmi_is_prepared();
    }));
    EXPECT_EQ(c.expected, got) << c.w << "x" << c.h;
    // The second case follows a successful one, so a 0 here also shows that an earlier preparation
    // does not linger after a refusal.
    EXPECT_EQ(c.expected == 0 ? 1 : 0, prepared);
  }
}

TEST(Capture, OneShotFrameIsNeverMissedAndTheBufferIsHeldUntilReleased) {
  Booted b;
  ASSERT_TRUE(b.guest.run([] {
    dcmi_capture_start();  // before any preparation: nothing happens
    EXPECT_EQ(-3, dcmi_capture_stop());
    EXPECT_EQ(0, cam_advanced_config(FORMAT_COLOR, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4));
    dcmi_set_capture_mode(CAPTURE_ONE_SHOT);
    EXPECT_EQ(0, dcmi_prepare());
    dcmi_capture_start();
    // The frame ends long before the wait begins.
    chThdSleepMilliseconds(200);
    // The driver is back in its ready state without a stop call: a one-shot capture ends by
    // itself.
    EXPECT_EQ(DCMI_READY, DCMID.state);
    // The frame ended before this call, so its completion has to be remembered; a wake-up sent
    // just to threads already waiting would be lost and this would hang.
    EXPECT_EQ(0, wait_image_ready());
    EXPECT_EQ(0, dcmi_capture_stop());  // one-shot: nothing to stop
    uint8_t* first = dcmi_get_last_image_ptr();
    EXPECT_NE(nullptr, first);
    // Taking the image marks the buffer busy, and a second request gets null until it is released.
    EXPECT_EQ(nullptr, dcmi_get_last_image_ptr());
    dcmi_release_last_image_ptr();
    EXPECT_EQ(first, dcmi_get_last_image_ptr());
    EXPECT_EQ(nullptr, dcmi_get_last_image_ptr());
    dcmi_capture_start();  // a new capture frees it too
    EXPECT_EQ(first, dcmi_get_last_image_ptr());
  }));
}

TEST(Capture, WithDoubleBufferingAHeldImageIsNeverOverwritten) {
  Booted b;
  std::vector<uint8_t> held_copy;
  uint8_t* held = nullptr;
  ASSERT_TRUE(b.guest.run([&] {
    // 160 x 60 at two bytes a pixel is 19 200 bytes, which leaves room for two buffers.
    EXPECT_EQ(0, cam_advanced_config(FORMAT_COLOR, 0, 120, 640, 240, SUBSAMPLING_X4, SUBSAMPLING_X4));
    dcmi_enable_double_buffering();
    dcmi_set_capture_mode(CAPTURE_CONTINUOUS);
    EXPECT_EQ(0, dcmi_prepare());
    dcmi_capture_start();
    EXPECT_EQ(0, wait_image_ready());
    EXPECT_EQ(0, wait_image_ready());
    held = dcmi_get_last_image_ptr();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(nullptr, dcmi_get_last_image_ptr());
    held_copy.assign(held, held + 19200);
  }));
  // The driver may have handed out either buffer, so the one still free for the stream is found by
  // comparison.
  const uint8_t* other = held == dcmi_get_first_buffer_ptr() ? dcmi_get_second_buffer_ptr() : dcmi_get_first_buffer_ptr();
  const std::uint64_t frames = mcu::dcmi().frames_captured();
  // The robot turns on the spot: every frame differs from the one held.
  for (int k = 1; k <= 8; ++k) {
    b.r.board().world().place({300, 400, 0.15 * k});
    b.r.run_for(60 * kMillisecond);
  }
  // Eight steps of 60 ms are 480 ms, in which at least six frames must end: holding an image must
  // not stall the stream.
  EXPECT_GE(mcu::dcmi().frames_captured(), frames + 6);
  EXPECT_EQ(0, std::memcmp(held, held_copy.data(), held_copy.size())) << "the held buffer was written";
  EXPECT_NE(0, std::memcmp(other, held_copy.data(), held_copy.size())) << "the frames went nowhere";
  ASSERT_TRUE(b.guest.run([] {
    EXPECT_EQ(0, dcmi_capture_stop());
    EXPECT_EQ(DCMI_READY, DCMID.state);
    // Stopping again, with no stream running, is harmless.
    EXPECT_EQ(0, dcmi_capture_stop());
  }));
}

TEST(Capture, AnOverrunStopsTheStreamWakesTheWaiterWithAnErrorAndRestartRecovers) {
  Booted b;
  // Shared with the thread spawned below, which captures it by reference; 99 means that the wait
  // has not returned yet.
  int8_t woke = 99;
  ASSERT_TRUE(b.guest.run([] {
    EXPECT_EQ(0, cam_advanced_config(FORMAT_COLOR, 0, 120, 640, 240, SUBSAMPLING_X4, SUBSAMPLING_X4));
    dcmi_enable_double_buffering();
    dcmi_set_capture_mode(CAPTURE_CONTINUOUS);
    EXPECT_EQ(0, dcmi_prepare());
    dcmi_capture_start();
    EXPECT_EQ(0, wait_image_ready());
  }));
  // The waiter is started before the overrun is injected, so that it is already blocked when the
  // error arrives and has to be woken by it.
  b.r.machine().spawn([&] { woke = wait_image_ready(); });
  // Part way into the next frame.
  b.r.run_for(5 * kMillisecond);
  vm::cpu().as_model([] { mcu::dcmi().inject_overrun(); });
  ASSERT_TRUE(b.r.run_until([&] { return woke != 99; }, 200 * kMillisecond));
  EXPECT_EQ(-1, woke);
  EXPECT_EQ(DCMI_ERR_OVERFLOW, dcmi_get_error());
  for (const auto& l : b.r.machine().trace_lines("guest")) ADD_FAILURE() << l;

  EXPECT_EQ(DCMI_ERROR, DCMID.state);
  // The stream stopped: later frames end nothing and change nothing.
  const std::uint64_t frames = mcu::dcmi().frames_captured();
  // At the rate the double-buffering test demands, 200 ms would bring at least two frames, so an
  // unchanged count means that the stream really stopped.
  b.r.run_for(200 * kMillisecond);
  EXPECT_EQ(frames, mcu::dcmi().frames_captured());
  EXPECT_EQ(DCMI_ERROR, DCMID.state);
  ASSERT_TRUE(b.guest.run([] {
    // Preparing from the error state is harmless too.
    dcmi_restart();
    // The restart clears the error and leaves the capture prepared but idle; a new start is needed
    // before frames arrive.
    EXPECT_EQ(1, dcmi_is_prepared());
    EXPECT_EQ(0, dcmi_get_error());
    EXPECT_EQ(DCMI_READY, DCMID.state);
    dcmi_capture_start();
    EXPECT_EQ(0, wait_image_ready());
    EXPECT_EQ(0, dcmi_prepare());  // while streaming: the stream is released first
    EXPECT_EQ(DCMI_READY, DCMID.state);
  }));
  EXPECT_FALSE(b.r.machine().halted()) << b.r.machine().halt_reason();
}

TEST(Picture, TheRedCrateAheadIsRedInTheMiddleAndMovesRightWhenTheRobotTurnsLeft) {
  Booted b;
  // The crate (620, 600) straight ahead, 250 mm away.
  b.r.board().world().place({370, 600, 0});
  const std::vector<uint8_t> ahead = capture_colour(b);
  ASSERT_EQ(38400u, ahead.size());
  // The region surrounds the image centre, column 80 and row 60, where an object straight ahead
  // appears.
  const Rgb middle = mean(ahead, 70, 90, 55, 65);
  EXPECT_GT(middle.r, 1.6 * middle.g) << middle.r << " " << middle.g << " " << middle.b;
  EXPECT_GT(middle.r, 1.6 * middle.b);
  // The ratios above could hold for nearly black pixels, so a minimum brightness is required too.
  EXPECT_GT(middle.r, 100);
  // The room above is dark and neutral, the floor below light grey.
  const Rgb room = mean(ahead, 0, 160, 0, 10), floor = mean(ahead, 0, 160, 110, 120);
  EXPECT_LT(room.r + room.g + room.b, floor.r + floor.g + floor.b);
  EXPECT_NEAR(floor.r, floor.b, 25);
  // Half of 160 columns is 80; a row without red would give -1 and fail the tolerance.
  const double centre = red_centre(ahead, 60);
  EXPECT_NEAR(80, centre, 12);
  // Turned 10 degrees to the left, the crate is seen further right.
  b.r.board().world().place({370, 600, 10 * world::kPi / 180});
  // A positive heading turns the robot left. The picture is captured afresh, with its own
  // configuration and preparation.
  const std::vector<uint8_t> turned = capture_colour(b);
  EXPECT_GT(red_centre(turned, 60), centre + 15);
}

TEST(Picture, AColouredWallAcrossTheArenaFillsItsBandOfRows) {
  const std::string file = harness::temp_path("blue.arena");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // robot loads it.
  std::ofstream(file) << "arena 1000 800 colour=3050d0\nstart 500 400 0\n";
  Booted b(sim::CameraChip::kPo8030, file);
  const std::vector<uint8_t> img = capture_colour(b);
  ASSERT_EQ(38400u, img.size());
  // 467 mm to the wall from the camera: rows 50 to 70 of 120.
  const Rgb wall = mean(img, 20, 140, 54, 66);
  // The wall colour is 48, 80, 208, so blue leads red by 160 and green by 128 in the arena file.
  // The margins of 60 and 30 leave room for lighting and the sensor's gains.
  EXPECT_GT(wall.b, wall.r + 60) << wall.r << " " << wall.g << " " << wall.b;
  EXPECT_GT(wall.b, wall.g + 30);
  const Rgb below = mean(img, 20, 140, 80, 120);
  EXPECT_NEAR(below.r, below.b, 25) << "the floor is grey";
}

}  // namespace
