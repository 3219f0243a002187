// All the chip models on one bus, built the way the board builds it: no two
// claim an address, and a scan of the bus finds exactly the fitted ones.
#include <gtest/gtest.h>

#include <set>

#include "devices/ground_module.h"
#include "devices/i2c_bus_model.h"
#include "devices/mpu9250.h"
#include "devices/range_bearing.h"
#include "devices/register_file.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

// Every 7-bit address answering a one-byte read of register 0, as the
// protocol's bus scan asks.
std::set<int> scan(I2cBusModel& bus) {
  std::set<int> found;
  for (int a = 1; a < 128; ++a) {
    const std::uint8_t tx[] = {0};
    std::uint8_t rx[1];
    if (bus.transfer(static_cast<std::uint8_t>(a), tx, rx).status == vm::I2cStatus::kOk)
      found.insert(a);
  }
  return found;
}

TEST(DevicesOnOneBus, ScanFindsTheFittedChipsAndNotTheHiddenMagnetometer) {
  bus_test::ManualClock time;
  Mpu9250 imu({.seed = 3}, time.clock());
  GroundModule ground(time.clock());
  RangeBearing rab(time.clock());
  RegisterFile image;
  I2cBusModel i2c({
      {Mpu9250::kAddress, &imu},
      {Ak8963::kAddress, &imu.magnetometer_port()},
      {GroundModule::kAddress, &ground},
      {RangeBearing::kAddress, &rab},
      {RegisterFile::kImageAddress, &image},
  });
  EXPECT_EQ(scan(i2c), (std::set<int>{0x20, 0x58, 0x60, 0x68}));

  ground.set_fitted(false);
  rab.set_fitted(false);
  bus_test::write_reg(i2c, Mpu9250::kAddress, 55, 0x02);  // bypass on
  EXPECT_EQ(scan(i2c), (std::set<int>{0x0C, 0x58, 0x68}));
}

}  // namespace
}  // namespace sim
