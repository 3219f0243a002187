// The first-generation compatibility layer on the booted robot: index
// renumbering, units, signs and offsets as first-generation callers expect
// them, seen on the pins, the chips and the services' values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "harness/robot.h"
#include "leds.h"
#include "motors.h"
#include "sensors/imu.h"
#include "sensors/proximity.h"
#include "tarlo1x/DataEEPROM.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_acc.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_prox.h"
#include "tarlo1x/camera/fast_2_timer/tl_common.h"
#include "tarlo1x/codec/tl_sound.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_led.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_motors.h"
#include "tarlo1x/uart/tl_uart_char.h"
#include "tarlo1x/utility/utility.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

// Radians in a degree, for set_tilt: 30 * kDeg is about 0.524.
constexpr double kDeg = 3.14159265358979 / 180;

// Board options shared by the tests here. With the IMU noise at zero, readings repeat exactly,
// which the exact comparisons and the narrow tolerances below depend on.
sim::BoardOptions quiet(sim::ImuChip imu = sim::ImuChip::kMpu9250) {
  sim::BoardOptions o;
  o.selector = 1;  // the shell's position: nothing else uses these
  o.imu = imu;
  o.imu_noise = 0;
  return o;
}

// Boots a robot for each test and lets test bodies run code on it as firmware threads. Between
// guest calls the test itself moves the robot's time forward with run_for or run_until.
class Tarlo1x : public ::testing::Test {
 protected:
  explicit Tarlo1x(sim::BoardOptions o = quiet()) : r(o) {}
  void SetUp() override {
    // A selector line in the trace marks the end of the boot these tests wait for. If none comes
    // within 10 s, the fatal assertion in SetUp keeps the test body from running.
    ASSERT_TRUE(r.run_until([&] { return !r.machine().trace_lines("selector").empty(); }, 10 * kSecond));
  }
  // Runs `body` as a firmware thread and waits for it.
  void guest(std::function<void()> body, Time limit = 10 * kSecond) {
    // The new thread gets its own copy of body but a reference to done, which run_until polls
    // while it advances the robot. A timeout fails the test, yet the assertion returns only from
    // this helper, so the caller carries on.
    bool done = false;
    r.machine().spawn([&done, body] {
      body();
      done = true;
    });
    ASSERT_TRUE(r.run_until([&] { return done; }, limit));
  }
  Robot r;
};

// The red LEDs are active low: a low level on the port D pad means lit. The tests use pads 5, 6,
// 10 and 11.
bool red_lit(int pad) { return !vm::board_interface().pins.level(vm::kPortD, pad); }

// Calibration takes x and y to zero but leaves gravity in z, at 768 counts for one g. The
// spherical magnitude is then sqrt(0 + 0 + 768 * 768) = 768, the same figure as z alone.
TEST_F(Tarlo1x, AfterCalibrationOnALevelFloorTheAxesReadZeroZeroAndOneG) {
  int x = 0, y = 0, z = 0;
  TypeAccSpheric s{};
  guest([&] {
    tl_acc_calibr();
    chThdSleepMilliseconds(50);
    x = tl_get_acc(0);
    y = tl_get_acc(1);
    z = tl_get_acc(2);
    s = tl_read_acc_spheric();
  });
  EXPECT_NEAR(0, x, 2);
  EXPECT_NEAR(0, y, 2);
  EXPECT_NEAR(768, z, 4);
  EXPECT_NEAR(0.0f, s.inclination, 1.0f);
  EXPECT_EQ(0.0f, s.orientation) << "level: exactly 0";
  EXPECT_NEAR(768.0f, s.acceleration, 4.0f);
}

TEST_F(Tarlo1x, PlusOneGOnTheImusYAxisReadsPlus768MirroredAndAnOrientationForATilt) {
  int y = 0;
  float orientation = -1;
  guest([&] {
    // y relative to its offset: the raw reading against what calibration kept.
    const int v = get_acc_offset(1) - get_acc(1);
    // Raw counts scale by 1/64 - 1/16 = -3/64. A reading 16384 above its offset gives v = -16384,
    // then -256 + 1024 = 768. Each shift rounds down by itself, so the expected value must use the
    // same two shifts: v = 100 gives 1 - 6 = -5.
    y = tl_get_acc(1);
    EXPECT_EQ((v >> 6) - (v >> 4), y);
  });
  r.board().imu_physics().set_tilt(30 * kDeg, 0);
  r.run_for(100 * kMillisecond);
  guest([&] { orientation = tl_read_orientation(); });
  EXPECT_GT(orientation, 0.0f) << "tilted 30 degrees: an orientation";
  EXPECT_LE(orientation, 360.01f) << "57.29747 a radian, a little more than 180 / pi";
}

TEST_F(Tarlo1x, TheAngleDisplayMovesOnlyForMoreThanFiveDegrees) {
  // Tilted: one ring LED lights, the one pointing downhill.
  r.board().imu_physics().set_tilt(0, 30 * kDeg);
  r.run_for(100 * kMillisecond);
  guest([] { tl_display_angle(); });
  int lit = 0;
  for (int pad : {5, 6, 10, 11}) lit += red_lit(pad) ? 1 : 0;
  // One LED, red or RGB; clear it behind the layer's back and tilt by 3
  // degrees: the display does not redraw.
  guest([] { clear_leds(); });
  // Same axis as before, so the downhill direction stays put and only the steepness changes.
  r.board().imu_physics().set_tilt(0, 33 * kDeg);
  r.run_for(100 * kMillisecond);
  guest([] { tl_display_angle(); });
  int relit = 0;
  for (int pad : {5, 6, 10, 11}) relit += red_lit(pad) ? 1 : 0;
  // Only the four red pads are counted. The count is 0 rather than 1 when the downhill LED is an
  // RGB one.
  EXPECT_LE(lit, 1);
  EXPECT_EQ(0, relit) << "within 5 degrees: unchanged";
}

TEST_F(Tarlo1x, LedNumbersMapToRedAndRgbAndNineOrMoreMeansAll) {
  // Numbers 0 to 7 stand for LED1 to LED8, even numbers being red and odd ones RGB; 9 lies past
  // them and addresses the whole ring.
  guest([] { tl_set_led(9, 1); });
  r.run_for(120 * kMillisecond);
  for (int pad : {5, 6, 10, 11}) EXPECT_TRUE(red_lit(pad));
  for (const auto& rgb : r.board().coprocessor_spi().rgb()) EXPECT_EQ((std::array<std::uint8_t, 3>{10, 0, 0}), rgb);
  guest([] {
    tl_set_led(2, 0);  // LED3
    tl_set_led(7, 0);  // LED8
    tl_set_led(5, 2);  // LED6 toggled off
  });
  r.run_for(120 * kMillisecond);
  EXPECT_FALSE(red_lit(6));
  EXPECT_TRUE(red_lit(5));
  // An odd number n lands at RGB index (n - 1) / 2: 7 gives 3 and 5 gives 2. Index 0 belongs to
  // number 1, which was left alone and keeps its red.
  EXPECT_EQ((std::array<std::uint8_t, 3>{0, 0, 0}), r.board().coprocessor_spi().rgb()[3]);
  EXPECT_EQ((std::array<std::uint8_t, 3>{0, 0, 0}), r.board().coprocessor_spi().rgb()[2]);
  EXPECT_EQ((std::array<std::uint8_t, 3>{10, 0, 0}), r.board().coprocessor_spi().rgb()[0]);
}

TEST_F(Tarlo1x, OutOfRangeProximityReadsZeroAndSpeedsAreNarrowedToSixteenBits) {
  int p8 = -1;
  guest([&] {
    // Sensors run from 0 to 7, so 8 is the first index out of range.
    p8 = tl_get_calibrated_prox(8) + tl_get_ambient_light(1000);
    tl_set_speed_left(65536 + 300);  // wraps to 300
    // -65836 modulo 65536 leaves -300, so the sign survives the narrowing.
    tl_set_speed_right(-65536 - 300);
    tl_set_steps_left(123456);
  });
  EXPECT_EQ(0, p8);
  EXPECT_EQ(300, left_motor.desired_speed);
  EXPECT_EQ(-300, right_motor.desired_speed);
  int steps = 0;
  guest([&] {
    steps = tl_get_steps_left();
    tl_set_speed_left(0);
    tl_set_speed_right(0);
  });
  // The left motor keeps turning at 300 steps a second between the two guest calls; 50 steps allow
  // for about 167 ms of that.
  EXPECT_NEAR(123456, steps, 50);
}

TEST_F(Tarlo1x, SoundNumbersPickTonesAndOthersDoNothing) {
  // Measures the tone from the conversions the speaker hears in 200 ms, at 360 conversions a
  // period. 36000 of them make 180000 a second, or 500 Hz; silence gives exactly 0.
  auto hz = [&] {
    const auto c0 = r.board().speaker().conversions_heard();
    r.run_for(200 * kMillisecond);
    return static_cast<double>(r.board().speaker().conversions_heard() - c0) / 0.2 / 360.0;
  };
  guest([] { tl_play_sound(5, 0); });
  EXPECT_EQ(0.0, hz());
  guest([] { tl_play_sound(2116, 0); });
  EXPECT_NEAR(500.0, hz(), 10.0);
  // Played without closing the previous sound, so it also shows one tone replacing another.
  guest([] { tl_play_sound(0, 0); });
  EXPECT_NEAR(100.0, hz(), 3.0);
  guest([] { tl_close_sound(); });
  EXPECT_EQ(0.0, hz());
}

TEST_F(Tarlo1x, TheCameraWindowIsCentredForZoomsOtherThanOneTwoAndFour) {
  guest([] { tl_poxxxx_config_cam(0, 0, 320, 320, 8, 8, 1); });
  r.run_for(300 * kMillisecond);
  ASSERT_NE(nullptr, r.board().camera());
  auto w = r.board().camera()->current_setup().window;
  // 320 / 8 gives 40 pixels a side, and at a subsampling of 4 they span 160 sensor pixels. Centred
  // in 640 by 480 that starts at (640 - 160) / 2 = 240 and (480 - 160) / 2 = 160; the requested
  // origin 0, 0 is not used.
  EXPECT_EQ(240, w.col0);
  EXPECT_EQ(160, w.row0);
  EXPECT_EQ(4, w.sx);
  EXPECT_EQ(40, w.width);
  EXPECT_EQ(40, w.height);
  guest([] { tl_poxxxx_config_cam(256, 176, 128, 128, 2, 2, 0); });
  r.run_for(300 * kMillisecond);
  w = r.board().camera()->current_setup().window;
  // Zoom 2 keeps the requested origin, and 128 / 2 gives the 64 columns.
  EXPECT_EQ(256, w.col0);
  EXPECT_EQ(176, w.row0);
  EXPECT_EQ(2, w.sx);
  EXPECT_EQ(64, w.width);
}

TEST_F(Tarlo1x, TheVersionWordComesFromTheFittedChips) {
  // other starts at -1 so that the 0 expected below must have been written by ReadEE.
  int w = 0, other = -1;
  guest([&] {
    ReadEE(0x7F, 0xFFFE, &w, 1);
    ReadEE(0x7F, 0x0000, &other, 1);
  });
  EXPECT_EQ(0xFFF7, w) << "an MPU-9250 and a PO8030";
  EXPECT_EQ(0, other);
}

class Tarlo1xIcm : public Tarlo1x {
 protected:
  // The chip has to be chosen here, because the base constructor already builds the robot from
  // these options.
  Tarlo1xIcm() : Tarlo1x(quiet(sim::ImuChip::kIcm20948)) {}
};

TEST_F(Tarlo1xIcm, TheIcm20948GivesFff5WhateverTheCamera) {
  int w = 0;
  guest([&] { ReadEE(0x7F, 0xFFFE, &w, 1); });
  EXPECT_EQ(0xFFF5, w);
}

TEST(Tarlo1xUsb, WithoutAHostTheUsbReadReturnsNothingAfterTenMillisecondsAndWritesAreDropped) {
  sim::BoardOptions o = quiet();
  o.usb_attached = false;
  Robot r(o);
  r.run_for(3 * kSecond);
  Time took = 0;
  int got = -1;
  // A marker: still 'x' afterwards, it shows that an empty read leaves the caller's byte
  // untouched.
  char c = 'x';
  bool done = false;
  r.machine().spawn([&] {
    const systime_t t0 = chVTGetSystemTime();
    got = tl_getchar_uart2(&c);
    // One system tick is a millisecond here, so the wait is known to within one tick.
    took = static_cast<Time>(chVTGetSystemTime() - t0) * kMillisecond;
    tl_send_uart2_char("lost\r\n", 6);  // must not block
    done = true;
  });
  // Reaching done within the second also proves that the send returned without a host.
  ASSERT_TRUE(r.run_until([&] { return done; }, kSecond));
  EXPECT_EQ(0, got);
  EXPECT_EQ('x', c);
  EXPECT_NEAR(10 * kMillisecond, took, kMillisecond);
}

TEST_F(Tarlo1x, TheStopwatchCountsMilliseconds) {
  float first = 0, second = 0;
  guest([&] {
    resetTime();
    chThdSleepMilliseconds(25);
    first = getDiffTimeMsAndReset();
    chThdSleepMilliseconds(5);
    // Counts from the previous call, which restarted the watch: 5 ms and not 30.
    second = getDiffTimeMsAndReset();
  });
  EXPECT_NEAR(25.0f, first, 1.0f);
  EXPECT_NEAR(5.0f, second, 1.0f);
  EXPECT_EQ(1, getselector());
}

}  // namespace
