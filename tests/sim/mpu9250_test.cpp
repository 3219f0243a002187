// The MPU-9250 through the bus face: identity, reset, full-scale
// conversions, sample timing and data-ready, the bypass switch and the I2C
// master's copy of the AK8963, misuse, and noise.
#include "devices/mpu9250.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::be16;
using bus_test::le16;
using bus_test::ManualClock;
using bus_test::read_reg;
using bus_test::read_regs;
using bus_test::write_reg;

constexpr std::uint8_t kAddr = Mpu9250::kAddress;
constexpr std::uint8_t kMag = Ak8963::kAddress;
constexpr double kG = Mpu9250::kStandardGravity;
constexpr double kPi = std::numbers::pi;

// Registers.
constexpr std::uint8_t kSmplrtDiv = 25, kConfig = 26, kGyroConfig = 27, kAccelConfig = 28;
constexpr std::uint8_t kFifoEn = 35, kMstCtrl = 36, kSlv0Addr = 37, kSlv0Reg = 38, kSlv0Ctrl = 39;
constexpr std::uint8_t kMstStatus = 54, kIntPinCfg = 55, kIntEnable = 56, kIntStatus = 58;
constexpr std::uint8_t kAccelX = 59, kGyroX = 67, kUserCtrl = 106, kPwrMgmt1 = 107, kWhoAmI = 117;

// Members are built in declaration order, and each needs the one before it: the model takes its
// clock from `time`, and the bus holds pointers to the model and to its magnetometer port.
// Reordering them would hand out references to objects not yet constructed.
struct Fixture {
  // The first option is the noise seed and the second the noise scale. Zero scale makes
  // conversions exact, so the tests can compare against rounded reference values; the noise test
  // passes 1.0 instead.
  explicit Fixture(Mpu9250::Options o = {1, 0.0, {128, 128, 128}},
                   std::uint8_t addr = Mpu9250::kAddress)
      : mpu(o, time.clock()), bus({{addr, &mpu}, {kMag, &mpu.magnetometer_port()}}) {}
  ManualClock time;
  Mpu9250 mpu;
  I2cBusModel bus;

  // The 22-byte burst the IMU service reads every cycle.
  std::vector<std::uint8_t> burst() { return read_regs(bus, kAddr, kIntStatus, 22); }
  // Reads a register pair as a signed big-endian value. It also serves registers without a named
  // constant, such as 65 for temperature or kGyroX + 4 for the z rate.
  std::int16_t word(std::uint8_t reg) { return be16(read_regs(bus, kAddr, reg, 2), 0); }
  // Moves the clock by one sample period as configured at the moment of the call, so register
  // writes that change the rate must come first. Inputs set before the call are then in the next
  // data read.
  void settle() { time.advance(mpu.sample_period()); }
};

TEST(Mpu9250, AnswersWhereTheBoardAttachesIt) {
  for (std::uint8_t addr : {Mpu9250::kAddress, Mpu9250::kAddressAd0High}) {
    Fixture f({}, addr);
    EXPECT_EQ(read_reg(f.bus, addr, kWhoAmI), Mpu9250::kDeviceId);
    std::uint8_t rx[1];
    const std::uint8_t tx[] = {kWhoAmI};
    const std::uint8_t other =
        addr == Mpu9250::kAddress ? Mpu9250::kAddressAd0High : Mpu9250::kAddress;
    // The raw transfer is used here because the status itself is under test: with the part
    // strapped to one address, the other must not be acknowledged.
    EXPECT_EQ(f.bus.transfer(other, tx, rx).status, vm::I2cStatus::kAddressNak);
  }
}

TEST(Mpu9250, DeviceResetClearsItselfAndRestoresRegisters) {
  Fixture f;
  struct Written {
    std::uint8_t reg, value, after_reset;
  };
  // Each value differs from its reset value, so a register that the reset missed would show up. In
  // 0x41, bit 0x40 is sleep and the low bit is the clock selection, which is also what remains
  // after reset.
  const Written regs[] = {
      {kSmplrtDiv, 100, 0}, {kConfig, 3, 0},    {kGyroConfig, 0x18, 0}, {kAccelConfig, 0x10, 0},
      {kIntEnable, 1, 0},   {kIntPinCfg, 2, 0}, {kUserCtrl, 0x20, 0},   {kPwrMgmt1, 0x41, 0x01},
  };
  for (const Written& w : regs) write_reg(f.bus, kAddr, w.reg, w.value);

  // Starting at 50 ms rather than zero checks that the reset time is counted from the write and
  // not from the start of the clock.
  f.time.now = 50 * vm::kMillisecond;
  write_reg(f.bus, kAddr, kPwrMgmt1, 0x80);
  // The reset bit 0x80 still reads as set, on top of the reset value 0x01.
  EXPECT_EQ(read_reg(f.bus, kAddr, kPwrMgmt1), 0x81);
  // One tick short of the reset time the bit must still be set, and one tick later it must be
  // gone, which pins the boundary exactly.
  f.time.now += Mpu9250::kResetTime - 1;
  EXPECT_EQ(read_reg(f.bus, kAddr, kPwrMgmt1), 0x81);
  f.time.now += 1;
  EXPECT_EQ(read_reg(f.bus, kAddr, kPwrMgmt1), 0x01);

  for (const Written& w : regs) {
    SCOPED_TRACE(int{w.reg});
    EXPECT_EQ(read_reg(f.bus, kAddr, w.reg), w.after_reset);
  }
  EXPECT_EQ(read_reg(f.bus, kAddr, kWhoAmI), Mpu9250::kDeviceId);
}

TEST(Mpu9250, AccelerometerFullScaleAgainstDoubleReference) {
  // Raw = a / g * LSB-per-g, within half a count of the reference, clipped
  // to the 16-bit range at full scale.
  const double inputs[] = {0.0,       kG,        -kG,      0.5 * kG,   0.123,
                           -1.9 * kG, 3.99 * kG, 7.5 * kG, -16.5 * kG, 20 * kG};
  for (std::uint8_t fs = 0; fs < 4; ++fs) {
    for (double a : inputs) {
      SCOPED_TRACE(::testing::Message() << "fs " << int{fs} << " a " << a);
      Fixture f;
      // The range field sits in bits 4:3, hence the shift. A fresh fixture for each case keeps an
      // earlier range or sample from leaking in.
      write_reg(f.bus, kAddr, kAccelConfig, static_cast<std::uint8_t>(fs << 3));
      // Three different values, one of them negated, expose swapped axes or a lost sign that equal
      // inputs would hide.
      f.mpu.set_acceleration({a, -a, a / 2});
      f.settle();
      const auto b = read_regs(f.bus, kAddr, kAccelX, 6);
      // Each step of the range doubles full scale and halves the resolution: 16384, 8192, 4096,
      // then 2048 counts per g. An input of 7.5 g is 122880 counts in range 0 and clips to 32767,
      // but fits in range 2 as 30720.
      const double lsb = 16384.0 / (1 << fs);
      const double per_axis[3] = {a, -a, a / 2};
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const double ref = std::clamp(per_axis[axis] / kG * lsb, -32768.0, 32767.0);
        // Half a count is the error of rounding to nearest. Where the reference is clipped it is a
        // whole number, so the reading must then match it exactly.
        EXPECT_LE(std::abs(be16(b, 2 * axis) - ref), 0.5) << "axis " << axis;
      }
    }
  }
}

TEST(Mpu9250, GyroscopeFullScaleAgainstDoubleReference) {
  // Counts per degree per second for each range, as used in the multiplication below.
  const double dps_per_lsb_fs[4] = {131.0, 65.5, 32.8, 16.4};
  // Several inputs lie close to a range limit. In range 0, 4.3 rad/s gives about 32275 counts and
  // fits, while -4.4 gives about -33025 and clips. At 35 rad/s even the widest range clips, at
  // about 32888 counts.
  const double inputs[] = {0.0, 1.0, -1.0, 0.01, 4.3, -4.4, 8.0, 17.0, 35.0, -40.0};  // rad/s
  for (std::uint8_t fs = 0; fs < 4; ++fs) {
    for (double w : inputs) {
      SCOPED_TRACE(::testing::Message() << "fs " << int{fs} << " w " << w);
      Fixture f;
      write_reg(f.bus, kAddr, kGyroConfig, static_cast<std::uint8_t>(fs << 3));
      f.mpu.set_angular_rate({w, -w, 2 * w});
      f.settle();
      const auto b = read_regs(f.bus, kAddr, kGyroX, 6);
      const double per_axis[3] = {w, -w, 2 * w};
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const double ref =
            std::clamp(per_axis[axis] * 180 / kPi * dps_per_lsb_fs[fs], -32768.0, 32767.0);
        EXPECT_LE(std::abs(be16(b, 2 * axis) - ref), 0.5) << "axis " << axis;
      }
    }
  }
}

TEST(Mpu9250, TemperatureAgainstDoubleReference) {
  for (double t : {21.0, 25.0, -40.0, 85.0, 36.6, 120.0}) {
    SCOPED_TRACE(t);
    Fixture f;
    f.mpu.set_temperature(t);
    f.settle();
    // Zero counts correspond to 21 degrees. At 120 degrees the product is 99 * 333.87, about
    // 33053, so that input exercises the upper clip.
    const double ref = std::clamp((t - 21.0) * 333.87, -32768.0, 32767.0);
    EXPECT_LE(std::abs(f.word(65) - ref), 0.5);
  }
}

TEST(Mpu9250, ServiceSetUpThenBurstCarriesEverythingInOrder) {
  Fixture f;
  // The motion is set before the device reset and still expected in the burst, so a reset may
  // clear registers but not the simulated inputs.
  f.mpu.set_acceleration({0.5 * kG, -0.25 * kG, kG});
  f.mpu.set_angular_rate({1.0, -0.5, 0.25});
  f.mpu.set_temperature(31.0);
  f.time.now = 100 * vm::kMillisecond;
  // The service's set-up with the word 0x6400.
  write_reg(f.bus, kAddr, kPwrMgmt1, 0x80);
  while (read_reg(f.bus, kAddr, kPwrMgmt1) & 0x80) f.time.advance(vm::kMillisecond);
  write_reg(f.bus, kAddr, kGyroConfig, 0x00);
  write_reg(f.bus, kAddr, kAccelConfig, 0x00);
  // This divider has no effect while the filter setting is 0, as it is after the reset: the part
  // samples every 125 microseconds, and the 4 ms wait below is ample.
  write_reg(f.bus, kAddr, kSmplrtDiv, 0x64);
  write_reg(f.bus, kAddr, kIntEnable, 0x01);
  f.time.advance(4 * vm::kMillisecond);

  // The burst starts at register 58, so a register's offset is its number minus 58: acceleration
  // at 1, temperature at 7, angular rate at 9 and external sensor data from 15 to 21.
  const auto b = f.burst();
  EXPECT_EQ(b[0], 0x01);  // raw data ready
  EXPECT_EQ(be16(b, 1), 8192);
  EXPECT_EQ(be16(b, 3), -4096);
  EXPECT_EQ(be16(b, 5), 16384);
  // Ten degrees above the 21 degree zero point give 3338.7, which rounds to 3339.
  EXPECT_EQ(be16(b, 7), std::lround(10 * 333.87));
  EXPECT_EQ(be16(b, 9), std::lround(180 / kPi * 131));
  EXPECT_EQ(be16(b, 11), std::lround(-0.5 * 180 / kPi * 131));
  EXPECT_EQ(be16(b, 13), std::lround(0.25 * 180 / kPi * 131));
  // No slave has been set up in this test, so the seven external sensor bytes stay zero.
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 15, b.end()), std::vector<std::uint8_t>(7, 0));
}

TEST(Mpu9250, DataReadyIsReadToClearAndFollowsTheEnable) {
  Fixture f;
  f.settle();
  EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0);  // not enabled: never raised
  write_reg(f.bus, kAddr, kIntEnable, 0x01);
  f.settle();
  EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0x01);
  // The clock has not moved since the previous read, so a zero here can only come from that read
  // having cleared the flag.
  EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0x00);
  f.settle();
  // With INT_ANYRD_2CLEAR any read clears it.
  write_reg(f.bus, kAddr, kIntPinCfg, 0x10);
  // Reading an unrelated register is enough to drop the flag raised by the last settle().
  read_reg(f.bus, kAddr, kWhoAmI);
  EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0x00);
}

TEST(Mpu9250, SampleRateFromFilterAndDivider) {
  struct Case {
    std::uint8_t config, divider, gyro_config;
    vm::Time period;
  };
  // With filter settings 1 to 6 the base rate is 1 kHz and the period is (1 + divider) ms, so
  // divider 9 gives 10 ms and 255 gives 256 ms. Settings 0 and 7 run at 8 kHz whatever the
  // divider.
  const Case cases[] = {
      {0, 100, 0x00, 125 * vm::kMicrosecond},  // filter off: 8 kHz, divider ignored
      {7, 4, 0x00, 125 * vm::kMicrosecond},
      {1, 0, 0x00, 1 * vm::kMillisecond},
      {3, 9, 0x00, 10 * vm::kMillisecond},
      {6, 255, 0x00, 256 * vm::kMillisecond},
      {3, 9, 0x02, 31250},  // FCHOICE_B: 32 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int{c.config} << "/" << int{c.divider} << "/" << int{c.gyro_config});
    Fixture f;
    // An odd starting time shows whether sampling restarts at the configuration write: with a 10
    // ms period counted from zero, a sample would fall at 10 ms instead of 17 ms.
    f.time.now = 7 * vm::kMillisecond;
    write_reg(f.bus, kAddr, kIntEnable, 0x01);
    write_reg(f.bus, kAddr, kConfig, c.config);
    write_reg(f.bus, kAddr, kSmplrtDiv, c.divider);
    write_reg(f.bus, kAddr, kGyroConfig, c.gyro_config);
    const vm::Time start = f.time.now;
    // Clears any flag left from samples taken under the earlier settings, so the checks below see
    // only the new period.
    read_reg(f.bus, kAddr, kIntStatus);
    f.time.now = start + c.period - 1;
    EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0);
    f.time.now = start + c.period;
    EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 1);
    // The read at the first sample cleared the flag, and it must stay clear until the second
    // period is complete.
    f.time.now = start + 2 * c.period - 1;
    EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0);
  }
}

TEST(Mpu9250, SleepStopsSampling) {
  Fixture f;
  write_reg(f.bus, kAddr, kIntEnable, 0x01);
  f.mpu.set_acceleration({kG, 0, 0});
  f.settle();
  write_reg(f.bus, kAddr, kPwrMgmt1, 0x41);
  // Clears the flag from the sample before sleep. Without this read the later check for zero could
  // not tell an old sample from a new one.
  read_reg(f.bus, kAddr, kIntStatus);
  f.mpu.set_acceleration({-kG, 0, 0});
  f.time.advance(vm::kSecond);
  EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 0);
  EXPECT_EQ(f.word(kAccelX), 16384);  // held from before sleep
  // Clears the sleep bit and keeps the clock selection. One period later the input changed during
  // sleep finally appears.
  write_reg(f.bus, kAddr, kPwrMgmt1, 0x01);
  f.settle();
  EXPECT_EQ(read_reg(f.bus, kAddr, kIntStatus), 1);
  EXPECT_EQ(f.word(kAccelX), -16384);
}

TEST(Mpu9250, MagnetometerOnTheBoardBusOnlyThroughBypass) {
  struct Case {
    std::uint8_t int_pin_cfg, user_ctrl;
    bool reachable;
  };
  // Bypass needs its enable bit 0x02 set and the I2C master bit 0x20 clear. The third case shows
  // that the master wins when both are set.
  for (const Case c : {Case{0x00, 0x00, false}, Case{0x02, 0x00, true}, Case{0x02, 0x20, false},
                       Case{0x00, 0x20, false}}) {
    SCOPED_TRACE(::testing::Message() << int{c.int_pin_cfg} << "/" << int{c.user_ctrl});
    Fixture f;
    write_reg(f.bus, kAddr, kIntPinCfg, c.int_pin_cfg);
    write_reg(f.bus, kAddr, kUserCtrl, c.user_ctrl);
    // Starts at zero so that a refused transfer can be seen to have delivered nothing.
    std::uint8_t wia = 0;
    const std::uint8_t tx[] = {0x00};
    const vm::I2cStatus s = f.bus.transfer(kMag, tx, std::span(&wia, 1)).status;
    EXPECT_EQ(s, c.reachable ? vm::I2cStatus::kOk : vm::I2cStatus::kAddressNak);
    EXPECT_EQ(wia, c.reachable ? Ak8963::kDeviceId : 0);
  }
}

// The magnetometer set-up the firmware performs, one register per transfer.
void magnetometer_setup(Fixture& f) {
  // The magnetometer can be addressed from the board bus only while bypass is on, so it is opened
  // for the one direct write and closed again before the master takes over.
  write_reg(f.bus, kAddr, kIntPinCfg, 0x02);
  // Selects 16-bit output and the continuous 8 Hz mode.
  write_reg(f.bus, kMag, 0x0A, 0x12);
  write_reg(f.bus, kAddr, kIntPinCfg, 0x00);
  // 0x8C is the read flag 0x80 with address 0x0C. 0x87 enables the slave for 7 bytes from register
  // 3: six data bytes and then ST2, whose reading ends the magnetometer's data frame.
  const std::pair<std::uint8_t, std::uint8_t> steps[] = {
      {kMstCtrl, 0x5D}, {kUserCtrl, 0x20}, {kSlv0Addr, 0x8C}, {kSlv0Reg, 0x03}, {kSlv0Ctrl, 0x87}};
  for (auto [reg, value] : steps) {
    write_reg(f.bus, kAddr, reg, value);
    f.time.advance(vm::kMillisecond);
  }
}

TEST(Mpu9250, MasterCopiesTheMagnetometerIntoExternalSensorData) {
  Fixture f;
  f.mpu.set_magnetic_field({10.0, 20.0, 30.0});
  f.time.now = 100 * vm::kMillisecond;
  magnetometer_setup(f);
  f.time.advance(Ak8963::kMeasurementTime);

  auto b = f.burst();
  // The package's axes turned into the magnetometer's: x_mag = y, y_mag = x, z_mag = -z.
  EXPECT_EQ(le16(b, 15), std::lround(20.0 / 0.15));
  // The magnetometer's words are little-endian, unlike the IMU's own, because the master copies
  // bytes unchanged. At 0.15 microtesla per count, 10 gives 66.7 and rounds to 67.
  EXPECT_EQ(le16(b, 17), std::lround(10.0 / 0.15));
  EXPECT_EQ(le16(b, 19), std::lround(-30.0 / 0.15));
  EXPECT_EQ(b[21], 0x10);  // ST2: 16-bit output
  EXPECT_EQ(read_reg(f.bus, kAddr, kMstStatus), 0);
  EXPECT_EQ(f.mpu.log().count(DeviceLog::Kind::kGuestError), 0u);
  EXPECT_EQ(f.mpu.magnetometer().log().count(DeviceLog::Kind::kGuestError), 0u);

  // The next measurement, 8 Hz later, reaches the burst as well.
  f.mpu.set_magnetic_field({-3.0, 0.0, 0.0});
  f.time.advance(Ak8963::kContinuous1Period);
  b = f.burst();
  EXPECT_EQ(le16(b, 15), 0);
  // The field of -3 lies along the package's x axis, so it lands in the magnetometer's y word as
  // -3 / 0.15 = -20.
  EXPECT_EQ(le16(b, 17), -20);
}

TEST(Mpu9250, SlaveThatDoesNotAnswerFlagsANack) {
  struct Case {
    const char* name;
    std::uint8_t slv0_addr;
    bool aux_fault;
  };
  // 0x8D asks for address 0x0D, where nothing answers; the other case keeps the right address but
  // takes the magnetometer off the auxiliary bus.
  for (const Case& c :
       {Case{"wrong_address", 0x8D, false}, Case{"magnetometer_gone", 0x8C, true}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Optional so that one case can run without a fault. Declared after the fixture, it is
    // destroyed first, while the auxiliary bus it refers to still exists.
    std::optional<ScopedI2cFault> gone;
    if (c.aux_fault) gone.emplace(f.mpu.aux_bus(), kMag, I2cFault::absent());
    write_reg(f.bus, kAddr, kUserCtrl, 0x20);
    write_reg(f.bus, kAddr, kSlv0Addr, c.slv0_addr);
    write_reg(f.bus, kAddr, kSlv0Reg, 0x03);
    write_reg(f.bus, kAddr, kSlv0Ctrl, 0x87);
    f.settle();
    EXPECT_EQ(read_reg(f.bus, kAddr, kMstStatus), 0x01);
    EXPECT_EQ(read_reg(f.bus, kAddr, kMstStatus), 0x00);  // cleared by reading
  }
}

TEST(Mpu9250, IdentityReadFailsWhileItsRegisterIsRefused) {
  Fixture f;
  {
    ScopedI2cFault refuse(f.bus, kAddr, I2cFault::nak_register(kWhoAmI));
    std::uint8_t id = 0;
    const std::uint8_t tx[] = {kWhoAmI};
    // The address is acknowledged and only the register byte refused, hence a data NAK rather than
    // an address NAK.
    EXPECT_EQ(f.bus.transfer(kAddr, tx, std::span(&id, 1)).status, vm::I2cStatus::kDataNak);
    // The burst covers registers 58 to 79 and so never touches the refused register 117.
    EXPECT_EQ(f.burst().size(), 22u);  // everything else still answers
  }
  EXPECT_EQ(read_reg(f.bus, kAddr, kWhoAmI), Mpu9250::kDeviceId);
}

TEST(Mpu9250, MisuseAndGapsAreLogged) {
  struct Case {
    const char* name;
    std::uint8_t reg, value;
    std::size_t guest, unimplemented;
  };
  // The last two columns are the expected log counts. Writes the real part would not accept count
  // as guest errors, while valid features the model leaves out count as unimplemented.
  const Case cases[] = {
      {"identity_is_read_only", kWhoAmI, 0x00, 1, 0},
      {"data_is_read_only", kAccelX, 0x12, 1, 0},
      {"unassigned", 57, 0x01, 1, 0},
      {"reserved_bit", kGyroConfig, 0x04, 1, 0},
      {"fifo_not_modelled", kFifoEn, 0x78, 0, 1},
      {"self_test_not_modelled", kAccelConfig, 0xE0, 0, 1},
      {"plain_configuration", kConfig, 0x03, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case starts with an empty log, so the counts belong to this one
    // write.
    Fixture f;
    write_reg(f.bus, kAddr, c.reg, c.value);
    EXPECT_EQ(f.mpu.log().count(DeviceLog::Kind::kGuestError), c.guest);
    EXPECT_EQ(f.mpu.log().count(DeviceLog::Kind::kUnimplemented), c.unimplemented);
  }
  Fixture f;
  write_reg(f.bus, kAddr, kWhoAmI, 0x00);
  EXPECT_EQ(read_reg(f.bus, kAddr, kWhoAmI), Mpu9250::kDeviceId);
}

TEST(Mpu9250, DisablingTheI2cInterfaceLastsUntilPowerCycle) {
  Fixture f;
  // Bit 0x10 turns the I2C interface off. No register write can undo it, since the part no longer
  // acknowledges its address, so the test recovers through power_on_reset().
  write_reg(f.bus, kAddr, kUserCtrl, 0x10);
  std::uint8_t rx[1];
  const std::uint8_t tx[] = {kWhoAmI};
  EXPECT_EQ(f.bus.transfer(kAddr, tx, rx).status, vm::I2cStatus::kAddressNak);
  EXPECT_EQ(f.mpu.log().count(DeviceLog::Kind::kGuestError), 1u);
  f.mpu.power_on_reset();
  EXPECT_EQ(read_reg(f.bus, kAddr, kWhoAmI), Mpu9250::kDeviceId);
}

TEST(Mpu9250, ProviderGivesTheInputsAtTheSampleTime) {
  Fixture f;
  // The rate steps from 0 to 1 rad/s at exactly 10 ms, so the two reads below show whether the
  // provider is given the time of the sample.
  f.mpu.set_provider([](vm::Time t) {
    Mpu9250::Inputs in;
    in.angular_rate = {0, 0, t < 10 * vm::kMillisecond ? 0.0 : 1.0};
    return in;
  });
  f.time.now = 5 * vm::kMillisecond;
  EXPECT_EQ(f.word(kGyroX + 4), 0);
  f.time.now = 10 * vm::kMillisecond;
  EXPECT_EQ(f.word(kGyroX + 4), std::lround(180 / kPi * 131));
}

TEST(Mpu9250, NoiseIsSeededAndMatchesTheDatasheetDensity) {
  // Returns z acceleration and x rate for 2000 consecutive samples. No inputs are set, so the part
  // is at rest with 1 g on z, the 16384 expected below.
  auto run = [](std::uint32_t seed) {
    Fixture f({seed, 1.0, {128, 128, 128}});
    std::vector<std::int16_t> az, gx;
    for (int i = 0; i < 2000; ++i) {
      f.settle();
      const auto b = f.burst();
      az.push_back(be16(b, 5));
      gx.push_back(be16(b, 9));
    }
    return std::pair{az, gx};
  };
  const auto a = run(11), b = run(11), c = run(12);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.first, c.first);

  // Population mean and standard deviation, using the mean of the squares minus the square of the
  // mean. The vector must not be empty.
  auto stats = [](const std::vector<std::int16_t>& v) {
    double sum = 0, sq = 0;
    for (std::int16_t x : v) {
      sum += x;
      sq += static_cast<double>(x) * x;
    }
    const double mean = sum / v.size();
    return std::pair{mean, std::sqrt(sq / v.size() - mean * mean)};
  };
  // Default filters: accelerometer 218.1 Hz, gyroscope 250 Hz.
  const double accel_sd = 300e-6 * std::sqrt(218.1) * 16384;
  // Density times the root of the bandwidth, in counts: about 20.7 here and about 72.6 for the
  // accelerometer.
  const double gyro_sd = 0.01 * std::sqrt(250.0) * 131;
  const auto [az_mean, az_sd] = stats(a.first);
  const auto [gx_mean, gx_sd] = stats(a.second);
  // The mean of 2000 independent samples with a deviation of 72.6 strays by about 1.6 counts, so 5
  // leaves roughly three times that. The seed is fixed, so the result is repeatable.
  EXPECT_NEAR(az_mean, 16384, 5);
  EXPECT_NEAR(az_sd, accel_sd, 0.1 * accel_sd);
  EXPECT_NEAR(gx_mean, 0, 2);
  EXPECT_NEAR(gx_sd, gyro_sd, 0.1 * gyro_sd);
}

}  // namespace
}  // namespace sim
