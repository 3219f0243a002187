// The identity-only ICM-20948: what the firmware's detection sees, and that
// everything beyond identity is reported as a gap.
#include "devices/icm20948.h"

#include <gtest/gtest.h>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::read_reg;
using bus_test::write_reg;

constexpr std::uint8_t kAddr = Icm20948::kAddress;

struct Fixture {
  Icm20948 icm;
  I2cBusModel bus{{kAddr, &icm}};
};

TEST(Icm20948, IdentityInBankZeroOnly) {
  Fixture f;
  EXPECT_EQ(read_reg(f.bus, kAddr, Icm20948::kWhoAmI), 0xEA);
  EXPECT_EQ(f.icm.log().count(DeviceLog::Kind::kUnimplemented), 0u);

  write_reg(f.bus, kAddr, Icm20948::kRegBankSel, 0x20);
  EXPECT_EQ(f.icm.bank(), 2);
  EXPECT_EQ(read_reg(f.bus, kAddr, Icm20948::kRegBankSel), 0x20);
  EXPECT_NE(read_reg(f.bus, kAddr, Icm20948::kWhoAmI), 0xEA);
  EXPECT_EQ(f.icm.log().count(DeviceLog::Kind::kUnimplemented), 1u);

  write_reg(f.bus, kAddr, Icm20948::kRegBankSel, 0x00);
  EXPECT_EQ(read_reg(f.bus, kAddr, Icm20948::kWhoAmI), 0xEA);
}

TEST(Icm20948, DoesNotPassForAnMpu9250) {
  Fixture f;
  EXPECT_NE(read_reg(f.bus, kAddr, 117), 0x71);
}

TEST(Icm20948, OtherRegistersStoreAndAreReportedPerBank) {
  Fixture f;
  write_reg(f.bus, kAddr, 0x06, 0x01);  // bank 0 power management
  write_reg(f.bus, kAddr, 0x06, 0x01);
  EXPECT_EQ(read_reg(f.bus, kAddr, 0x06), 0x01);
  write_reg(f.bus, kAddr, Icm20948::kRegBankSel, 0x10);
  EXPECT_EQ(read_reg(f.bus, kAddr, 0x06), 0x00);  // a different register in bank 1

  EXPECT_EQ(f.icm.log().count(DeviceLog::Kind::kUnimplemented), 4u);
  EXPECT_EQ(f.icm.log().entries().size(), 3u);  // the repeated write traced once
}

TEST(Icm20948, MisuseIsAGuestError) {
  Fixture f;
  write_reg(f.bus, kAddr, Icm20948::kWhoAmI, 0x00);
  write_reg(f.bus, kAddr, Icm20948::kRegBankSel, 0xFF);
  EXPECT_EQ(f.icm.log().count(DeviceLog::Kind::kGuestError), 2u);
  EXPECT_EQ(f.icm.bank(), 3);
  write_reg(f.bus, kAddr, Icm20948::kRegBankSel, 0x00);
  EXPECT_EQ(read_reg(f.bus, kAddr, Icm20948::kWhoAmI), 0xEA);
}

}  // namespace
}  // namespace sim
