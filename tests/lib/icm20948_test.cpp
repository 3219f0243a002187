// Our ICM-20948 motion driver against the chip model, on a serial interface
// of the test's own: the bring-up, each sensor's events and rate, mounting
// matrices, the interface's transfer limits, the image's read-back, FIFO
// overflow and garbage, a missing magnetometer, and refused arguments.
#include "icm20948/icm20948.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <vector>

#include "ch.h"
#include "devices/i2c_bus_model.h"
#include "devices/icm20948.h"
#include "harness/machine.h"
#include "icm20948/dmp3_image.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Machine;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kG = sim::Icm20948::kStandardGravity;

// One event as record() stores it. The raw sensors' int32 counts and the others' floats both fit a
// double exactly, so tests can compare raw counts with EXPECT_EQ.
struct Event {
  int sensor;
  std::array<double, 4> v;
  int accuracy;  // -1 when the event has none
};

// The chip on a bus of its own, and what the driver did with it.
struct Bench {
  sim::Icm20948 chip{sim::Icm20948::Options{.seed = 3, .noise_scale = 0.0}};
  // Holds a pointer to chip, so it has to be declared after it: members are built in declaration
  // order and destroyed in reverse.
  sim::I2cBusModel bus{{sim::Icm20948::kAddress, &chip}};
  // Longest payload the driver asked for in each direction. The register byte that goes ahead of
  // the data isn't counted.
  uint32_t largest_read = 0, largest_write = 0;
  std::vector<Event> events;
};
// The serial callbacks and record() ignore their context pointer and find the test's state here.
// Each test points it at its own local Bench before run(); after the test it refers to an object
// that is gone.
Bench* bench = nullptr;

// Writes the register number and reads len bytes back in one bus transfer. Any bus status other
// than kOk becomes -1 for the driver.
int serif_read(void*, uint8_t reg, uint8_t* buf, uint32_t len) {
  bench->largest_read = std::max(bench->largest_read, len);
  return bench->bus.transfer(sim::Icm20948::kAddress, std::span(&reg, 1), std::span(buf, len)).status ==
                 vm::I2cStatus::kOk
             ? 0
             : -1;
}

int serif_write(void*, uint8_t reg, const uint8_t* buf, uint32_t len) {
  bench->largest_write = std::max(bench->largest_write, len);
  // The register number and the data must go out in one write, so they are joined in one buffer,
  // which is len + 1 bytes long on the bus.
  std::vector<uint8_t> tx{reg};
  tx.insert(tx.end(), buf, buf + len);
  return bench->bus.transfer(sim::Icm20948::kAddress, tx, {}).status == vm::I2cStatus::kOk ? 0 : -1;
}

// Event callback handed to the driver's poll. The sensor id decides how the untyped data is read:
// int32 for the two raw sensors, float for the others. A null arg is stored as accuracy -1.
void record(void*, uint8_t sensor, uint64_t, const void* data, const void* arg) {
  Event e{sensor, {}, arg ? *static_cast<const uint8_t*>(arg) : -1};
  const bool raw = sensor == INV_ICM20948_SENSOR_RAW_ACCELEROMETER || sensor == INV_ICM20948_SENSOR_RAW_GYROSCOPE;
  // Only the rotation vector has a fourth value; for the others v[3] stays 0.
  const int n = sensor == INV_ICM20948_SENSOR_ROTATION_VECTOR ? 4 : 3;
  for (int i = 0; i < n; ++i)
    e.v[static_cast<size_t>(i)] = raw ? static_cast<const int32_t*>(data)[i] : static_cast<const float*>(data)[i];
  bench->events.push_back(e);
}

// Shared by all the tests, as the bodies given to run() capture nothing. make_device() clears what
// the test before left in it.
inv_icm20948_t dev;

void make_device(uint32_t limit = 48) {
  std::memset(&dev, 0, sizeof dev);
  dev.serif = {nullptr, serif_read, serif_write, limit, limit, 0};
}

// The bring-up the firmware's glue does, with identity matrices; the first
// failing step's result, or 0.
int bring_up(uint32_t limit = 48) {
  make_device(limit);
  int rc = inv_icm20948_register_aux_compass(&dev, INV_ICM20948_COMPASS_ID_AK09916, 0x0C);
  if (rc == 0) rc = inv_icm20948_soft_reset(&dev);
  inv_icm20948_init_matrix(&dev);
  if (rc == 0) rc = inv_icm20948_initialize(&dev, dmp3_image.data(), dmp3_image.size());
  // The result is not taken into rc, so a magnetometer that doesn't answer doesn't stop the steps
  // that follow.
  if (rc == 0) inv_icm20948_initialize_auxiliary(&dev);
  // These full scales fix the raw counts the tests expect: 2 g and 250 degrees a second over 32768
  // counts.
  const int32_t g = 2, dps = 250;
  if (rc == 0) rc = inv_icm20948_set_fsr(&dev, INV_ICM20948_SENSOR_ACCELEROMETER, &g);
  if (rc == 0) rc = inv_icm20948_set_fsr(&dev, INV_ICM20948_SENSOR_GYROSCOPE, &dps);
  if (rc == 0) rc = inv_icm20948_init_structure(&dev);
  if (rc == 0) rc = inv_icm20948_load(&dev);
  return rc;
}

constexpr inv_icm20948_sensor kOffered[] = {
    INV_ICM20948_SENSOR_ACCELEROMETER, INV_ICM20948_SENSOR_RAW_ACCELEROMETER, INV_ICM20948_SENSOR_GYROSCOPE,
    INV_ICM20948_SENSOR_RAW_GYROSCOPE, INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD,  INV_ICM20948_SENSOR_ROTATION_VECTOR,
};

// Gives every sensor the same period, so that those sharing an output don't pull each other to a
// faster rate.
void enable_all(uint32_t period_ms) {
  for (inv_icm20948_sensor s : kOffered) {
    inv_icm20948_set_sensor_period(&dev, s, period_ms);
    inv_icm20948_enable_sensor(&dev, s, 1);
  }
}

// Polls every 4 ms, as the IMU service does, for `ms`.
void poll_for(int ms) {
  for (int t = 0; t < ms; t += 4) {
    inv_icm20948_poll_sensor(&dev, nullptr, record);
    chThdSleepMilliseconds(4);
  }
}

// A sensor without events has no key, so the map's size is the number of different sensors that
// reported.
std::map<int, int> counts() {
  std::map<int, int> n;
  for (const Event& e : bench->events) ++n[e.sensor];
  return n;
}

// Newest event of a sensor, or a static one with sensor -1 and zero values if there was none. The
// reference points into bench->events and is good only until that vector grows or is cleared.
const Event& last(int sensor) {
  for (auto it = bench->events.rbegin(); it != bench->events.rend(); ++it)
    if (it->sensor == sensor) return *it;
  static const Event none{-1, {}, -1};
  return none;
}

// Runs `body` in the kernel's main thread and lets virtual time pass.
void run(std::function<void()> body, harness::Time how_long = 5 * kSecond) {
  // The function given to the kernel captures nothing, so the body is kept in a static where it
  // can be reached.
  static std::function<void()> b;
  b = std::move(body);
  Machine m = Machine::kernel([] { b(); });
  m.run_for(how_long);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
}

TEST(Icm20948Driver, BringsTheChipUpAndReportsEachEnabledSensor) {
  Bench b;
  bench = &b;
  b.chip.set_provider({});
  b.chip.set_acceleration({0, 0, kG});
  b.chip.set_angular_rate({0, 0, 10 * kPi / 180});
  b.chip.set_magnetic_field({20, -10, 40});
  // Scalar first, with half angles: a turn of 0.5 rad about z.
  b.chip.set_orientation({std::cos(0.25), 0, 0, std::sin(0.25)});
  static int rc = 1;
  run([] {
    rc = bring_up();
    enable_all(20);
    // Long enough at rest for the DMP to calibrate; then a second counted.
    poll_for(3000);
    // Drops the events of the calibration time, so the counts below are for one second.
    bench->events.clear();
    poll_for(1000);
  }, 8 * kSecond);
  ASSERT_EQ(0, rc);
  EXPECT_TRUE(b.chip.dmp_running());
  // 20 ms is four of the DMP's cycles at 225 Hz: 56.25 events a second.
  for (inv_icm20948_sensor s : kOffered) EXPECT_NEAR(56, counts()[s], 2) << s;
  // No sensor other than the enabled ones may have reported.
  EXPECT_EQ(std::size(kOffered), counts().size());
  EXPECT_NEAR(1.0, last(INV_ICM20948_SENSOR_ACCELEROMETER).v[2], 1e-4);
  // 1 g of a 2 g full scale: 32768 / 2 = 16384.
  EXPECT_EQ(16384, last(INV_ICM20948_SENSOR_RAW_ACCELEROMETER).v[2]);
  // 10 of 250 degrees a second: 32768 * 10 / 250 = 1310.72, cut to 1310. Unlike the calibrated
  // output below, the raw one keeps the steady rate.
  EXPECT_EQ(1310, last(INV_ICM20948_SENSOR_RAW_GYROSCOPE).v[2]);
  // The DMP takes the steady rate at rest for the gyroscope's offset.
  EXPECT_NEAR(0.0, last(INV_ICM20948_SENSOR_GYROSCOPE).v[2], 0.5);
  EXPECT_EQ(3, last(INV_ICM20948_SENSOR_GYROSCOPE).accuracy);
  const Event& field = last(INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((std::array{20.0, -10.0, 40.0})[i], field.v[i], 0.08) << i;
  const Event& q = last(INV_ICM20948_SENSOR_ROTATION_VECTOR);
  EXPECT_NEAR(std::cos(0.25), q.v[0], 1e-6);
  EXPECT_NEAR(std::sin(0.25), q.v[3], 1e-6);
  EXPECT_EQ(0, q.accuracy);  // the compass has seen one heading only
  EXPECT_EQ(3, inv_icm20948_get_accel_accuracy(&dev));
  EXPECT_EQ(3, inv_icm20948_get_gyro_accuracy(&dev));
  EXPECT_EQ(0, inv_icm20948_get_mag_accuracy(&dev));
}

TEST(Icm20948Driver, EachSensorAtItsOwnPeriodAndOnlyWhileEnabled) {
  Bench b;
  bench = &b;
  static std::map<int, int> first, second;
  run([] {
    bring_up();
    inv_icm20948_set_sensor_period(&dev, INV_ICM20948_SENSOR_ACCELEROMETER, 20);
    inv_icm20948_set_sensor_period(&dev, INV_ICM20948_SENSOR_RAW_ACCELEROMETER, 100);
    inv_icm20948_set_sensor_period(&dev, INV_ICM20948_SENSOR_GYROSCOPE, 100);
    for (auto s : {INV_ICM20948_SENSOR_ACCELEROMETER, INV_ICM20948_SENSOR_RAW_ACCELEROMETER,
                   INV_ICM20948_SENSOR_GYROSCOPE})
      inv_icm20948_enable_sensor(&dev, s, 1);
    poll_for(1000);
    first = counts();
    bench->events.clear();
    // Takes away the faster of the two users of the accelerometer's output; the raw sensor should
    // then fall back to its own 100 ms.
    inv_icm20948_enable_sensor(&dev, INV_ICM20948_SENSOR_ACCELEROMETER, 0);
    poll_for(1000);
    second = counts();
  });
  // Sensors sharing the accelerometer's output follow the faster; the
  // gyroscope's 100 ms is 22 cycles.
  EXPECT_NEAR(56, first[INV_ICM20948_SENSOR_ACCELEROMETER], 2);
  EXPECT_NEAR(56, first[INV_ICM20948_SENSOR_RAW_ACCELEROMETER], 2);
  EXPECT_NEAR(225.0 / 22, first[INV_ICM20948_SENSOR_GYROSCOPE], 1);
  // count() looks the key up without adding it, so 0 means that not one event came.
  EXPECT_EQ(0, second.count(INV_ICM20948_SENSOR_ACCELEROMETER));
  // 100 ms is 22.5 cycles, cut to 22, which gives about 10.2 events a second instead of the 56 of
  // the first phase.
  EXPECT_NEAR(225.0 / 22, second[INV_ICM20948_SENSOR_RAW_ACCELEROMETER], 1);
}

TEST(Icm20948Driver, MountingMatricesTurnEveryOutput) {
  Bench b;
  bench = &b;
  b.chip.set_provider({});
  b.chip.set_acceleration({kG, 0, 0});
  b.chip.set_magnetic_field({30, 0, 0});
  const double a = 0.4;
  b.chip.set_orientation({std::cos(a / 2), 0, 0, std::sin(a / 2)});
  static int reflection = 0, rotation = 0;
  run([] {
    // Has to come before the matrices are set, as it puts identity matrices in place.
    bring_up();
    // The mounted frame is the chip's turned a quarter turn about z.
    const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (inv_icm20948_sensor s : kOffered)
      if (const int r = inv_icm20948_set_matrix(&dev, quarter, s)) rotation = r;
    // Its determinant is -1, a reflection, which no quaternion can express. The rotation vector
    // checked below must still follow the quarter turn set before this refusal.
    const float mirror[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    reflection = inv_icm20948_set_matrix(&dev, mirror, INV_ICM20948_SENSOR_ROTATION_VECTOR);
    enable_all(20);
    poll_for(200);
  });
  EXPECT_EQ(0, rotation);
  EXPECT_EQ(INV_ERROR_BAD_ARG, reflection);
  EXPECT_NEAR(0, last(INV_ICM20948_SENSOR_ACCELEROMETER).v[0], 1e-4);
  // The matrix is row by row: its second row (1, 0, 0) moves the chip's x to the mounted y, so 1 g
  // on x comes out in v[1].
  EXPECT_NEAR(1, last(INV_ICM20948_SENSOR_ACCELEROMETER).v[1], 1e-4);
  EXPECT_EQ(16384, last(INV_ICM20948_SENSOR_RAW_ACCELEROMETER).v[1]);
  EXPECT_NEAR(30, last(INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD).v[1], 0.1);
  // Mounted axes into east-north-up: the chip's turn, less the mounting's.
  const Event& q = last(INV_ICM20948_SENSOR_ROTATION_VECTOR);
  // The angle is 0.4 - 1.5708 = -1.1708 rad, so the scalar part is cos(-0.5854), about 0.834, and
  // the z part about -0.553.
  EXPECT_NEAR(std::cos((a - kPi / 2) / 2), q.v[0], 1e-5);
  EXPECT_NEAR(std::sin((a - kPi / 2) / 2), q.v[3], 1e-5);
}

// The parameter is the longest transfer, in bytes, that the serial interface claims to allow for
// reads and for writes.
class Icm20948Limits : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Icm20948Limits, TransfersStayWithinTheInterfacesLimitsAndTheImageStillLoads) {
  Bench b;
  bench = &b;
  static int rc = 1;
  static uint32_t limit;
  limit = GetParam();
  run([] {
    rc = bring_up(limit);
    enable_all(5);
    poll_for(200);
  }, 30 * kSecond);
  ASSERT_EQ(0, rc);
  EXPECT_TRUE(b.chip.dmp_running());
  EXPECT_LE(b.largest_read, limit);
  EXPECT_LE(b.largest_write, limit);
  // 5 ms is one whole cycle, so events come at the full 225 Hz: 45 in 200 ms.
  EXPECT_NEAR(0.2 * 225, counts()[INV_ICM20948_SENSOR_ROTATION_VECTOR], 2);
}

// 48 is also make_device()'s default; 7 is the case that splits transfers most.
INSTANTIATE_TEST_SUITE_P(Sizes, Icm20948Limits, ::testing::Values(7u, 48u, 127u, 16384u));

TEST(Icm20948Driver, AnImageThatDoesNotReadBackIsNotStarted) {
  Bench b;
  bench = &b;
  // Sticks bit 6 of the image's byte 9000 at the opposite of its value in the image, so the
  // read-back differs whatever that byte holds. The image's first byte lies at 0x0090 in the
  // chip's memory.
  b.chip.stick_memory_bit(0x0090 + 9000, 6, !((dmp3_image[9000] >> 6) & 1));
  static int rc = 0, polled = 0;
  run([] {
    rc = bring_up();
    // After a failed load, polling must give the same error as on a device with nothing loaded.
    polled = inv_icm20948_poll_sensor(&dev, nullptr, record);
  });
  EXPECT_LT(rc, 0);
  EXPECT_EQ(INV_ERROR, polled);
  EXPECT_FALSE(b.chip.dmp_running());
}

TEST(Icm20948Driver, AFullFifoOrBytesThatAreNoPacketAreDroppedAndReadingGoesOn) {
  Bench b;
  bench = &b;
  static std::vector<size_t> seen;
  run([] {
    bring_up();
    // 5 ms is one cycle, so there is a packet in each cycle.
    inv_icm20948_set_sensor_period(&dev, INV_ICM20948_SENSOR_RAW_GYROSCOPE, 5);
    inv_icm20948_enable_sensor(&dev, INV_ICM20948_SENSOR_RAW_GYROSCOPE, 1);
    // Unread for two seconds: 225 packets of 17 bytes a second overflow it.
    chThdSleepMilliseconds(2000);
    // Finds the FIFO overflowed and must report none of its contents, not even packets that are
    // whole.
    inv_icm20948_poll_sensor(&dev, nullptr, record);
    seen.push_back(bench->events.size());
    poll_for(100);
    seen.push_back(bench->events.size());
    // A stray byte in front of the packets (the driver is in bank 0).
    const uint8_t reset = 0x1F, run = 0x00, junk = 0x01;
    // Goes past the driver straight to the bus, so the driver's own state knows nothing of the
    // change.
    serif_write(nullptr, 0x68, &reset, 1);
    serif_write(nullptr, 0x68, &run, 1);
    serif_write(nullptr, 0x72, &junk, 1);
    inv_icm20948_poll_sensor(&dev, nullptr, record);
    seen.push_back(bench->events.size());
    poll_for(100);
    seen.push_back(bench->events.size());
  });
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ(0u, seen[0]);
  // 100 ms at 225 Hz is 22.5 packets.
  EXPECT_NEAR(22.5, static_cast<double>(seen[1] - seen[0]), 2);
  // The packet after the stray byte is lost with it, then all is well.
  EXPECT_EQ(seen[1], seen[2]);
  // One packet fewer than in the first 100 ms.
  EXPECT_NEAR(21.5, static_cast<double>(seen[3] - seen[2]), 2);
}

TEST(Icm20948Driver, WithoutTheMagnetometerTheRotationVectorStillComes) {
  Bench b;
  bench = &b;
  // Lasts to the end of the test, so the magnetometer is missing during the bring-up and the
  // polling alike. Declared after the Bench, it is removed while the chip still exists.
  sim::ScopedI2cFault gone(b.chip.aux_bus(), sim::Ak09916::kAddress, sim::I2cFault::absent());
  static int aux = 0;
  run([] {
    bring_up();
    // Called a second time because bring_up() doesn't pass this step's result on.
    aux = inv_icm20948_initialize_auxiliary(&dev);
    enable_all(20);
    poll_for(500);
  });
  EXPECT_EQ(-1, aux);
  // Half a second at 56.25 events a second.
  EXPECT_NEAR(28, counts()[INV_ICM20948_SENSOR_ROTATION_VECTOR], 2);
  // The field stays at zero: nothing reaches the chip's copy of it.
  EXPECT_NEAR(28, counts()[INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD], 2);
  for (const Event& e : bench->events)
    if (e.sensor == INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD) {
      EXPECT_EQ((std::array<double, 4>{}), e.v);
    }
  EXPECT_EQ(0, inv_icm20948_get_mag_accuracy(&dev));
}

TEST(Icm20948Driver, ArgumentsItDoesNotTakeAreRefused) {
  Bench b;
  bench = &b;
  static std::vector<int> got;
  run([] {
    make_device();
    got.push_back(inv_icm20948_poll_sensor(&dev, nullptr, record));  // nothing loaded
    got.push_back(inv_icm20948_register_aux_compass(&dev, INV_ICM20948_COMPASS_ID_NONE, 0x0C));
    // One byte short: the size itself is checked.
    got.push_back(inv_icm20948_initialize(&dev, dmp3_image.data(), dmp3_image.size() - 1));
    bring_up();
    // The accelerometer's full scales are 2, 4, 8 and 16 g, so 3 is none of them.
    const int32_t three_g = 3, field = 50;
    got.push_back(inv_icm20948_set_fsr(&dev, INV_ICM20948_SENSOR_ACCELEROMETER, &three_g));
    got.push_back(inv_icm20948_set_fsr(&dev, INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD, &field));
    got.push_back(inv_icm20948_enable_sensor(&dev, INV_ICM20948_SENSOR_GRAVITY, 1));
    // The same sensor that may not be switched on may be switched off, with 0 as the result.
    got.push_back(inv_icm20948_enable_sensor(&dev, INV_ICM20948_SENSOR_GRAVITY, 0));
    got.push_back(inv_icm20948_enable_sensor(&dev, INV_ICM20948_SENSOR_MAX, 1));
    got.push_back(inv_icm20948_set_sensor_period(&dev, INV_ICM20948_SENSOR_MAX, 20));
  });
  // In the order of the calls above. Comparing the whole vector also fails if the body stopped
  // partway.
  EXPECT_EQ((std::vector<int>{INV_ERROR, INV_ERROR_BAD_ARG, INV_ERROR_BAD_ARG, INV_ERROR_BAD_ARG, INV_ERROR_BAD_ARG,
                              INV_ERROR_BAD_ARG, 0, INV_ERROR_BAD_ARG, INV_ERROR_BAD_ARG}),
            got);
}

}  // namespace
