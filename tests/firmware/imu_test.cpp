// The IMU service on the booted robot with an MPU-9250: conversions into
// physical units, calibrations, filtered reads, the magnetometer, detection
// at either address or of no usable chip, and the reader's 4 ms pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "board_interface.h"
#include "hal.h"
#include "harness/robot.h"
#include "i2c_bus.h"
#include "messagebus/messagebus.h"
#include "sensors/imu.h"
#include "sensors/mpu9250.h"

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

extern messagebus_t bus;

namespace {

constexpr double kG = 9.80665;
constexpr double kDeg = std::numbers::pi / 180;

sim::BoardOptions exact(sim::ImuChip chip = sim::ImuChip::kMpu9250) {
  sim::BoardOptions o;
  o.imu = chip;
  o.imu_noise = 0;
  // Position 1 (the shell) leaves the sensors to their services; the
  // remote-control positions recalibrate the accelerometer as their loop
  // starts.
  o.selector = 1;
  return o;
}

sim::BoardOptions noisy() {
  sim::BoardOptions o;
  o.imu_noise = 1;
  // Position 1 (the shell) leaves the sensors to their services; the
  // remote-control positions recalibrate the accelerometer as their loop
  // starts.
  o.selector = 1;
  return o;
}

// The chip's inputs from the test instead of the world.
void take_over(Robot& r, const sim::Axes3& accel, const sim::Axes3& rate) {
  sim::Mpu9250& mpu = *r.board().mpu9250();
  mpu.set_provider({});
  mpu.set_acceleration(accel);
  mpu.set_angular_rate(rate);
}

// The mode thread reads the selector once its calibrations are done.
void boot_calibrated(Robot& r) {
  ASSERT_TRUE(r.run_until([&] { return !r.machine().trace_lines("selector").empty(); }, 10 * kSecond));
}

TEST(ImuConversion, ZOfMinus16384WithZeroOffsetsIsMinusTwoGAndOneGOnceCalibrated) {
  Robot r(exact());
  // The first readings, long before the z offset is set.
  ASSERT_TRUE(r.run_until([] { return get_acc(2) != 0; }, 5 * kSecond));
  ASSERT_EQ(0, get_imu_model());
  EXPECT_EQ(-16384, get_acc(2));
  EXPECT_EQ(0, get_acc_offset(2));
  EXPECT_NEAR(-19.6133, get_acceleration(2), 1e-4);
  boot_calibrated(r);
  EXPECT_EQ(-16384, get_acc_offset(2));
  EXPECT_NEAR(-9.80665, get_acceleration(2), 1e-5);
  EXPECT_FLOAT_EQ(0.0f, get_acceleration(0));
  EXPECT_FLOAT_EQ(0.0f, get_acceleration(1));
}

TEST(ImuConversion, AtRestANoisyUnitCalibratesToOneGOnZAndAboutZeroOnXAndY) {
  Robot r(noisy());
  boot_calibrated(r);
  // Its zero offsets are real: calibration is what removes them.
  EXPECT_NE(0, get_acc_offset(0));
  EXPECT_NE(0, get_gyro_offset(2));
  for (int i = 0; i < 20; ++i) {
    r.run_for(4 * kMillisecond);
    EXPECT_NEAR(0.0, get_acceleration(0), 0.15);
    EXPECT_NEAR(0.0, get_acceleration(1), 0.15);
    EXPECT_NEAR(-kG, get_acceleration(2), 0.15);
    for (uint8_t a = 0; a < 3; ++a) EXPECT_NEAR(0.0, get_gyro_rate(a), 0.01);
  }
  EXPECT_NEAR(25.0, get_temperature(), 0.5);
}

TEST(ImuConversion, AGyroscopeCountOf7510IsAboutOneRadianPerSecond) {
  Robot r(exact());
  boot_calibrated(r);
  // 7510 counts at 131 counts per degree per second.
  take_over(r, {0, 0, kG}, {0, 0, 7510.0 / 131.0 * kDeg});
  r.run_for(20 * kMillisecond);
  EXPECT_EQ(7510, get_gyro(2));
  EXPECT_EQ(0, get_gyro_offset(2));
  EXPECT_NEAR(1.0, get_gyro_rate(2), 1e-3);
  int16_t all[3];
  get_gyro_all(all);
  EXPECT_EQ(0, all[0]);
  EXPECT_EQ(7510, all[2]);
}

struct Tilt {
  double nose_down_deg, left_down_deg;
  int pitch, roll;
};

void PrintTo(const Tilt& t, std::ostream* os) { *os << t.nose_down_deg << "/" << t.left_down_deg; }

class ImuTilt : public ::testing::TestWithParam<Tilt> {};

TEST_P(ImuTilt, PitchAndRollInWholeDegreesAndNoYawOrAccuracyFromTheMpu9250) {
  const Tilt& t = GetParam();
  Robot r(exact());
  boot_calibrated(r);
  r.board().imu_physics().set_tilt(t.nose_down_deg * kDeg, t.left_down_deg * kDeg);
  r.run_for(20 * kMillisecond);
  EXPECT_NEAR(t.pitch, get_pitch(), 1);
  EXPECT_NEAR(t.roll, get_roll(), 1);
  EXPECT_EQ(0, get_yaw());
  EXPECT_EQ(0, get_acc_accuracy());
  EXPECT_EQ(0, get_gyro_accuracy());
  EXPECT_EQ(0, get_mag_accuracy());
}

INSTANTIATE_TEST_SUITE_P(Tilts, ImuTilt,
                         ::testing::Values(Tilt{0, 0, 0, 0}, Tilt{30, 0, 30, 0}, Tilt{-15, 0, -15, 0},
                                           Tilt{0, 20, 0, 20}, Tilt{0, -40, 0, -40}));

TEST(ImuFilter, OutOfRangeAxesAndEmptyFiltersReturnAtOnce) {
  static std::vector<int> got;
  static std::vector<Time> took;
  Robot r(noisy());
  boot_calibrated(r);
  r.machine().spawn([] {
    const struct {
      int16_t (*read)(uint8_t, uint8_t);
      uint8_t axis, size;
    } calls[] = {{&get_acc_filtered, 3, 10}, {&get_gyro_filtered, 200, 10}, {&get_acc_filtered, 1, 0}};
    for (const auto& c : calls) {
      const Time t0 = vm::cpu().now();
      got.push_back(c.read(c.axis, c.size));
      took.push_back(vm::cpu().now() - t0);
    }
  });
  r.run_for(kMillisecond);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(0, got[0]);
  EXPECT_EQ(0, got[1]);
  // A size of 0 takes no samples: the last mean (the calibration's) comes back.
  EXPECT_EQ(get_acc_offset(1), got[2]);
  for (Time t : took) EXPECT_LT(t, 10 * kMicrosecond);
  EXPECT_EQ(0, get_acc(3));
  EXPECT_EQ(0, get_gyro(3));
  EXPECT_EQ(0.0f, get_acceleration(3));
  EXPECT_EQ(0.0f, get_gyro_rate(3));
  EXPECT_EQ(0.0f, get_magnetic_field(3));
  EXPECT_EQ(0, get_acc_offset(3));
  EXPECT_EQ(0, get_gyro_offset(3));
}

TEST(ImuFilter, AFilteredReadOfTenTakesElevenReaderCyclesAndZeroesTheAxisOffset) {
  struct Publication {
    Time at;
    int16_t filtered;
  };
  static std::vector<Publication> pubs;
  static Time asked = 0, returned = 0;
  static int16_t result = 0;
  Robot r(noisy());
  boot_calibrated(r);
  ASSERT_NE(0, get_acc_offset(0));
  // Left side down: x now reads far from its calibrated mean.
  r.board().imu_physics().set_tilt(0, 20 * kDeg);
  r.run_for(20 * kMillisecond);
  r.machine().spawn(
      [] {
        messagebus_topic_t* topic = messagebus_find_topic(&bus, "/imu");
        imu_msg_t msg;
        for (;;) {
          messagebus_topic_wait(topic, &msg, sizeof msg);
          pubs.push_back({vm::cpu().now(), msg.acc_filtered[0]});
        }
      },
      NORMALPRIO + 1);
  r.run_for(kMillisecond + 500 * kMicrosecond);
  r.machine().spawn([] {
    asked = vm::cpu().now();
    result = get_acc_filtered(0, 10);
    returned = vm::cpu().now();
  });
  r.run_for(100 * kMillisecond);
  ASSERT_GT(returned, 0u);
  // 11 cycles of 4 ms, seen at the requester's third 20 ms poll.
  EXPECT_GE(returned - asked, 44 * kMillisecond);
  EXPECT_LT(returned - asked, 61 * kMillisecond);
  EXPECT_EQ(0, get_acc_offset(0));
  // sin 20° of one g (5604 counts), less the unit's own offset on x.
  const double bias = r.board().imu_physics().accel_bias()[0] * 16384 / kG;
  EXPECT_NEAR(5604 - bias, result, 80);
  // The cycle after the last sample publishes the mean: the 12th after the
  // request (one start cycle, ten samples).
  std::size_t n = 0;
  for (const Publication& p : pubs) {
    if (p.at <= asked) continue;
    ++n;
    if (p.filtered == result) break;
  }
  EXPECT_EQ(12u, n);
}

TEST(ImuMagnetometer, TheSetUpMakesItLiveAndTheFilteredFieldAppliesTheUnitsCorrections) {
  static int8_t status = 99;
  Robot r(exact());
  boot_calibrated(r);
  EXPECT_EQ(0.0f, get_magnetic_field(0));
  // Counts of 67 on each axis: 67 x 0.14993896 = 10.05 uT, the closest to 10.
  sim::Mpu9250& mpu = *r.board().mpu9250();
  const sim::Ak8963& ak = mpu.magnetometer();
  const double c = 67 * sim::Ak8963::kResolution16;
  mpu.set_provider({});
  // Package axes: x = AK y, y = AK x, z = -AK z.
  mpu.set_magnetic_field({c * ak.adjustment(1), c * ak.adjustment(0), -c * ak.adjustment(2)});
  r.machine().spawn([] { status = mpu9250_magnetometer_setup(); });
  r.run_for(300 * kMillisecond);
  EXPECT_EQ(0, status);
  float field[3], f[3];
  for (uint8_t i = 0; i < 3; ++i) field[i] = get_magnetic_field(i);
  for (float v : field) EXPECT_NEAR(67 * 0.14993896, v, 1e-4);
  get_mag_filtered(f);
  const float adj[3] = {1.148f, 1.097f, 1.445f}, off[3] = {37, -3.5f, 187}, scale[3] = {1.43f, 0.99f, 0.77f};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((field[i] * adj[i] - off[i]) * scale[i], f[i], 1e-4) << "axis " << i;
  // The worked example at (10, 10, 10), within what 0.05 uT more gives.
  EXPECT_NEAR((11.48 - 37) * 1.43, f[0], 0.1);
  EXPECT_NEAR((10.97 + 3.5) * 0.99, f[1], 0.1);
  EXPECT_NEAR((14.45 - 187) * 0.77, f[2], 0.1);
}

struct Bearing {
  double north_in_body_deg;
};
void PrintTo(const Bearing& b, std::ostream* os) { *os << b.north_in_body_deg; }

class ImuCompass : public ::testing::TestWithParam<Bearing> {};

// The compass mode's heading, from the world's field, points its LED north.
TEST_P(ImuCompass, TheCorrectedFieldGivesAHeadingThatPointsNorth) {
  const double a = GetParam().north_in_body_deg;
  Robot r(noisy());
  world::World& w = r.board().world();
  world::Pose p = w.pose();
  p.heading = w.arena().north - a * kDeg;
  w.place(p);
  boot_calibrated(r);
  r.machine().spawn([] { mpu9250_magnetometer_setup(); });
  r.run_for(300 * kMillisecond);
  float f[3];
  get_mag_filtered(f);
  const double heading = std::atan2(f[1], f[0]) * 180 / 3.1415927 + 180;
  // Clockwise round the ring from the front: the LED at -a.
  const double expected = std::fmod(360 - a, 360);
  double diff = std::fmod(heading - expected + 540, 360) - 180;
  EXPECT_NEAR(0, diff, 4) << "heading " << heading;
}

INSTANTIATE_TEST_SUITE_P(Bearings, ImuCompass,
                         ::testing::Values(Bearing{0}, Bearing{45}, Bearing{90}, Bearing{180}, Bearing{-90},
                                           Bearing{-135}));

TEST(ImuDetection, AChipWiredAt0x69IsFoundOnTheFirstRetryAndUsedFromThenOn) {
  Robot r(exact(sim::ImuChip::kMpu9250Ad0High));
  boot_calibrated(r);
  EXPECT_EQ(0, get_imu_model());
  EXPECT_EQ(0x69, mpu9250_get_address());
  std::vector<std::string> imu;
  for (const std::string& l : r.machine().trace_lines("i2c"))
    if (l.rfind("addr=0x68", 0) == 0 || l.rfind("addr=0x69", 0) == 0) imu.push_back(l);
  ASSERT_GE(imu.size(), 3u);
  EXPECT_EQ("addr=0x68 w=[75] r=1 nak", imu[0]);
  EXPECT_EQ("addr=0x69 w=[75] r=[71] ok", imu[1]);
  for (std::size_t i = 1; i < imu.size(); ++i) EXPECT_EQ(0u, imu[i].rfind("addr=0x69", 0)) << imu[i];
  EXPECT_EQ(-16384, get_acc_offset(2));
}

struct Absent {
  const char* name;
  sim::ImuChip chip;
  const char* fault;  // on the bus from power-on, or null
};
void PrintTo(const Absent& a, std::ostream* os) { *os << a.name; }

class ImuAbsent : public ::testing::TestWithParam<Absent> {};

TEST_P(ImuAbsent, StartReturnsMinusTwoTheFourRedLedsLightAndTheTopicStillComes) {
  static int8_t again = 99;
  static int publications = 0;
  sim::BoardOptions o = exact(GetParam().chip);
  if (GetParam().fault != nullptr) o.i2c_faults.push_back(*sim::parse_i2c_fault(GetParam().fault));
  Robot r(o);
  boot_calibrated(r);
  EXPECT_EQ(-1, get_imu_model());
  for (int pad : {5, 6, 10, 11}) EXPECT_FALSE(r.pin(vm::kPortD, pad)) << "PD" << pad << " lit (low)";
  EXPECT_FALSE(r.pin(vm::kPortB, 2));
  EXPECT_FALSE(r.pin(vm::kPortD, 14));
  r.machine().spawn([] {
    messagebus_topic_t* topic = messagebus_find_topic(&bus, "/imu");
    imu_msg_t msg;
    for (;;) {
      messagebus_topic_wait(topic, &msg, sizeof msg);
      ++publications;
    }
  });
  r.machine().spawn([] { again = imu_start(); });
  r.run_for(400 * kMillisecond);
  EXPECT_EQ(-2, again);
  EXPECT_NEAR(100, publications, 2);
  EXPECT_EQ(0, get_acc(2));
  EXPECT_EQ(0.0f, get_acceleration(2));
  EXPECT_EQ(0, get_acc_offset(2));
}

INSTANTIATE_TEST_SUITE_P(Chips, ImuAbsent,
                         ::testing::Values(Absent{"None", sim::ImuChip::kNone, nullptr},
                                           Absent{"Icm20948NotAnswering", sim::ImuChip::kIcm20948, "0x68:absent"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Load {
  const char* name;
  int transfers_held;  // another driver holds the bus for this many 21-byte reads
};
void PrintTo(const Load& l, std::ostream* os) { *os << l.name; }

class ImuPace : public ::testing::TestWithParam<Load> {};

TEST_P(ImuPace, TheTopicIsPublishedEvery4MsWhateverTheTransfersTake) {
  static std::vector<Time> pubs;
  static int held;
  held = GetParam().transfers_held;
  // The load is the test's alone: no distance sensor polling the bus.
  sim::BoardOptions o = noisy();
  o.tof = false;
  Robot r(o);
  boot_calibrated(r);
  if (held > 0) {
    r.machine().spawn([] {
      static uint8_t buf[21];
      static const uint8_t reg = 0;
      for (;;) {
        i2cAcquireBus(&I2CD1);
        for (int i = 0; i < held; ++i) i2cMasterTransmitTimeout(&I2CD1, 0x60, &reg, 1, buf, sizeof buf, 10);
        i2cReleaseBus(&I2CD1);
        chThdSleep(1);
      }
    });
  }
  r.machine().spawn(
      [] {
        messagebus_topic_t* topic = messagebus_find_topic(&bus, "/imu");
        imu_msg_t msg;
        for (;;) {
          messagebus_topic_wait(topic, &msg, sizeof msg);
          pubs.push_back(vm::cpu().now());
        }
      },
      NORMALPRIO + 1);
  r.run_for(kSecond);
  ASSERT_GE(pubs.size(), 249u);
  ASSERT_LE(pubs.size(), 251u);
  // Publication k comes some time into the k-th 4 ms window: the delays
  // against a fixed 4 ms grid stay within one window, with no drift.
  Time latest = 0, earliest = ~Time{0};
  for (std::size_t k = 0; k < pubs.size(); ++k) {
    const Time offset = pubs[k] - 4 * kMillisecond * k;
    latest = std::max(latest, offset);
    earliest = std::min(earliest, offset);
  }
  EXPECT_LT(latest - earliest, 4 * kMillisecond);
  // The load really stretched some cycles' transfers.
  if (held > 0) {
    EXPECT_GT(latest - earliest, 800 * kMicrosecond);
  }
}

INSTANTIATE_TEST_SUITE_P(Loads, ImuPace,
                         ::testing::Values(Load{"IdleBus", 0}, Load{"OneTransferHeld", 1},
                                           Load{"TwoTransfersHeld", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
