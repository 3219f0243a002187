// The AK09916 through the bus face: identity, single and continuous
// measurements on time, the data protection and overrun, the field's
// counts, soft reset and prohibited modes.
#include "devices/ak09916.h"

#include <gtest/gtest.h>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::le16;
using bus_test::ManualClock;
using bus_test::read_reg;
using bus_test::read_regs;
using bus_test::write_reg;

constexpr std::uint8_t kAddr = Ak09916::kAddress;
constexpr std::uint8_t kSt1 = 0x10, kHxl = 0x11, kSt2 = 0x18, kCntl2 = 0x31, kCntl3 = 0x32;

struct Fixture {
  Fixture() : ak({.seed = 1, .noise_scale = 0.0}, time.clock()) {}
  ManualClock time;
  Ak09916 ak;
  I2cBusModel bus{{kAddr, &ak}};
  bool ready() { return (read_reg(bus, kAddr, kSt1) & 0x01) != 0; }
  // ST1, the data and ST2 in one burst, as the ICM-20948's slave 0 reads.
  std::vector<std::uint8_t> burst() { return read_regs(bus, kAddr, kSt1, 9); }
};

TEST(Ak09916, IdentityAndASingleMeasurement) {
  Fixture f;
  EXPECT_EQ(0x48, read_reg(f.bus, kAddr, 0x00));
  EXPECT_EQ(0x09, read_reg(f.bus, kAddr, 0x01));
  f.ak.set_field({15.0, -30.0, 4.5});
  write_reg(f.bus, kAddr, kCntl2, Ak09916::kSingle);
  f.time.advance(Ak09916::kMeasurementTime - 1);
  EXPECT_FALSE(f.ready());
  f.time.advance(1);
  const auto b = f.burst();
  EXPECT_EQ(0x01, b[0]);
  EXPECT_EQ(100, le16(b, 1));
  EXPECT_EQ(-200, le16(b, 3));
  EXPECT_EQ(30, le16(b, 5));
  // Back in power-down: nothing more comes.
  EXPECT_EQ(Ak09916::kPowerDown, read_reg(f.bus, kAddr, kCntl2));
  f.time.advance(vm::kSecond);
  EXPECT_FALSE(f.ready());
}

TEST(Ak09916, ContinuousModesMeasureAtTheirRates) {
  struct Case {
    std::uint8_t mode;
    vm::Time period;
  };
  for (const Case& c : {Case{Ak09916::kContinuous1, 100 * vm::kMillisecond}, Case{Ak09916::kContinuous2, 50 * vm::kMillisecond},
                        Case{Ak09916::kContinuous3, 20 * vm::kMillisecond},
                        Case{Ak09916::kContinuous4, 10 * vm::kMillisecond}}) {
    SCOPED_TRACE(int{c.mode});
    Fixture f;
    write_reg(f.bus, kAddr, kCntl2, c.mode);
    f.time.advance(Ak09916::kMeasurementTime);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(f.ready()) << k;
      f.burst();
      EXPECT_FALSE(f.ready());
      f.time.advance(c.period);
    }
  }
}

TEST(Ak09916, DataProtectionAndOverrun) {
  Fixture f;
  f.ak.set_field({1.5, 0, 0});
  write_reg(f.bus, kAddr, kCntl2, Ak09916::kContinuous4);
  f.time.advance(Ak09916::kMeasurementTime);
  // Reading data without ST2 holds the next measurements back.
  EXPECT_EQ(10, le16(read_regs(f.bus, kAddr, kHxl, 2), 0));
  f.ak.set_field({3.0, 0, 0});
  f.time.advance(25 * vm::kMillisecond);
  EXPECT_EQ(10, le16(read_regs(f.bus, kAddr, kHxl, 2), 0));
  read_reg(f.bus, kAddr, kSt2);
  f.time.advance(10 * vm::kMillisecond);
  const auto b = f.burst();
  EXPECT_EQ(0x03, b[0]);  // ready, and measurements were missed
  EXPECT_EQ(20, le16(b, 1));
  EXPECT_EQ(0x00, f.burst()[0] & 0x02);
}

TEST(Ak09916, SoftResetAndProhibitedModes) {
  Fixture f;
  write_reg(f.bus, kAddr, kCntl2, Ak09916::kContinuous1);
  write_reg(f.bus, kAddr, kCntl3, 0x01);
  EXPECT_EQ(0x00, read_reg(f.bus, kAddr, kCntl2));
  EXPECT_EQ(0x00, read_reg(f.bus, kAddr, kCntl3));
  f.time.advance(vm::kSecond);
  EXPECT_FALSE(f.ready());
  write_reg(f.bus, kAddr, kCntl2, 0x03);  // no such mode: power-down
  write_reg(f.bus, kAddr, kCntl2, Ak09916::kSingle);       // too soon after it
  f.time.advance(vm::kMillisecond);
  write_reg(f.bus, kAddr, kCntl2, Ak09916::kContinuous2);  // without power-down between
  EXPECT_EQ(3u, f.ak.log().count(DeviceLog::Kind::kGuestError));
}

}  // namespace
}  // namespace sim
