// The whole robot booting with its IMU, LEDs and co-processor link: the mode
// thread calibrates before it reads the selector, colours and the button
// cross the SPI link, and a robot without a usable IMU says so on its LEDs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "board_interface.h"
#include "button.h"
#include "harness/robot.h"
#include "leds.h"
#include "sensors/imu.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

struct TimedLine {
  Time at_us;
  std::string text;
};

// Lines of one kind with their time stamps.
std::vector<TimedLine> timed(const Robot& r, const std::string& kind) {
  std::vector<TimedLine> out;
  const std::string& t = vm::trace().captured();
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find('\n', pos);
    if (end == std::string::npos) end = t.size();
    const std::string line = t.substr(pos, end - pos);
    const std::size_t sp = line.find(' ');
    if (sp != std::string::npos && line.compare(sp + 1, kind.size() + 1, kind + " ") == 0)
      out.push_back({std::strtoull(line.c_str(), nullptr, 10), line.substr(sp + kind.size() + 2)});
    pos = end + 1;
  }
  (void)r;
  return out;
}

constexpr double kCountsPerG = 16384;
constexpr double kCountsPerRadS = 131 * 180 / 3.14159265358979;

TEST(Boot, TheModeThreadCalibratesAccelerometerGyroscopeAndProximityThenReadsTheSelector) {
  sim::BoardOptions o;
  o.selector = 2;
  Robot r(o);
  Time acc_done = 0, gyro_done = 0;
  ASSERT_TRUE(r.run_until(
      [&] {
        if (acc_done == 0 && get_acc_offset(2) != 0) acc_done = r.now();
        if (gyro_done == 0 && get_gyro_offset(2) != 0) gyro_done = r.now();
        return !r.machine().trace_lines("selector").empty();
      },
      10 * kSecond));
  const Time selector_read = r.now();
  ASSERT_GT(acc_done, 0u);
  ASSERT_GT(gyro_done, acc_done);
  // Three axes of 50 samples each for the gyroscope.
  EXPECT_GE(gyro_done - acc_done, 600 * kMillisecond);
  // Then 100 proximity scans at 10 ms.
  EXPECT_GE(selector_read - gyro_done, 1 * kSecond);
  // The offsets are the unit's own zero offsets (and one g on z), within
  // four standard deviations of a 50-sample mean.
  const sim::ImuPhysics& imu = r.board().imu_physics();
  for (uint8_t a = 0; a < 3; ++a) {
    const double g = a == 2 ? kCountsPerG : 0;
    EXPECT_NEAR(-(g + imu.accel_bias()[a] * kCountsPerG / 9.80665), get_acc_offset(a), 40) << "acc " << int(a);
    EXPECT_NEAR(imu.gyro_bias()[a] * kCountsPerRadS, get_gyro_offset(a), 15) << "gyro " << int(a);
  }
  // And position 2 runs: a selector read every 100 ms (the tenth a second
  // on, give or take the threads above the mode thread, the microphones'
  // processing among them).
  r.run_for(1 * kSecond + 50 * kMillisecond);
  EXPECT_EQ(11u, r.machine().trace_lines("selector").size());
}

TEST(Boot, WithoutAUsableImuTheRedLedsLightAndTheModeThreadDoesNotWaitForIt) {
  sim::BoardOptions without;
  without.imu = sim::ImuChip::kNone;
  Robot r(without);
  ASSERT_TRUE(r.run_until([&] { return !r.machine().trace_lines("selector").empty(); }, 10 * kSecond));
  for (int pad : {5, 6, 10, 11}) EXPECT_FALSE(r.pin(vm::kPortD, pad)) << "PD" << pad;
  EXPECT_EQ(-1, get_imu_model());
  EXPECT_EQ(0, get_acc_offset(2));
  // Only the camera's wake-up (1 s), the Aseba VM's start-up pause (500 ms)
  // and the proximity calibration stand between boot and the selector.
  EXPECT_LT(r.now(), 4000 * kMillisecond);
}

TEST(SpiLink, ColoursSetByTheFirmwareReachTheCoprocessorWithinOneCycle) {
  Robot r;
  r.run_for(3 * kSecond);
  auto& co = r.board().coprocessor_spi();
  // clear_leds at boot: colour frames from the first exchange on.
  ASSERT_GT(co.control_frames(), 0u);
  for (const auto& f : co.frames())
    for (std::uint8_t b : f.bytes) EXPECT_EQ(0, b);
  const Time asked = r.now();
  r.machine().spawn([] {
    set_rgb_led(LED2, 10, 0, 0);
    set_rgb_led(LED6, 0, 0, 10);
    toggle_rgb_led(LED8, GREEN_LED, 30);
  });
  r.run_for(60 * kMillisecond);
  const auto rgb = timed(r, "rgb");
  ASSERT_EQ(1u, rgb.size());
  EXPECT_EQ("LED2 10 0 0 LED4 0 0 0 LED6 0 0 10 LED8 0 30 0", rgb[0].text);
  EXPECT_LE(rgb[0].at_us * 1000 - asked, 50 * kMillisecond);
  EXPECT_EQ(10, co.rgb()[0][0]);
  r.machine().spawn([] { clear_leds(); });
  r.run_for(60 * kMillisecond);
  EXPECT_EQ("LED2 0 0 0 LED4 0 0 0 LED6 0 0 0 LED8 0 0 0", r.machine().trace_lines("rgb").back());
}

TEST(SpiLink, TheButtonCrossesTheLinkWithinOneCycleEachWay) {
  Robot r;
  r.run_for(3 * kSecond);
  auto& co = r.board().coprocessor_spi();
  co.schedule_press(r.now() + 10 * kMillisecond, 300 * kMillisecond);
  r.run_for(100 * kMillisecond);
  EXPECT_EQ(1, button_is_pressed());
  r.run_for(300 * kMillisecond);
  EXPECT_EQ(0, button_is_pressed());
  const auto b = timed(r, "button");
  ASSERT_EQ(4u, b.size());
  EXPECT_EQ("pressed", b[0].text);
  EXPECT_EQ("sent 1", b[1].text);
  EXPECT_EQ("released", b[2].text);
  EXPECT_EQ("sent 0", b[3].text);
  EXPECT_LE(b[1].at_us - b[0].at_us, 50000u);
  EXPECT_LE(b[3].at_us - b[2].at_us, 50000u);
}

TEST(Determinism, TheSameSeedGivesTheSameImuAndLinkTrace) {
  auto run = [] {
    sim::BoardOptions o;
    o.seed = 7;
    Robot r(o);
    r.run_for(3 * kSecond);
  };
  const std::string a = harness::trace_of_child(run);
  const std::string b = harness::trace_of_child(run);
  ASSERT_NE(std::string::npos, a.find(" i2c addr=0x68 w=[3a]"));
  ASSERT_NE(std::string::npos, a.find(" spi SPID1 n=12"));
  EXPECT_EQ(a, b);
}

}  // namespace
