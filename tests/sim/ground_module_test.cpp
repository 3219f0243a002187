// The ground-sensor module: block layout, conversion of floor and light into
// counts, measurement cadence, and absence.
#include "devices/ground_module.h"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::be16;
using bus_test::ManualClock;
using bus_test::read_regs;

constexpr std::uint8_t kAddr = GroundModule::kAddress;
// The last slot is the ambient word at bytes 19 and 20, which makes the block 21 bytes long.
constexpr std::size_t kBlock = 21;

// The order of the members matters: the module takes its clock from `time`, and the bus takes a
// pointer to the module. Both refer to this object, so a fixture must stay where it was built.
struct Fixture {
  ManualClock time;
  GroundModule module{time.clock()};
  I2cBusModel bus{{kAddr, &module}};
};

TEST(GroundModule, BlockCarriesEachSensorWhereTheFirmwareLooks) {
  Fixture f;
  // Distinct inputs per sensor, so a value in the wrong slot shows.
  for (int i = 0; i < GroundModule::kSensors; ++i) {
    f.module.set_reflectance(i, 0.1 * (i + 1));
    f.module.set_ambient_lux(i, 100.0 * (i + 1));
  }
  const auto block = read_regs(f.bus, kAddr, 0x00, kBlock);

  // Byte offsets of each sensor's two big-endian words. Sensors 0 to 2 fill bytes 0 to 11; sensors
  // 3 and 4 follow from byte 13, after the sequence number in byte 12.
  struct Slot {
    std::size_t delta, ambient;
  };
  constexpr Slot kSlots[GroundModule::kSensors] = {{0, 6}, {2, 8}, {4, 10}, {13, 17}, {15, 19}};
  for (int i = 0; i < GroundModule::kSensors; ++i) {
    SCOPED_TRACE(i);
    const double lux = 100.0 * (i + 1);
    EXPECT_EQ(be16(block, kSlots[i].delta),
              std::lround(0.1 * (i + 1) * GroundModule::kWhiteCounts));
    EXPECT_EQ(be16(block, kSlots[i].ambient),
              std::lround(lux / GroundModule::kAmbientSaturationLux * GroundModule::kFullScale));
  }
}

TEST(GroundModule, CountsFollowFloorAndLight) {
  struct Case {
    double reflectance, lux;
    std::uint16_t delta, ambient;
  };
  // The reflection only gets the range the ambient light leaves. At 0.9 of saturation the ambient
  // count is 0.9 * 1023 = 920.7, rounded to 921, and a white floor gets the remaining 1023 - 921 =
  // 102 instead of 1000.
  constexpr double kSat = GroundModule::kAmbientSaturationLux;
  const Case cases[] = {
      {0.0, 0.0, 0, 0},                              // black floor in the dark
      {1.0, 0.0, 1000, 0},                           // white floor in the dark
      {0.5, kSat / 2, 500, 512},                     // half and half: 511.5 rounds up
      {1.0, kSat * 0.9, 102, 921},                   // bright light leaves little headroom
      {1.0, kSat * 3, 0, GroundModule::kFullScale},  // saturated: no reflection left
      {-0.5, -10.0, 0, 0},                           // the world's nonsense is clipped
      {1.7, 0.0, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reflectance) + " " + ::testing::PrintToString(c.lux));
    const GroundModule::Reading r{c.reflectance, c.lux};
    EXPECT_EQ(GroundModule::delta_counts(r), c.delta);
    EXPECT_EQ(GroundModule::ambient_counts(r), c.ambient);
  }
}

TEST(GroundModule, OneMeasurementPerPeriodAndOnePerTransfer) {
  Fixture f;
  int calls = 0;
  // The provider captures `calls` by reference, so the counter has to live as long as the provider
  // is in use.
  f.module.set_provider([&](int sensor, vm::Time) {
    ++calls;
    return GroundModule::Reading{sensor == 0 ? 0.25 : 0.0, 0.0};
  });
  // One tick into period 3, so the sequence number is the time divided by the period, rounded
  // down.
  f.time.now = 3 * GroundModule::kMeasurePeriod + 1;
  auto first = read_regs(f.bus, kAddr, 0x00, kBlock);
  // Five calls for 21 bytes: each sensor is asked once for the whole transfer, not once per byte.
  EXPECT_EQ(calls, GroundModule::kSensors);
  EXPECT_EQ(first[12], 3);  // SEQUENCE
  EXPECT_EQ(be16(first, 0), 250);

  // Within the same period nothing is measured again, whatever the floor does.
  f.module.set_provider([&](int, vm::Time) {
    ++calls;
    return GroundModule::Reading{1.0, 0.0};
  });
  // The last tick of period 3. The new provider alone must not cause a measurement, so the whole
  // block, sequence number included, stays equal.
  f.time.now = 4 * GroundModule::kMeasurePeriod - 1;
  EXPECT_EQ(read_regs(f.bus, kAddr, 0x00, kBlock), first);
  EXPECT_EQ(calls, GroundModule::kSensors);

  // The boundary already belongs to the new period, so the white floor appears here as 1000.
  f.time.now = 4 * GroundModule::kMeasurePeriod;
  auto next = read_regs(f.bus, kAddr, 0x00, kBlock);
  EXPECT_EQ(next[12], 4);
  EXPECT_EQ(be16(next, 0), 1000);
}

TEST(GroundModule, ProviderHearsWhichSensorAndWhen) {
  Fixture f;
  std::vector<std::pair<int, vm::Time>> asked;
  f.module.set_provider([&](int sensor, vm::Time t) {
    asked.emplace_back(sensor, t);
    return GroundModule::Reading{};
  });
  f.time.now = 123 * vm::kMillisecond;
  read_regs(f.bus, kAddr, 0x00, kBlock);
  // This has to stop the test, since the loop below indexes five entries.
  ASSERT_EQ(asked.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(asked[static_cast<std::size_t>(i)], std::make_pair(i, f.time.now));
}

TEST(GroundModule, UnfittedModuleDoesNotAnswer) {
  Fixture f;
  f.module.set_fitted(false);
  std::uint8_t rx[kBlock];
  const std::uint8_t tx[] = {0};
  EXPECT_EQ(f.bus.transfer(kAddr, tx, rx).status, vm::I2cStatus::kAddressNak);
  f.module.set_fitted(true);
  EXPECT_EQ(f.bus.transfer(kAddr, tx, rx).status, vm::I2cStatus::kOk);
}

TEST(GroundModule, WritesAndReadsPastTheBlockAreGuestErrors) {
  Fixture f;
  f.module.set_reflectance(0, 1.0);
  // The module acknowledges the bytes although it ignores them, so the misuse shows only in its
  // log.
  EXPECT_EQ(bus_test::write_regs(f.bus, kAddr, 0x00, {0x00, 0x00}), vm::I2cStatus::kOk);
  const auto block = read_regs(f.bus, kAddr, 0x00, kBlock + 1);
  EXPECT_EQ(be16(block, 0), 1000);  // the writes changed nothing
  EXPECT_EQ(block[kBlock], 0);
  // Two written bytes and the one byte read past the block make three errors.
  EXPECT_EQ(f.module.log().count(DeviceLog::Kind::kGuestError), 3u);
}

// Unlike a provider's readings, which are clipped to their range, bad values given to the setters
// throw, and so do sensor numbers outside 0 to 4.
TEST(GroundModule, SettersRefuseImpossibleInputs) {
  Fixture f;
  EXPECT_THROW(f.module.set_reflectance(5, 0.5), std::invalid_argument);
  EXPECT_THROW(f.module.set_reflectance(0, 1.5), std::invalid_argument);
  EXPECT_THROW(f.module.set_ambient_lux(-1, 1.0), std::invalid_argument);
  EXPECT_THROW(f.module.set_ambient_lux(0, -1.0), std::invalid_argument);
}

}  // namespace
}  // namespace sim
