// The ICM-20948 through the bus face: banks and identity, reset and wake-up
// timing, sample rates and full scales, the DMP's memory window and its
// image check, the I2C master with the AK09916, FIFO packets at their
// rates and overflow, the DMP's calibration, and misuse.
#include "devices/icm20948.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::be16;
using bus_test::ManualClock;
using bus_test::read_reg;
using bus_test::read_regs;
using bus_test::write_reg;
using bus_test::write_regs;

constexpr std::uint8_t kAddr = Icm20948::kAddress;
constexpr double kG = Icm20948::kStandardGravity;
constexpr double kPi = std::numbers::pi;

// Bank 0.
constexpr std::uint8_t kUserCtrl = 0x03, kPwrMgmt1 = 0x06, kMstStatus = 0x17, kIntStatus2 = 0x1B;
constexpr std::uint8_t kAccelX = 0x2D, kGyroX = 0x33, kExt = 0x3B, kFifoRst = 0x68, kFifoMode = 0x69;
constexpr std::uint8_t kFifoCountH = 0x70, kFifoRw = 0x72, kMemStart = 0x7C, kMemRw = 0x7D, kMemBank = 0x7E;
constexpr std::uint8_t kBankSel = 0x7F;
// Bank 2.
constexpr std::uint8_t kGyroDiv = 0x00, kGyroConfig = 0x01, kAccelDiv1 = 0x10, kAccelConfig = 0x14;
constexpr std::uint8_t kPrgmStart = 0x50;
// Bank 3.
constexpr std::uint8_t kSlv0Addr = 0x03, kSlv4Addr = 0x13, kSlv4Ctrl = 0x15, kSlv4Di = 0x17;

constexpr std::uint16_t kEntry = 0x00A0;

// A small image the boot ROM accepts: header, a few program bytes, CRC.
std::vector<std::uint8_t> image(std::size_t length = 64) {
  std::vector<std::uint8_t> img(length);
  const std::uint8_t header[] = {'T', '2', 'D', 'M', 0, 1, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length), kEntry >> 8, kEntry & 0xFF};
  std::copy(std::begin(header), std::end(header), img.begin());
  for (std::size_t i = 16; i < length - 4; ++i) img[i] = static_cast<std::uint8_t>(i * 37);
  const std::uint32_t crc = Icm20948::crc32(img.data(), length - 4);
  for (int k = 0; k < 4; ++k) img[length - 4 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return img;
}

struct Fixture {
  explicit Fixture(double noise = 0.0) : icm({.seed = 5, .noise_scale = noise}, time.clock()) {}
  ManualClock time;
  Icm20948 icm;
  I2cBusModel bus{{kAddr, &icm}};

  void bank(int b) { write_reg(bus, kAddr, kBankSel, static_cast<std::uint8_t>(b << 4)); }
  void set(int b, std::uint8_t reg, std::uint8_t value) {
    bank(b);
    write_reg(bus, kAddr, reg, value);
  }
  std::uint8_t get(int b, std::uint8_t reg) {
    bank(b);
    return read_reg(bus, kAddr, reg);
  }
  std::int16_t word(std::uint8_t reg) { return be16(read_regs(bus, kAddr, reg, 2), 0); }
  // Awake, started up, 225 Hz for both sensors.
  void wake() {
    set(0, kPwrMgmt1, 0x01);
    set(2, kGyroDiv, 4);
    set(2, kAccelDiv1 + 1, 4);
    time.advance(Icm20948::kGyroStartUp);
    bank(0);
  }
  void write_memory(std::uint16_t addr, const std::vector<std::uint8_t>& bytes) {
    set(0, kMemBank, static_cast<std::uint8_t>(addr >> 8));
    write_reg(bus, kAddr, kMemStart, static_cast<std::uint8_t>(addr & 0xFF));
    std::vector<std::uint8_t> tx{kMemRw};
    tx.insert(tx.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(vm::I2cStatus::kOk, bus.transfer(kAddr, tx, {}).status);
  }
  std::vector<std::uint8_t> read_memory(std::uint16_t addr, std::size_t n) {
    set(0, kMemBank, static_cast<std::uint8_t>(addr >> 8));
    write_reg(bus, kAddr, kMemStart, static_cast<std::uint8_t>(addr & 0xFF));
    return read_regs(bus, kAddr, kMemRw, n);
  }
  // Loads `img`, points the program start at its entry and enables the DMP
  // and the FIFO.
  void start_dmp(const std::vector<std::uint8_t>& img = image(), std::uint16_t entry = kEntry) {
    write_memory(Icm20948::kImageBase, img);
    bank(2);
    write_regs(bus, kAddr, kPrgmStart, {static_cast<std::uint8_t>(entry >> 8), static_cast<std::uint8_t>(entry)});
    set(0, kFifoMode, 0x1F);
    set(0, kUserCtrl, 0xC0);
  }
  // Outputs and their dividers in the DMP's configuration block.
  void outputs(std::uint16_t ctl, std::uint16_t divider) {
    std::vector<std::uint8_t> block = {static_cast<std::uint8_t>(ctl >> 8), static_cast<std::uint8_t>(ctl)};
    for (int o = 0; o < 4; ++o) {
      block.push_back(static_cast<std::uint8_t>(divider >> 8));
      block.push_back(static_cast<std::uint8_t>(divider));
    }
    write_memory(0x0000, block);
    bank(0);
  }
  std::size_t fifo_count() {
    const auto b = read_regs(bus, kAddr, kFifoCountH, 2);
    return static_cast<std::size_t>((b[0] & 0x1F) << 8 | b[1]);
  }
  std::vector<std::uint8_t> drain() {
    std::vector<std::uint8_t> out;
    for (std::size_t n = fifo_count(); n > 0; n = fifo_count()) {
      const auto chunk = read_regs(bus, kAddr, kFifoRw, std::min<std::size_t>(n, 128));
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }
  std::size_t errors() { return icm.log().count(DeviceLog::Kind::kGuestError); }
};

TEST(Icm20948, IdentityAndFourBanks) {
  Fixture f;
  EXPECT_EQ(0xEA, read_reg(f.bus, kAddr, 0x00));
  for (int b = 0; b < 4; ++b) {
    f.bank(b);
    EXPECT_EQ(b, f.icm.bank());
    EXPECT_EQ(b << 4, read_reg(f.bus, kAddr, kBankSel));
  }
  // Register 0 of bank 2 is GYRO_SMPLRT_DIV, not the identity.
  f.set(2, kGyroDiv, 0x2A);
  EXPECT_EQ(0x2A, f.get(2, kGyroDiv));
  EXPECT_EQ(0xEA, f.get(0, 0x00));
  EXPECT_EQ(0u, f.errors());
  // The MPU-9250's identity register does not exist here.
  EXPECT_EQ(0x00, read_reg(f.bus, kAddr, 0x75));
  EXPECT_EQ(1u, f.errors());
  EXPECT_EQ(0u, f.icm.log().count(DeviceLog::Kind::kUnimplemented));
}

TEST(Icm20948, ResetThenSleepUntilWokenThenEachSensorAfterItsStartUp) {
  Fixture f;
  f.icm.set_provider({});
  f.icm.set_acceleration({0, 0, kG});
  f.icm.set_angular_rate({0, 0, 100 * kPi / 180});
  f.set(2, kGyroDiv, 4);
  f.set(0, kPwrMgmt1, 0x80);
  EXPECT_EQ(0xC1, read_reg(f.bus, kAddr, kPwrMgmt1));
  // Writes during the reset are lost.
  write_reg(f.bus, kAddr, kUserCtrl, 0x40);
  EXPECT_EQ(1u, f.errors());
  f.time.advance(Icm20948::kResetTime);
  EXPECT_EQ(0x41, read_reg(f.bus, kAddr, kPwrMgmt1));
  EXPECT_EQ(0x00, f.get(0, kUserCtrl));
  EXPECT_EQ(0x00, f.get(2, kGyroDiv));  // back to its reset value

  f.time.advance(vm::kSecond);
  f.bank(0);
  EXPECT_EQ(0, f.word(kAccelX + 4));
  f.set(0, kPwrMgmt1, 0x01);
  const vm::Time woke = f.time.now;
  f.time.advance(Icm20948::kAccelStartUp - vm::kMillisecond);
  EXPECT_EQ(0, f.word(kAccelX + 4));
  f.time.now = woke + Icm20948::kAccelStartUp;
  EXPECT_EQ(16384, f.word(kAccelX + 4));
  EXPECT_EQ(0, f.word(kGyroX + 4));
  f.time.now = woke + Icm20948::kGyroStartUp;
  EXPECT_EQ(13100, f.word(kGyroX + 4));
  // Asleep again, the data stop where they were.
  f.set(0, kPwrMgmt1, 0x41);
  f.icm.set_angular_rate({});
  f.time.advance(vm::kSecond);
  EXPECT_EQ(13100, f.word(kGyroX + 4));
}

TEST(Icm20948, RatesAndFullScalesFromTheirRegisters) {
  struct Case {
    std::uint8_t gyro_div, gyro_config, accel_div, accel_config;
    vm::Time gyro_period, accel_period;
    std::int16_t counts_100dps, counts_1g;
  };
  const Case cases[] = {
      {0, 0x01, 0, 0x01, 888889, 888889, 13100, 16384},  // 1.125 kHz, ±250 °/s, ±2 g
      {4, 0x09, 4, 0x0B, 4444445, 4444445, 13100, 8192},  // 225 Hz, filter 1, ±4 g
      {10, 0x03, 20, 0x05, 9777779, 18666669, 6550, 4096},  // ±500 °/s, ±8 g
      {0, 0x07, 0, 0x07, 888889, 888889, 1640, 2048},       // ±2000 °/s, ±16 g
      {9, 0x00, 9, 0x00, 111111, 222222, 13100, 16384},     // filters bypassed: 9 and 4.5 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.gyro_div} << "/" << int{c.gyro_config});
    Fixture f;
    f.icm.set_provider({});
    f.icm.set_acceleration({0, 0, kG});
    f.icm.set_angular_rate({100 * kPi / 180, 0, 0});
    f.wake();
    f.set(2, kGyroDiv, c.gyro_div);
    f.set(2, kGyroConfig, c.gyro_config);
    f.set(2, kAccelDiv1 + 1, c.accel_div);
    f.set(2, kAccelConfig, c.accel_config);
    EXPECT_EQ(c.gyro_period, f.icm.gyro_period());
    EXPECT_EQ(c.accel_period, f.icm.accel_period());
    f.time.advance(std::max(c.gyro_period, c.accel_period));
    f.bank(0);
    EXPECT_EQ(c.counts_100dps, f.word(kGyroX));
    EXPECT_EQ(c.counts_1g, f.word(kAccelX + 4));
  }
}

TEST(Icm20948, TheDmpMemoryWindow) {
  Fixture f;
  f.wake();
  // A burst moves the start address on.
  f.write_memory(0x0123, {1, 2, 3, 4});
  EXPECT_EQ(0x27, f.get(0, kMemStart));
  EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4}), f.read_memory(0x0123, 4));
  EXPECT_EQ(3, f.icm.dmp_memory(0x0125));
  EXPECT_EQ(0u, f.errors());
  // It wraps within its bank, which a burst should not rely on.
  f.write_memory(0x02FE, {7, 8, 9});
  EXPECT_EQ(9, f.icm.dmp_memory(0x0200));
  EXPECT_EQ(0, f.icm.dmp_memory(0x0300));
  EXPECT_EQ(1u, f.errors());
  // Out of reach asleep, in low power, and past its end.
  for (std::uint8_t pwr : {0x41, 0x21}) {
    f.set(0, kPwrMgmt1, pwr);
    f.write_memory(0x0010, {0x55});
    EXPECT_EQ(0, f.icm.dmp_memory(0x0010));
  }
  f.set(0, kPwrMgmt1, 0x01);
  f.write_memory(0x4000, {0x55});
  EXPECT_EQ(4u, f.errors());
  // A reset clears it.
  f.set(0, kPwrMgmt1, 0x80);
  f.time.advance(Icm20948::kResetTime);
  EXPECT_EQ(0, f.icm.dmp_memory(0x0123));
}

TEST(Icm20948, TheBootRomRunsOnlyTheImageThatWasMeant) {
  struct Case {
    const char* name;
    std::size_t corrupt_at;  // a byte of the image flipped; 0: none
    std::uint16_t program_start;
    bool runs;
  };
  const Case cases[] = {
      {"Intact", 0, kEntry, true},          {"Magic", 1, kEntry, false},
      {"Version", 5, kEntry, false},        {"Length", 7, kEntry, false},
      {"Program", 30, kEntry, false},       {"Checksum", 62, kEntry, false},
      {"WrongStart", 0, kEntry + 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.wake();
    std::vector<std::uint8_t> img = image();
    if (c.corrupt_at) img[c.corrupt_at] ^= 0x10;
    f.start_dmp(img, c.program_start);
    EXPECT_EQ(c.runs, f.icm.dmp_running());
    EXPECT_EQ(c.runs ? 0u : 1u, f.errors());
  }
  // A defect in the memory gives the same refusal.
  Fixture f;
  f.wake();
  f.icm.stick_memory_bit(Icm20948::kImageBase + 40, 0, !(image()[40] & 1));
  f.start_dmp();
  EXPECT_FALSE(f.icm.dmp_running());
  EXPECT_NE(image()[40], f.read_memory(Icm20948::kImageBase + 40, 1)[0]);
}

TEST(Icm20948, TheI2cMasterReachesTheMagnetometer) {
  Fixture f;
  f.icm.set_provider({});
  f.icm.set_magnetic_field({15, 30, -45});  // package axes: the AK09916 sees 15, -30, 45
  f.wake();
  f.set(0, kUserCtrl, 0x20);
  // Slave 4 reads WIA2 at the next sample.
  f.bank(3);
  write_regs(f.bus, kAddr, kSlv4Addr, {0x8C, 0x01});
  write_reg(f.bus, kAddr, kSlv4Ctrl, 0x80);
  EXPECT_EQ(0, f.get(0, kMstStatus));
  f.time.advance(f.icm.gyro_period());
  EXPECT_EQ(0x40, f.get(0, kMstStatus));
  EXPECT_EQ(0, f.get(0, kMstStatus));  // read to clear
  EXPECT_EQ(0x09, f.get(3, kSlv4Di));
  EXPECT_EQ(0x00, f.get(3, kSlv4Ctrl));

  // A write: continuous measurement at 100 Hz; then slave 0 copies ST1..ST2.
  f.bank(3);
  write_regs(f.bus, kAddr, kSlv4Addr, {0x0C, 0x31});
  write_reg(f.bus, kAddr, kSlv4Addr + 3, 0x08);
  write_reg(f.bus, kAddr, kSlv4Ctrl, 0x80);
  f.time.advance(f.icm.gyro_period());
  write_regs(f.bus, kAddr, kSlv0Addr, {0x8C, 0x10, 0x89});
  EXPECT_EQ(Ak09916::kContinuous4, f.icm.magnetometer().mode());
  f.time.advance(20 * vm::kMillisecond);
  f.bank(0);
  const auto ext = read_regs(f.bus, kAddr, kExt, 9);
  EXPECT_EQ(100, bus_test::le16(ext, 1));
  EXPECT_EQ(-200, bus_test::le16(ext, 3));
  EXPECT_EQ(300, bus_test::le16(ext, 5));

  // Nothing at the magnetometer's address: NACK.
  ScopedI2cFault gone(f.icm.aux_bus(), Ak09916::kAddress, I2cFault::absent());
  f.get(0, kMstStatus);
  f.bank(3);
  write_regs(f.bus, kAddr, kSlv4Addr, {0x8C, 0x01});
  write_reg(f.bus, kAddr, kSlv4Ctrl, 0x80);
  f.time.advance(f.icm.gyro_period());
  EXPECT_EQ(0x40 | 0x10 | 0x01, f.get(0, kMstStatus));
}

TEST(Icm20948, FifoPacketsAtTheConfiguredRates) {
  Fixture f;
  f.icm.set_provider({});
  f.icm.set_acceleration({0, 0, kG});
  const double h = 0.3;  // a turn about z
  f.icm.set_orientation({std::cos(h / 2), 0, 0, std::sin(h / 2)});
  f.wake();
  f.start_dmp();
  // Accelerometer and rotation vector every 4 cycles of 225 Hz.
  f.outputs(Icm20948::kOutAccel | Icm20948::kOutQuat9, 3);
  f.drain();
  f.time.advance(vm::kSecond);
  const auto bytes = f.drain();
  constexpr std::size_t kLength = 2 + 6 + 16 + 3;
  ASSERT_EQ(0u, bytes.size() % kLength);
  EXPECT_NEAR(225.0 / 4, static_cast<double>(bytes.size() / kLength), 1.0);
  const std::vector<std::uint8_t> p(bytes.begin(), bytes.begin() + kLength);
  EXPECT_EQ(0x8408, static_cast<std::uint16_t>(be16(p, 0)));
  EXPECT_EQ(16384, be16(p, 6));
  auto q30 = [&p](std::size_t at) {
    return static_cast<std::int32_t>(p[at] << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3]) / 1073741824.0;
  };
  EXPECT_NEAR(std::cos(h / 2), q30(8), 1e-9);
  EXPECT_NEAR(0, q30(12), 1e-9);
  EXPECT_NEAR(std::sin(h / 2), q30(20), 1e-9);

  // FIFO_COUNTH latches the count for FIFO_COUNTL.
  f.time.advance(f.icm.gyro_period() * 4);
  EXPECT_EQ(0, read_reg(f.bus, kAddr, kFifoCountH));
  f.time.advance(f.icm.gyro_period() * 4);
  EXPECT_EQ(kLength, read_reg(f.bus, kAddr, kFifoCountH + 1));
  EXPECT_EQ(2 * kLength, f.fifo_count());
}

TEST(Icm20948, AFullFifoSetsTheOverflowBitsAndKeepsPacketsOrBytes) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    bool whole_packets;
  };
  for (const Case& c : {Case{"Snapshot", 0x1F, true}, Case{"Stream", 0x00, false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.wake();
    f.start_dmp();
    f.set(0, kFifoMode, c.mode);
    f.outputs(Icm20948::kOutGyro, 0);  // 2 + 12 + 3 = 17 bytes every cycle
    f.time.advance(2 * vm::kSecond);
    const std::size_t n = f.fifo_count();
    EXPECT_EQ(c.whole_packets ? Icm20948::kFifoSize / 17 * 17 : Icm20948::kFifoSize, n);
    EXPECT_EQ(0x1F, f.get(0, kIntStatus2));
    EXPECT_EQ(0x00, f.get(0, kIntStatus2));
    // Held empty while the reset bits are set.
    f.set(0, kFifoRst, 0x1F);
    f.time.advance(vm::kSecond);
    EXPECT_EQ(0u, f.fifo_count());
    f.set(0, kFifoRst, 0x00);
    f.time.advance(f.icm.gyro_period());
    EXPECT_EQ(17u, f.fifo_count());
  }
  // With the FIFO off the DMP writes nothing.
  Fixture f;
  f.wake();
  f.start_dmp();
  f.outputs(Icm20948::kOutGyro, 0);
  f.set(0, kUserCtrl, 0x80);
  f.time.advance(vm::kSecond);
  EXPECT_EQ(0u, f.fifo_count());
}

TEST(Icm20948, TheDmpCalibratesAtRestAndTheCompassWithTheHeadingsSeen) {
  Fixture f;
  f.icm.set_provider({});
  const double offset = 1.0 * kPi / 180;  // the gyroscope's zero offset on z
  f.icm.set_angular_rate({0, 0, offset});
  f.wake();
  f.start_dmp();
  f.outputs(Icm20948::kOutGyro, 0);
  // Moving, nothing calibrates.
  f.icm.set_at_rest(false);
  f.time.advance(5 * vm::kSecond);
  EXPECT_EQ(0, f.icm.accuracy().gyro);
  struct Step {
    double rest_s;
    int accel, gyro;
  };
  f.icm.set_at_rest(true);
  double rested = 0;
  for (const Step& s : {Step{0.45, 0, 0}, Step{0.55, 0, 1}, Step{1.05, 1, 2}, Step{2.05, 2, 3}, Step{3.05, 3, 3}}) {
    f.time.advance(static_cast<vm::Time>((s.rest_s - rested) * vm::kSecond));
    rested = s.rest_s;
    EXPECT_EQ(s.accel, f.icm.accuracy().accel) << s.rest_s;
    EXPECT_EQ(s.gyro, f.icm.accuracy().gyro) << s.rest_s;
  }
  // The offset the DMP found is what the gyroscope reads at rest.
  f.drain();
  f.time.advance(f.icm.gyro_period());
  const auto p = f.drain();
  ASSERT_EQ(17u, p.size());
  EXPECT_EQ(131, be16(p, 6));
  EXPECT_NEAR(131, be16(p, 12), 1);

  // The compass: reading the magnetometer while the heading comes round.
  EXPECT_EQ(0, f.icm.accuracy().compass);
  f.set(0, kUserCtrl, 0xE0);
  f.bank(3);
  write_regs(f.bus, kAddr, kSlv0Addr, {0x8C, 0x10, 0x89});
  const int expected[8] = {0, 1, 1, 2, 2, 2, 2, 3};
  for (int sector = 0; sector < 8; ++sector) {
    const double yaw = -kPi + (sector + 0.5) * kPi / 4;
    f.icm.set_orientation({std::cos(yaw / 2), 0, 0, std::sin(yaw / 2)});
    f.time.advance(f.icm.gyro_period());
    EXPECT_EQ(expected[sector], f.icm.accuracy().compass) << sector;
  }
}

TEST(Icm20948, MisuseIsAGuestError) {
  Fixture f;
  write_reg(f.bus, kAddr, 0x00, 0x12);           // WHO_AM_I is read-only
  write_reg(f.bus, kAddr, kBankSel, 0x0F);       // reserved bits
  EXPECT_EQ(0xEA, read_reg(f.bus, kAddr, 0x00));
  f.wake();
  read_reg(f.bus, kAddr, kFifoRw);               // an empty FIFO
  f.set(0, kUserCtrl, 0x10);                     // I2C off until power is cycled
  EXPECT_EQ(4u, f.errors());
  std::uint8_t rx[1];
  const std::uint8_t tx[] = {0x00};
  EXPECT_EQ(vm::I2cStatus::kAddressNak, f.bus.transfer(kAddr, tx, rx).status);
  f.icm.power_on_reset();
  EXPECT_EQ(0xEA, read_reg(f.bus, kAddr, 0x00));
}

}  // namespace
}  // namespace sim
