// The VL53L0X through the bus face: identity, the timing registers and the
// measurement they give, single and continuous ranging, what the sensor
// reports for far, near and missing targets, calibrations, and misuse.
#include "devices/vl53l0x.h"

#include <gtest/gtest.h>

#include <cmath>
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

constexpr std::uint8_t kAddr = Vl53l0x::kAddress;
constexpr std::uint8_t kSysrange = 0x00, kSequence = 0x01, kGpioConfig = 0x0A, kClear = 0x0B;
constexpr std::uint8_t kIntStatus = 0x13, kResult = 0x14, kSignalLimit = 0x44;
constexpr std::uint8_t kPreVcsel = 0x50, kFinalVcsel = 0x70, kFinalTimeout = 0x71;
constexpr std::uint8_t kSpads = 0xB0, kRefRate = 0xB6, kVhv = 0xCB, kPhase = 0xEE;

// One decoded result block: range is the 16-bit reading as it stands, while signal and ambient
// have been divided by 128 from their 9.7 fixed-point form.
struct Result {
  int status;  // device status
  int range;
  double signal, ambient;
};

// A sensor on a bus of its own, with time that moves only when a test advances it. Noise is off by
// default, so ranges can be checked to half a millimetre; only the noise test passes a scale.
struct Fixture {
  explicit Fixture(double noise = 0.0) : tof({.seed = 3, .noise_scale = noise}, time.clock()) {
    // Selects the new-sample condition. Without it ready() stays false and until_ready() runs to
    // its limit.
    write_reg(bus, kAddr, kGpioConfig, 0x04);
  }
  // Members are built in declaration order, so the clock has to stay above tof, whose constructor
  // takes time.clock().
  ManualClock time;
  Vl53l0x tof;
  I2cBusModel bus{{kAddr, &tof}};

  void scene(double distance, double reflectance = 0.9, double lux = 0) {
    tof.set_scene({Vl53l0x::Target{distance, reflectance, 1.0}, lux});
  }
  bool ready() { return read_reg(bus, kAddr, kIntStatus) == 0x04; }
  // The first instant, in steps of `step`, at which a new sample is ready.
  vm::Time until_ready(vm::Time step = 10 * vm::kMicrosecond, vm::Time limit = vm::kSecond) {
    // Polls before advancing, so a flag that is already set gives 0 and a fresh one is seen up to
    // one step late. Running into the limit is not reported as a failure: the caller only sees a
    // return value of at least the limit.
    const vm::Time start = time.now;
    while (!ready() && time.now - start < limit) time.advance(step);
    return time.now - start;
  }
  Result result() {
    // The block is read in one transfer: status in bits 3 to 6 of byte 0, signal in bytes 6 and 7,
    // ambient in 8 and 9, range in 10 and 11. A first byte of 0x58, for example, gives status 11.
    // The 16-bit casts keep values with the top bit set positive.
    const auto b = read_regs(bus, kAddr, kResult, 12);
    return {(b[0] >> 3) & 0x0F, static_cast<std::uint16_t>(be16(b, 10)), static_cast<std::uint16_t>(be16(b, 6)) / 128.0,
            static_cast<std::uint16_t>(be16(b, 8)) / 128.0};
  }
  // All reference SPADs on, both calibrations done: a ranging sensor.
  void bring_up() {
    write_regs(bus, kAddr, kSpads, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    // The sequence register picks one calibration per start. The flag is cleared before each start
    // because until_ready() would otherwise return at once on the previous one.
    for (std::uint8_t step : {0x01, 0x02}) {
      write_reg(bus, kAddr, kClear, 0x01);
      write_reg(bus, kAddr, kSequence, step);
      write_reg(bus, kAddr, kSysrange, 0x01);
      until_ready();
      write_reg(bus, kAddr, kClear, 0x01);
    }
    // Puts the ranging steps back (0x80, 0x40 and 0x08); with 0x02 left in place the next start
    // would calibrate instead of range.
    write_reg(bus, kAddr, kSequence, 0xC8);
  }
  // Clears a leftover flag first, or until_ready() would end immediately and result() would read
  // the old block. The new flag is left set for the caller. If no flag ever comes, a simulated
  // second passes and the registers are returned as they are.
  Result single() {
    write_reg(bus, kAddr, kClear, 0x01);
    write_reg(bus, kAddr, kSysrange, 0x01);
    until_ready();
    return result();
  }
};

TEST(Vl53l0x, IdentityAndReferenceRegistersAfterBoot) {
  Fixture f;
  const struct {
    std::uint8_t reg;
    std::size_t len;
    unsigned value;
  } refs[] = {{0xC0, 1, 0xEE}, {0xC1, 1, 0xAA}, {0xC2, 1, 0x10}, {0x51, 2, 0x0099}};
  for (const auto& r : refs) {
    const auto b = read_regs(f.bus, kAddr, r.reg, r.len);
    EXPECT_EQ(r.value, r.len == 1 ? b[0] : static_cast<unsigned>(b[0] << 8 | b[1])) << std::hex << int{r.reg};
  }
  f.tof.set_fitted(false);
  std::uint8_t rx[1];
  const std::uint8_t tx[] = {0xC0};
  EXPECT_EQ(vm::I2cStatus::kAddressNak, f.bus.transfer(kAddr, tx, rx).status);
}

TEST(Vl53l0x, ASingleShotLastsWhatTheTimingRegistersSay) {
  Fixture f;
  f.scene(300);
  // After reset every step is on and the sequence takes about 33 ms.
  EXPECT_NEAR(33.0, f.tof.measurement_time() / 1e6, 0.1);
  struct Case {
    std::uint8_t sequence;
    std::uint16_t final_timeout;  // encoded
  };
  // 0xDC has every ranging step on, 0xC8 drops 0x04 and 0x10, and 0x80 leaves the final range
  // alone.
  for (const Case& c : {Case{0xDC, 0x01DA}, Case{0xC8, 0x01DA}, Case{0xC8, 0x0380}, Case{0x80, 0x0010}}) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.sequence} << " " << c.final_timeout);
    write_reg(f.bus, kAddr, kSequence, c.sequence);
    write_regs(f.bus, kAddr, kFinalTimeout, {static_cast<std::uint8_t>(c.final_timeout >> 8),
                                            static_cast<std::uint8_t>(c.final_timeout & 0xFF)});
    // The documented sum: fixed costs, then each step's share.
    const double macro_final = 2304 * 10 * 1.655;  // ns, at 10 pclks after reset
    const double macro_pre = 2304 * 14 * 1.655;
    // The timeout is a mantissa in the low byte shifted by the high byte, plus one. 0x01DA gives
    // (218 << 1) + 1 = 437 macro periods, about 16.7 ms; 0x0380 gives 1025, about 39 ms.
    const double final_ns = (((c.final_timeout & 0xFF) << (c.final_timeout >> 8)) + 1) * macro_final;
    double expected = 3000e3 + 600e3 + final_ns;
    // With 0xC8 and 0x01DA the sum is 3.6 + 16.66 + 0.6 + 8.22 + 0.6 + 0.69, about 30.4 ms.
    if (c.sequence & 0x40) expected += 600e3 + (0x99 + 1) * macro_pre;
    for (std::uint8_t step : {0x04, 0x08, 0x10})
      if (c.sequence & step) expected += 600e3 + (0x0C + 1) * macro_pre;
    EXPECT_NEAR(expected, static_cast<double>(f.tof.measurement_time()), 2000);

    write_reg(f.bus, kAddr, kClear, 0x01);
    write_reg(f.bus, kAddr, kSysrange, 0x01);
    EXPECT_EQ(0x01, read_reg(f.bus, kAddr, kSysrange));  // not started yet
    f.time.advance(Vl53l0x::kStartLatency);
    EXPECT_EQ(0x00, read_reg(f.bus, kAddr, kSysrange));
    // The latency was already spent above, so it is added back to count from the start command.
    // The 20 us allowance below covers the 10 us polling step.
    const vm::Time took = Vl53l0x::kStartLatency + f.until_ready();
    EXPECT_GE(took, f.tof.measurement_time());
    EXPECT_LT(took, f.tof.measurement_time() + 20 * vm::kMicrosecond);
    EXPECT_FALSE(f.tof.ranging());
  }
}

TEST(Vl53l0x, TheInterruptIsCleared) {
  Fixture f;
  f.bring_up();
  f.scene(300);
  f.single();
  EXPECT_TRUE(f.ready());
  write_reg(f.bus, kAddr, kClear, 0x01);
  EXPECT_FALSE(f.ready());
  EXPECT_EQ(0x00, read_reg(f.bus, kAddr, kClear));
  // Without the new-sample condition nothing is reported.
  write_reg(f.bus, kAddr, kGpioConfig, 0x00);
  // Waits out the full one-second limit inside until_ready(). The range still takes place, which
  // is why the count below is 2.
  f.single();
  f.time.advance(100 * vm::kMillisecond);
  EXPECT_FALSE(f.ready());
  EXPECT_EQ(2u, f.tof.measurements());  // calibrations are not ranges
}

TEST(Vl53l0x, FarNearAndMissingTargets) {
  struct Case {
    const char* name;
    std::optional<double> distance;
    double reflectance;
    std::uint16_t limit;  // 9.7 MCPS, 0 off
    int status;
  };
  // The limit of 32 is 32 / 128 = 0.25 MCPS. At 1800 mm the return is 0.4 * 0.9 / 1.8^2 = 0.11, so
  // it fails with the limit and passes without; at 500 mm it is 1.44. The dark wall at 900 mm
  // returns only 0.025.
  const Case cases[] = {
      {"MidWallValid", 500, 0.9, 32, Vl53l0x::kRangeComplete},
      {"FarWallBelowTheSignalLimit", 1800, 0.9, 32, Vl53l0x::kSignalFail},
      {"FarWallWithoutALimit", 1800, 0.9, 0, Vl53l0x::kRangeComplete},
      {"DarkWallBelowTheLimit", 900, 0.05, 32, Vl53l0x::kSignalFail},
      {"NearWall", 10, 0.9, 32, Vl53l0x::kMinRangeFail},
      {"NoTarget", std::nullopt, 0.9, 32, Vl53l0x::kPhaseFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.bring_up();
    write_regs(f.bus, kAddr, kSignalLimit, {static_cast<std::uint8_t>(c.limit >> 8), static_cast<std::uint8_t>(c.limit)});
    Vl53l0x::Scene s{std::nullopt, 300};
    if (c.distance) s.target = Vl53l0x::Target{*c.distance, c.reflectance, 1.0};
    f.tof.set_scene(s);
    const Result r = f.single();
    EXPECT_EQ(c.status, r.status);
    EXPECT_NEAR(0.3, r.ambient, 0.01);
    if (!c.distance) {
      EXPECT_EQ(8190, r.range);
      EXPECT_EQ(0.0, r.signal);
      continue;
    }
    // Also holds for the failing statuses: with a target present the measured distance is still
    // reported, and only the status marks it as unusable.
    EXPECT_NEAR(*c.distance, r.range, 0.5);
    // The return falls with the square of the distance, up to saturation.
    const double expected = std::min(40.0, 0.4 * c.reflectance / std::pow(*c.distance / 1000, 2));
    EXPECT_NEAR(expected, r.signal, 0.01);
  }
}

TEST(Vl53l0x, LongerPulsesCarryFurther) {
  Fixture f;
  f.bring_up();
  f.scene(1000);
  const double at10 = f.single().signal;
  // The register holds half the period minus one, so 14 pclks is written as 6. The signal grows in
  // proportion to the period, 14 / 10 = 1.4 times.
  write_reg(f.bus, kAddr, kFinalVcsel, 14 / 2 - 1);
  EXPECT_NEAR(1.4 * at10, f.single().signal, 0.01);
}

TEST(Vl53l0x, CalibrationsAndReferenceSpads) {
  Fixture f;
  f.scene(400);
  // Out of reset no reference SPAD is enabled: ranging fails.
  EXPECT_EQ(Vl53l0x::kReferenceFail, f.single().status);
  EXPECT_EQ(0, be16(read_regs(f.bus, kAddr, kRefRate, 2), 0));

  // Each SPAD adds its share of the reference rate.
  write_regs(f.bus, kAddr, kSpads, {0x0F, 0, 0, 0, 0, 0});
  // Run only to refresh the reference rate. Four enabled SPADs must give between 6.4 and 10.4,
  // that is 1.6 to 2.6 each.
  f.single();
  const double four = be16(read_regs(f.bus, kAddr, kRefRate, 2), 0) / 128.0;
  EXPECT_GT(four, 4 * 1.6);
  EXPECT_LT(four, 4 * 2.6);

  // Uncalibrated, the range is off and the return weak.
  const Result raw = f.single();
  EXPECT_EQ(Vl53l0x::kRangeComplete, raw.status);
  EXPECT_NEAR(400 + Vl53l0x::kUncalibratedOffset, raw.range, 0.5);

  for (std::uint8_t step : {0x01, 0x02}) {
    write_reg(f.bus, kAddr, kClear, 0x01);
    write_reg(f.bus, kAddr, kSequence, step);
    write_reg(f.bus, kAddr, kSysrange, 0x01);
    // Nanoseconds divided down to microseconds; the tolerance of 20 covers the polling step.
    EXPECT_NEAR(Vl53l0x::kCalibrationTime / 1e3, f.until_ready() / 1e3, 20);
    write_reg(f.bus, kAddr, kClear, 0x01);
  }
  EXPECT_NE(0, read_reg(f.bus, kAddr, kVhv));
  EXPECT_NE(0, read_reg(f.bus, kAddr, kPhase));
  write_reg(f.bus, kAddr, kSequence, 0xC8);
  const Result calibrated = f.single();
  EXPECT_NEAR(400, calibrated.range, 0.5);
  EXPECT_NEAR(raw.signal / Vl53l0x::kUncalibratedVhvGain, calibrated.signal, 0.05);

  // A new pre-range period needs a new phase calibration.
  write_reg(f.bus, kAddr, kPreVcsel, 18 / 2 - 1);
  EXPECT_NEAR(400 + Vl53l0x::kUncalibratedOffset, f.single().range, 0.5);
}

TEST(Vl53l0x, ContinuousRangingBackToBackAndTimed) {
  struct Case {
    const char* name;
    std::uint8_t start;
    std::uint32_t period_ms;
  };
  for (const Case& c : {Case{"BackToBack", 0x02, 0}, Case{"Timed", 0x04, 100}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.bring_up();
    f.scene(250);
    // The period is four bytes, most significant first, and only the last is filled in, so a case
    // here cannot go above 255 ms.
    write_regs(f.bus, kAddr, 0x04, {0, 0, 0, static_cast<std::uint8_t>(c.period_ms)});
    const vm::Time length = f.tof.measurement_time();
    const vm::Time cycle = c.period_ms ? c.period_ms * vm::kMillisecond : length;
    write_reg(f.bus, kAddr, kSysrange, c.start);
    EXPECT_TRUE(f.tof.continuous());
    std::vector<vm::Time> ready_at;
    const vm::Time t0 = f.time.now;
    for (int i = 0; i < 4; ++i) {
      f.until_ready(50 * vm::kMicrosecond);
      ready_at.push_back(f.time.now - t0);
      EXPECT_EQ(Vl53l0x::kRangeComplete, f.result().status);
      write_reg(f.bus, kAddr, kClear, 0x01);
    }
    // The first sample needs one measurement length and each later one a further cycle: timed
    // ranging at 100 ms is due at length, length + 100 ms and so on. Polling every 50 us explains
    // the 60 us tolerance.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(static_cast<double>(length + i * cycle), ready_at[i], 60e3) << i;

    // Stopping lets the measurement under way finish, then nothing more.
    write_reg(f.bus, kAddr, kSysrange, 0x00);
    // Long enough for a measurement under way to end, so the count taken next must stay put.
    f.time.advance(cycle + length);
    const std::uint64_t n = f.tof.measurements();
    f.time.advance(5 * cycle);
    read_reg(f.bus, kAddr, kIntStatus);
    EXPECT_EQ(n, f.tof.measurements());
    EXPECT_FALSE(f.tof.ranging());
  }
}

TEST(Vl53l0x, AContinuousSensorLeftAloneKeepsOnlyItsLatestResult) {
  Fixture f;
  f.bring_up();
  f.scene(250);
  write_reg(f.bus, kAddr, kSysrange, 0x02);
  f.time.advance(10 * vm::kSecond);
  f.scene(600);
  f.time.advance(f.tof.measurement_time());
  EXPECT_NEAR(600, f.result().range, 0.5);
  const double length = static_cast<double>(f.tof.measurement_time());
  // Measurements go on although the flag is never cleared: at about 30.4 ms each, some 330 fit
  // into the elapsed time.
  EXPECT_NEAR((10 * vm::kSecond + length) / length, static_cast<double>(f.tof.measurements()), 1);
}

TEST(Vl53l0x, NoiseFollowsTheSignalItsAmbientAndTheTimeout) {
  Fixture f(1.0);
  f.bring_up();
  for (double d : {300.0, 1200.0}) {
    f.scene(d, 0.9, 300);
    std::vector<double> ranges;
    for (int i = 0; i < 400; ++i) ranges.push_back(f.single().range);
    double mean = 0, var = 0;
    for (double r : ranges) mean += r / ranges.size();
    for (double r : ranges) var += (r - mean) * (r - mean) / (ranges.size() - 1);
    const Result last = f.single();
    const double sigma = f.tof.sigma_mm(last.signal, last.ambient);
    // Three standard errors of a mean over 400 shots, plus half a millimetre for rounding to whole
    // millimetres.
    EXPECT_NEAR(d, mean, 3 * sigma / std::sqrt(400.0) + 0.5) << d;
    // The spread of 400 samples is itself uncertain by about 3.5 percent, so 15 percent leaves
    // some four times that.
    EXPECT_NEAR(sigma, std::sqrt(var), 0.15 * sigma) << d;
  }
  // Further is noisier; a longer final range averages it down.
  const double sigma_far = f.tof.sigma_mm(0.3, 0.3);
  EXPECT_GT(sigma_far, f.tof.sigma_mm(3.0, 0.3));
  write_regs(f.bus, kAddr, kFinalTimeout, {0x03, 0x80});
  EXPECT_LT(f.tof.sigma_mm(0.3, 0.3), sigma_far);
}

TEST(Vl53l0x, MisuseIsAGuestError) {
  Fixture f;
  f.bring_up();
  f.scene(300);
  write_reg(f.bus, kAddr, kSysrange, 0x01);
  write_reg(f.bus, kAddr, kSysrange, 0x01);  // while ranging
  write_reg(f.bus, kAddr, kSequence, 0x81);  // a calibration with ranging steps
  write_reg(f.bus, kAddr, kFinalVcsel, 0x07);  // 16 pclks
  write_reg(f.bus, kAddr, 0xC0, 0x00);        // identity is read-only
  // One error for each of the four marked writes. The count is exact, so bring_up() and the first
  // start must log none.
  EXPECT_EQ(4u, f.tof.log().count(DeviceLog::Kind::kGuestError));
  EXPECT_EQ(0xEE, read_reg(f.bus, kAddr, 0xC0));
}

}  // namespace
}  // namespace sim
