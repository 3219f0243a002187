// The AK8963 on a bus of its own: modes and their timing, status bits,
// conversion and the fuse ROM.
#include "devices/ak8963.h"

#include <gtest/gtest.h>

#include <cmath>

#include "devices/i2c_bus_model.h"
#include "i2c_test_util.h"

namespace sim {
namespace {

using bus_test::le16;
using bus_test::ManualClock;
using bus_test::read_reg;
using bus_test::read_regs;
using bus_test::write_reg;

constexpr std::uint8_t kAddr = Ak8963::kAddress;
constexpr std::uint8_t kSt1 = 0x02, kHxl = 0x03, kSt2 = 0x09, kCntl1 = 0x0A, kCntl2 = 0x0B;
// kDrdy and kDor are bits of ST1, kHofl and kBitm bits of ST2; in read_all's result these
// registers are bytes 0 and 7.
constexpr std::uint8_t kDrdy = 0x01, kDor = 0x02, kHofl = 0x08, kBitm = 0x10;

struct Fixture {
  // The defaults turn noise off and set each adjustment to 128, a factor of exactly 1, so tests
  // can expect exact counts.
  explicit Fixture(Ak8963::Options o = {0, 0.0, {128, 128, 128}}) : ak(o, time.clock()) {
    time.now = vm::kSecond;  // well after power-on
  }
  // The order of these members matters: ak is built from time's clock, and bus holds ak's address.
  ManualClock time;
  Ak8963 ak;
  I2cBusModel bus{{kAddr, &ak}};

  // ST1, the data and ST2 in one burst, as a driver reads them.
  std::vector<std::uint8_t> read_all() { return read_regs(bus, kAddr, kSt1, 8); }
};

TEST(Ak8963, Identity) {
  Fixture f;
  EXPECT_EQ(read_reg(f.bus, kAddr, 0x00), 0x48);
}

TEST(Ak8963, SingleMeasurementThenPowerDown) {
  Fixture f;
  f.ak.set_field({15.0, -30.0, 45.0});
  write_reg(f.bus, kAddr, kCntl1, 0x11);  // 16-bit, single
  f.time.advance(Ak8963::kMeasurementTime - 1);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), 0);
  f.time.advance(1);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), kDrdy);
  // 0x11 has become 0x10: the mode bits are cleared while the 16-bit output setting stays.
  EXPECT_EQ(read_reg(f.bus, kAddr, kCntl1), 0x10);  // mode back to power-down
  EXPECT_EQ(f.ak.mode(), Ak8963::kPowerDown);

  // The axes start at bytes 1, 3 and 5, after ST1. One 16-bit count is about 0.15 uT, so 15, -30
  // and 45 uT give 100, -200 and 300.
  const auto b = f.read_all();
  EXPECT_EQ(le16(b, 1), 100);
  EXPECT_EQ(le16(b, 3), -200);
  EXPECT_EQ(le16(b, 5), 300);
  EXPECT_EQ(b[7], kBitm);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), 0);  // cleared by the read
  f.time.advance(vm::kSecond);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), 0);  // and nothing measured since
}

TEST(Ak8963, ContinuousModesMeasureAtTheirRate) {
  struct Case {
    std::uint8_t cntl1;
    vm::Time period;
  };
  for (const Case c :
       {Case{0x12, Ak8963::kContinuous1Period}, Case{0x16, Ak8963::kContinuous2Period}}) {
    SCOPED_TRACE(c.cntl1);
    Fixture f;
    // Due times are counted from the mode write: the first result comes after kMeasurementTime,
    // and later ones follow at whole periods from there, however long the reads are apart.
    const vm::Time start = f.time.now;
    write_reg(f.bus, kAddr, kCntl1, c.cntl1);
    f.time.now = start + Ak8963::kMeasurementTime;
    EXPECT_EQ(f.read_all()[0], kDrdy);
    f.time.now = start + Ak8963::kMeasurementTime + c.period - 1;
    EXPECT_EQ(f.read_all()[0], 0);
    f.time.now = start + Ak8963::kMeasurementTime + c.period;
    EXPECT_EQ(f.read_all()[0], kDrdy);
    // Two periods without reading: one measurement was skipped.
    f.time.advance(2 * c.period);
    // Besides the overrun, this burst reads the data and ST2, so both flags must be gone in the
    // next read.
    EXPECT_EQ(f.read_all()[0], kDrdy | kDor);
    EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), 0);
  }
}

TEST(Ak8963, UnreadDataThenNewDataIsAnOverrun) {
  Fixture f;
  write_reg(f.bus, kAddr, kCntl1, 0x16);
  f.time.advance(Ak8963::kMeasurementTime);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), kDrdy);  // ST1 alone does not clear it
  f.time.advance(Ak8963::kContinuous2Period);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), kDrdy | kDor);
}

TEST(Ak8963, DataStayFrozenUntilSt2IsRead) {
  Fixture f;
  f.ak.set_field({15.0, 0, 0});
  write_reg(f.bus, kAddr, kCntl1, 0x16);
  f.time.advance(Ak8963::kMeasurementTime);
  // Reading data without ST2 starts the protection: the output registers must hold this
  // measurement until ST2 is read.
  EXPECT_EQ(le16(read_regs(f.bus, kAddr, kHxl, 2), 0), 100);  // no ST2

  f.ak.set_field({30.0, 0, 0});
  f.time.advance(3 * Ak8963::kContinuous2Period);
  EXPECT_EQ(le16(read_regs(f.bus, kAddr, kHxl, 2), 0), 100);  // protected
  read_reg(f.bus, kAddr, kSt2);
  // The clock has not moved since ST2 was read, so the new field's value must show at once,
  // without waiting for another period.
  EXPECT_EQ(le16(read_regs(f.bus, kAddr, kHxl, 2), 0), 200);
}

TEST(Ak8963, ConversionAgainstDoubleReference) {
  // Raw = field / (resolution * adjustment), rounded; within half a count
  // of the reference unless clipped at the output's limit.
  struct Case {
    std::uint8_t cntl1;
    double resolution, limit;
  };
  const Case outputs[] = {{0x11, Ak8963::kResolution16, Ak8963::kMax16},
                          {0x01, Ak8963::kResolution14, Ak8963::kMax14}};
  // 0.07 and -0.08 lie on either side of half a 16-bit count, and 6000 is beyond the 16-bit limit
  // on all three axes.
  const double fields[] = {0.0, 0.07, -0.08, 25.0, -48.3, 1200.0, -4911.0, 6000.0};
  const std::array<std::uint8_t, 3> asa = {128, 176, 64};  // factors 1, 1.1875, 0.75

  for (const Case& out : outputs) {
    for (double ut : fields) {
      SCOPED_TRACE(::testing::Message() << "cntl1 " << int{out.cntl1} << " field " << ut);
      // A new device for each field keeps status bits and held data of one case out of the next.
      Fixture f({0, 0.0, asa});
      f.ak.set_field({ut, ut, ut});
      write_reg(f.bus, kAddr, kCntl1, out.cntl1);
      f.time.advance(Ak8963::kMeasurementTime);
      const auto b = f.read_all();
      for (int axis = 0; axis < 3; ++axis) {
        const double factor = (asa[static_cast<std::size_t>(axis)] - 128) / 256.0 + 1.0;
        // With 16-bit output, 25 uT on the axis with factor 1.1875 is about 140.4 counts, so a
        // reading of 140 is within the half count allowed.
        const double ref = std::clamp(ut / (out.resolution * factor), -out.limit, out.limit);
        EXPECT_LE(std::abs(le16(b, 1 + 2 * static_cast<std::size_t>(axis)) - ref), 0.5)
            << "axis " << axis;
      }
      // The overflow flag depends on the sum of the three magnitudes, not on one axis being
      // clipped. The axes are equal here, so -4911 uT counts as 14733. The output width plays no
      // part.
      const bool overflow = 3 * std::abs(ut) >= Ak8963::kOverflowUt;
      EXPECT_EQ((b[7] & kHofl) != 0, overflow);
      EXPECT_EQ((b[7] & kBitm) != 0, out.cntl1 == 0x11);
    }
  }
}

TEST(Ak8963, FuseRomOnlyInFuseRomMode) {
  Fixture f({0, 0.0, {0xA6, 0x99, 0xF2}});
  EXPECT_EQ(read_regs(f.bus, kAddr, 0x10, 3), (std::vector<std::uint8_t>{0, 0, 0}));
  // Each of the three registers read outside fuse ROM mode gives 0 and logs one error. The log is
  // cumulative, so the same count after the permitted read shows that it added none.
  EXPECT_EQ(f.ak.log().count(DeviceLog::Kind::kGuestError), 3u);
  write_reg(f.bus, kAddr, kCntl1, 0x0F);
  EXPECT_EQ(read_regs(f.bus, kAddr, 0x10, 3), (std::vector<std::uint8_t>{0xA6, 0x99, 0xF2}));
  EXPECT_EQ(f.ak.log().count(DeviceLog::Kind::kGuestError), 3u);
}

TEST(Ak8963, ModeMisuseIsAGuestError) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> modes;  // CNTL1 writes, 1 ms apart
    std::size_t errors;
    std::uint8_t final_mode;
  };
  // Misuse is logged, yet a valid mode still takes effect, as in direct_change; the undefined mode
  // 0x03 ends in power-down. The last case still shows kSingle because 1 ms is too short for its
  // measurement to finish.
  const Case cases[] = {
      {"via_power_down", {0x12, 0x00, 0x16}, 0, Ak8963::kContinuous2},
      {"direct_change", {0x12, 0x16}, 1, Ak8963::kContinuous2},
      {"prohibited", {0x03}, 1, Ak8963::kPowerDown},
      {"fuse_rom_then_measure", {0x0F, 0x01}, 1, Ak8963::kSingle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    for (std::uint8_t m : c.modes) {
      write_reg(f.bus, kAddr, kCntl1, m);
      // 1 ms is longer than the wait required after power-down, so via_power_down logs nothing.
      f.time.advance(vm::kMillisecond);
    }
    EXPECT_EQ(f.ak.log().count(DeviceLog::Kind::kGuestError), c.errors);
    EXPECT_EQ(f.ak.mode(), c.final_mode);
  }

  // Entering power-down straight after a mode write is allowed. The one error comes from leaving
  // it a single tick before kModeChangeWait has passed.
  Fixture quick;
  write_reg(quick.bus, kAddr, kCntl1, 0x12);
  write_reg(quick.bus, kAddr, kCntl1, 0x00);
  quick.time.advance(Ak8963::kModeChangeWait - 1);
  write_reg(quick.bus, kAddr, kCntl1, 0x12);
  EXPECT_EQ(quick.ak.log().count(DeviceLog::Kind::kGuestError), 1u);
}

TEST(Ak8963, SoftResetReturnsToPowerDown) {
  Fixture f;
  write_reg(f.bus, kAddr, kCntl1, 0x16);
  f.time.advance(Ak8963::kMeasurementTime);
  write_reg(f.bus, kAddr, kCntl2, 0x01);
  // Data was ready by now, so a zero ST1 shows that the reset dropped it. CNTL2 reads 0 below
  // because the reset bit clears itself.
  EXPECT_EQ(read_regs(f.bus, kAddr, kSt1, 1)[0], 0);
  EXPECT_EQ(read_reg(f.bus, kAddr, kCntl1), 0);
  EXPECT_EQ(read_reg(f.bus, kAddr, kCntl2), 0);
  f.time.advance(vm::kSecond);
  EXPECT_EQ(read_reg(f.bus, kAddr, kSt1), 0);
}

TEST(Ak8963, NoiseIsSeededAndCentred) {
  auto run = [](std::uint32_t seed) {
    Fixture f({seed, 1.0, {128, 128, 128}});
    f.ak.set_field({20.0, 0, 0});
    write_reg(f.bus, kAddr, kCntl1, 0x16);
    std::vector<std::int16_t> xs;
    for (int i = 0; i < 400; ++i) {
      // One whole period per pass gives one new measurement, and read_all ends with ST2, which
      // releases the data for the next one.
      f.time.advance(Ak8963::kContinuous2Period);
      xs.push_back(le16(f.read_all(), 1));
    }
    return xs;
  };
  const auto a = run(7), b = run(7), c = run(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  double sum = 0, sq = 0;
  for (std::int16_t x : a) {
    sum += x;
    sq += x * x;
  }
  const double mean = sum / a.size();
  // The spread is the root of the mean square less the squared mean. Over 400 samples its estimate
  // typically strays by about 3.5 percent, well within the 20 percent allowed.
  const double sd = std::sqrt(sq / a.size() - mean * mean);
  const double expected_sd = Ak8963::kNoiseUt / Ak8963::kResolution16;
  EXPECT_NEAR(mean, 20.0 / Ak8963::kResolution16, 0.5);
  EXPECT_NEAR(sd, expected_sd, 0.2 * expected_sd);
}

}  // namespace
}  // namespace sim
