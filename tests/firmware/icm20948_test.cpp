// The ICM-20948 on the booted robot through our motion driver: start-up
// through the calibrations, the IMU record's pace, angles from the rotation
// vector, the raw accelerometer's sign, reads that bring nothing new, the
// heading of a robot turning on the spot, the accuracies, and the set-up's
// failures.
#include "sensors/icm20948/SensorICM20948.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "firmware/sense_move_util.h"
#include "harness/robot.h"
#include "icm20948/dmp3_image.h"
#include "messagebus/messagebus.h"
#include "motors.h"
#include "sensors/imu.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;
using sense_move::Guest;

extern messagebus_t bus;

namespace {

constexpr double kG = 9.80665;
constexpr double kDeg = std::numbers::pi / 180;

sim::BoardOptions icm(double noise = 0) {
  sim::BoardOptions o;
  o.imu = sim::ImuChip::kIcm20948;
  o.imu_noise = noise;
  // Position 1 (the shell) leaves the sensors to their services; the
  // remote-control positions recalibrate the accelerometer as their loop
  // starts.
  o.selector = 1;
  return o;
}

bool boot_calibrated(Robot& r, Time limit = 10 * kSecond) {
  return r.run_until([&] { return !r.machine().trace_lines("selector").empty(); }, limit);
}

struct Record {
  Time at;
  imu_msg_t msg;
};
std::vector<Record>& records() {
  static std::vector<Record> r;
  return r;
}
// Every "/imu" record, taken above the reader's priority.
void subscribe(Robot& r) {
  r.machine().spawn(
      [] {
        messagebus_topic_t* t = messagebus_find_topic_blocking(&bus, "/imu");
        static imu_msg_t m;
        for (;;) {
          messagebus_topic_wait(t, &m, sizeof m);
          records().push_back({vm::cpu().now(), m});
        }
      },
      NORMALPRIO + 3);
}

// Degrees from a to b, folded into -180..180.
double angle_diff(double a, double b) { return std::remainder(b - a, 360.0); }

struct Chip {
  const char* name;
  sim::ImuChip chip;
  int8_t model;
  double gravity_z;  // m/s², at rest
};

class ImuChips : public ::testing::TestWithParam<Chip> {};

TEST_P(ImuChips, BootThroughTheCalibrationsAndPublishEvery4Ms) {
  sim::BoardOptions o;
  o.imu = GetParam().chip;
  Robot r(o);
  subscribe(r);
  ASSERT_TRUE(boot_calibrated(r));
  EXPECT_EQ(GetParam().model, get_imu_model());
  // The start-up calibrations found the unit at rest.
  EXPECT_NEAR(-16384, get_acc_offset(2), 400);
  const size_t n0 = records().size();
  r.run_for(kSecond);
  const auto& rec = records();
  EXPECT_NEAR(250.0, static_cast<double>(rec.size() - n0), 1.0);
  // On a 4 ms grid, within one window and without drift: each publication
  // follows its cycle's transfers, which take longer when the ICM-20948's
  // FIFO has a packet, or when the distance sensor holds the bus.
  Time base = rec[n0].at;
  for (size_t k = n0; k < rec.size(); ++k) base = std::min(base, rec[k].at - (k - n0) * 4 * kMillisecond);
  for (size_t k = n0; k < rec.size(); ++k) {
    const Time lag = rec[k].at - (k - n0) * 4 * kMillisecond - base;
    EXPECT_LT(lag, 4 * kMillisecond) << k;
  }
  // The MPU-9250's path takes one g off z after the offsets; the motion
  // driver delivers the specific force as it is.
  EXPECT_NEAR(GetParam().gravity_z, get_acceleration(2), 0.5);
  EXPECT_FALSE(r.machine().halted());
}

INSTANTIATE_TEST_SUITE_P(Chips, ImuChips,
                         ::testing::Values(Chip{"Mpu9250", sim::ImuChip::kMpu9250, 0, -kG},
                                           Chip{"Icm20948", sim::ImuChip::kIcm20948, 1, kG}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Icm20948SetUp, SaysWhatItFindsOnTheUsbConsole) {
  Robot r(icm());
  ASSERT_TRUE(boot_calibrated(r));
  const std::string& out = r.board().usb_host().received();
  EXPECT_NE(std::string::npos, out.find("ICM-20948 id = 0xEA\nInitializing ICM-20948...\n")) << "[" << out << "]";
  EXPECT_EQ(std::string::npos, out.find("Compass not detected")) << out;
  // The detection asked for the MPU-9250's identity first.
  EXPECT_EQ(1u, r.board().icm20948()->log().count(sim::DeviceLog::Kind::kGuestError));
  EXPECT_EQ(0u, r.board().icm20948()->log().count(sim::DeviceLog::Kind::kUnimplemented));
  EXPECT_TRUE(r.board().icm20948()->dmp_running());
}

struct Attitude {
  const char* name;
  double from_north_deg;  // the robot's heading, counter-clockwise from north
  double nose_down_deg, left_down_deg;
  int pitch, roll, yaw;
};

class Icm20948Angles : public ::testing::TestWithParam<Attitude> {};

// Facing south the package's axes are east-north-up: the identity
// quaternion; facing north, a half turn about z: (0, 0, 0, 1).
TEST_P(Icm20948Angles, FromTheRotationVectorWithPitchAndRollSwappedIntoTheRecord) {
  const Attitude& a = GetParam();
  Robot r(icm());
  world::World& w = r.board().world();
  world::Pose p = w.pose();
  p.heading = w.arena().north + a.from_north_deg * kDeg;
  w.place(p);
  r.board().imu_physics().set_tilt(a.nose_down_deg * kDeg, a.left_down_deg * kDeg);
  ASSERT_TRUE(boot_calibrated(r));
  r.run_for(100 * kMillisecond);
  if (a.nose_down_deg == 0 && a.left_down_deg == 0) {
    EXPECT_EQ(a.pitch, get_pitch());
    EXPECT_EQ(a.roll, get_roll());
    EXPECT_EQ(a.yaw, get_yaw());
  } else {
    EXPECT_NEAR(a.pitch, get_pitch(), 1);
    EXPECT_NEAR(a.roll, get_roll(), 1);
    EXPECT_NEAR(a.yaw, get_yaw(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Attitudes, Icm20948Angles,
                         ::testing::Values(Attitude{"Identity", 180, 0, 0, 0, 0, 180},
                                           Attitude{"HalfTurnAboutZ", 0, 0, 0, 0, 0, 360},
                                           Attitude{"West", 90, 0, 0, 0, 0, 90},
                                           Attitude{"East", -90, 0, 0, 0, 0, 270},
                                           Attitude{"NoseDown", 180, 30, 0, 30, 0, 180},
                                           Attitude{"LeftSideDown", 180, 0, 20, 0, 20, 180},
                                           Attitude{"NoseUpFacingWest", 90, -15, 0, -15, 0, 90}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Icm20948Read, TheRawAccelerometerChangesSignAndOneGIsStandardGravity) {
  Robot r(icm());
  ASSERT_TRUE(boot_calibrated(r));
  sim::Icm20948& chip = *r.board().icm20948();
  chip.set_provider({});
  // 1000 counts on x at ±2 g, one g on z.
  chip.set_acceleration({1000.0 / 16384 * kG, 0, kG});
  r.run_for(100 * kMillisecond);
  EXPECT_EQ(-1000, get_acc(0));
  EXPECT_EQ(0, get_acc(1));
  EXPECT_EQ(-16384, get_acc(2));
  EXPECT_FLOAT_EQ(static_cast<float>(1000.0 / 16384 * kG), get_acceleration(0));
  EXPECT_FLOAT_EQ(9.80665f, get_acceleration(2));
  EXPECT_EQ(0.0f, get_temperature());
  // Beyond full scale the chip gives -32768, which has no 16-bit opposite.
  chip.set_acceleration({-3 * kG, 0, kG});
  r.run_for(100 * kMillisecond);
  EXPECT_EQ(32767, get_acc(0));
}

TEST(Icm20948Read, AReadWithoutNewEventsLeavesEveryOutputAsItWas) {
  Robot r(icm(1.0));
  subscribe(r);
  ASSERT_TRUE(boot_calibrated(r));
  const size_t n0 = records().size();
  r.run_for(kSecond);
  const auto& rec = records();
  int fresh = 0, repeated = 0;
  for (size_t k = n0 + 1; k < rec.size(); ++k) {
    const imu_msg_t& prev = rec[k - 1].msg;
    const imu_msg_t& m = rec[k].msg;
    EXPECT_EQ(0, m.status);
    EXPECT_EQ(0.0f, m.temperature);
    if (std::memcmp(&prev, &m, sizeof m) == 0) {
      ++repeated;
      continue;
    }
    // New data comes with new noise in the accelerometer and the gyroscope
    // (the magnetometer's coarse counts may repeat).
    ++fresh;
    EXPECT_TRUE(std::memcmp(prev.acc_raw, m.acc_raw, sizeof m.acc_raw) != 0) << k;
    EXPECT_TRUE(std::memcmp(prev.gyro_raw, m.gyro_raw, sizeof m.gyro_raw) != 0) << k;
  }
  // The DMP sends at 56.25 Hz (20 ms rounded down to four of its cycles).
  EXPECT_NEAR(56.0, fresh, 2.0);
  EXPECT_NEAR(250.0 - 56.0, repeated, 3.0);
}

TEST(Icm20948Heading, FollowsTheRobotTurningOnTheSpotAndTheCompassCalibrates) {
  Robot r(icm(1.0));
  Guest guest(r);
  ASSERT_TRUE(boot_calibrated(r));
  r.run_for(3 * kSecond);
  // At rest the gyroscope and the accelerometer calibrate; the compass needs
  // to see other headings.
  EXPECT_EQ(3, get_acc_accuracy());
  EXPECT_EQ(3, get_gyro_accuracy());
  EXPECT_EQ(0, get_mag_accuracy());

  const world::World& w = r.board().world();
  auto expected_yaw = [&w] { return std::fmod((w.pose().heading - w.arena().north) / kDeg + 720.0, 360.0); };
  EXPECT_NEAR(0, angle_diff(expected_yaw(), get_yaw()), 1.5);
  // About 56°/s counter-clockwise, for a turn and a half.
  guest.run([] {
    left_motor_set_speed(-200);
    right_motor_set_speed(200);
  });
  std::vector<double> mag_accuracy;
  double turned = 0, last = w.pose().heading;
  while (turned < 3 * std::numbers::pi) {
    r.run_for(50 * kMillisecond);
    turned += std::abs(std::remainder(w.pose().heading - last, 2 * std::numbers::pi));
    last = w.pose().heading;
    // What the DMP last sent is at most one output period old.
    EXPECT_NEAR(0, angle_diff(expected_yaw(), get_yaw()), 2.5) << "turned " << turned / kDeg;
    mag_accuracy.push_back(get_mag_accuracy());
  }
  EXPECT_EQ(3, get_mag_accuracy());
  // It rose step by step as the headings came round.
  for (size_t k = 1; k < mag_accuracy.size(); ++k) EXPECT_GE(mag_accuracy[k], mag_accuracy[k - 1]);
  EXPECT_GT(std::count(mag_accuracy.begin(), mag_accuracy.end(), 1.0), 0);
  // Turning, the yaw rate shows (gyroscope x of the package is the robot's
  // left: the turn is about z).
  EXPECT_NEAR(0.97, get_gyro_rate(2), 0.05);
}

TEST(Icm20948SetUp, WithoutTheCompassTheFieldStaysZeroAndTheRestWorks) {
  Robot r(icm());
  sim::ScopedI2cFault gone(r.board().icm20948()->aux_bus(), sim::Ak09916::kAddress, sim::I2cFault::absent());
  ASSERT_TRUE(boot_calibrated(r));
  r.run_for(200 * kMillisecond);
  EXPECT_NE(std::string::npos, r.board().usb_host().received().find("Compass not detected...\n"));
  EXPECT_EQ(1, get_imu_model());
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(0.0f, get_magnetic_field(i));
  EXPECT_NEAR(kG, get_acceleration(2), 0.01);
  EXPECT_EQ(180 + 90, get_yaw());  // the start faces +x, east
}

TEST(Icm20948SetUp, AnImageThatDoesNotReadBackStopsStartUpWithItsMessage) {
  Robot r(icm());
  // One bit of the DMP's memory that cannot hold what the image has there.
  constexpr std::size_t k = 0x200;
  const bool bit = (dmp3_image[k] >> 3) & 1;
  r.board().icm20948()->stick_memory_bit(static_cast<uint16_t>(0x0090 + k), 3, !bit);
  r.run_for(6 * kSecond);
  EXPECT_NE(std::string::npos,
            r.board().usb_host().received().find("ICM20948 ERROR! (Error sensor_setup/DMP loading.)\n"));
  EXPECT_FALSE(r.board().icm20948()->dmp_running());
  // main stopped in imu_start: no mode thread, no IMU reader; the services
  // started before it run on.
  for (const std::string& l : r.machine().trace_lines("thread")) {
    EXPECT_EQ(std::string::npos, l.find("selector_thd"));
    EXPECT_EQ(std::string::npos, l.find("imu_reader_thd"));
  }
  EXPECT_FALSE(r.machine().halted());
  EXPECT_GT(r.machine().timed_lines("pin", "PB12 1").back().us, 5900000u);
}

TEST(Icm20948SetUp, ASecondInitialisationStopsTheSystem) {
  Robot r(icm());
  ASSERT_TRUE(boot_calibrated(r));
  r.machine().spawn([] { SensorICM20948_init(SensorICM20948Settings{}); });
  r.run_for(10 * kMillisecond);
  ASSERT_TRUE(r.machine().halted());
  EXPECT_EQ("icm20948_instance == 0", r.machine().halt_reason());
}

}  // namespace
