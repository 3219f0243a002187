/*
 * Simulates the magnetometer without a timer: a mode write stores when the next measurement is
 * due, and begin_transfer fills in the data registers once that time has passed. Reading a data
 * register sets reading_, which holds back new results until ST2 is read, so the bytes of one
 * sample are not mixed with the next. The register table routes reads and writes to the handlers
 * that change this state.
 */
#include "devices/ak09916.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr Access kRO = Access::kReadOnly;
constexpr Access kRW = Access::kReadWrite;

constexpr std::uint8_t kSt1 = 0x10;
constexpr std::uint8_t kHxl = 0x11;
constexpr std::uint8_t kSt2 = 0x18;
constexpr std::uint8_t kCntl2 = 0x31;

constexpr std::uint8_t kSt1Drdy = 0x01;
constexpr std::uint8_t kSt1Dor = 0x02;
constexpr std::uint8_t kSt2Hofl = 0x08;
constexpr std::uint8_t kCntl3Srst = 0x01;

}  // namespace

std::span<const Ak09916::Def> Ak09916::table() {
  using A = Ak09916;
  constexpr auto data = &A::read_data;
  constexpr bool kGap = false;
  // Static storage keeps the span returned below valid after the call.
  static constexpr auto kTable = std::to_array<Def>({
      {0x00, "WIA1", kCompanyId, kRO},
      {0x01, "WIA2", kDeviceId, kRO},
      {0x02, "RSV1", 0x00, kRO, 0, nullptr, nullptr, kGap},
      {0x03, "RSV2", 0x00, kRO, 0, nullptr, nullptr, kGap},
      {0x10, "ST1", 0x00, kRO, 0xFC},
      {0x11, "HXL", 0, kRO, 0, data},
      {0x12, "HXH", 0, kRO, 0, data},
      {0x13, "HYL", 0, kRO, 0, data},
      {0x14, "HYH", 0, kRO, 0, data},
      {0x15, "HZL", 0, kRO, 0, data},
      {0x16, "HZH", 0, kRO, 0, data},
      // Read in the same burst as the data on the real part, without meaning.
      {0x17, "TMPS", 0, kRO},
      {0x18, "ST2", 0x00, kRO, 0xF7, &A::read_st2},
      {0x30, "CNTL1", 0x00, kRW, 0xFF},
      {0x31, "CNTL2", 0x00, kRW, 0xE0, nullptr, &A::wrote_cntl2},
      {0x32, "CNTL3", 0x00, kRW, 0xFE, nullptr, &A::wrote_cntl3},
      {0x33, "TS1", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x34, "TS2", 0x00, kRW, 0, nullptr, nullptr, kGap},
  });
  return kTable;
}

Ak09916::Ak09916(Options options, Clock clock)
    : clock_(std::move(clock)), options_(options), regs_(*this, log_, table()), rng_(seed32(options.seed)) {}

// The 0 also serves as a test: begin_transfer takes it to mean a one-shot mode, and wrote_cntl2
// rejects a mode with period 0 unless it names that mode itself.
vm::Time Ak09916::period(std::uint8_t mode) {
  switch (mode) {
    case kContinuous1: return 100 * vm::kMillisecond;
    case kContinuous2: return 50 * vm::kMillisecond;
    case kContinuous3: return 20 * vm::kMillisecond;
    case kContinuous4: return 10 * vm::kMillisecond;
    default: return 0;
  }
}

void Ak09916::begin_transfer() {
  // While reading_ is set the due time stays put, so the periods that pass meanwhile count as
  // missed later.
  if (!measuring_ || reading_) return;
  const vm::Time now = clock_();
  if (now < next_measurement_) return;
  const vm::Time done = next_measurement_;
  if (const vm::Time p = period(mode_); p != 0) {
    // With a 10 ms period, a result due at 8.5 ms and a transfer at 31 ms, missed is 2 and the
    // next due time is 38.5 ms, so the original phase is kept.
    const vm::Time missed = (now - done) / p;
    next_measurement_ = done + (missed + 1) * p;
    complete_measurement(now, missed > 0);
  } else {
    complete_measurement(now, false);
    regs_.set(kCntl2, kPowerDown);
    // Power-down starts when the measurement was due, not at this transfer, so a late poll does
    // not prolong the mode-change wait.
    enter_power_down(done);
  }
}

void Ak09916::complete_measurement(vm::Time at, bool skipped) {
  const Axes3 b = provider_ ? provider_(at) : field_;
  const double sigma = kNoiseUt * options_.noise_scale;
  for (std::size_t i = 0; i < 3; ++i) {
    double ut = b[i];
    // With a noise scale of 0 the generator is not drawn from at all.
    if (sigma > 0) ut += sigma * noise_(rng_);
    // The clamp keeps the value within int16_t before the cast. For example, -30 µT gives -200
    // counts, 0xFF38, stored as 0x38 in the low register and 0xFF in the high one.
    const double counts = std::clamp(std::round(ut / kResolution), double{-kMax}, double{kMax});
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(counts));
    regs_.set(static_cast<std::uint8_t>(kHxl + 2 * i), static_cast<std::uint8_t>(raw & 0xFF));
    regs_.set(static_cast<std::uint8_t>(kHxl + 2 * i + 1), static_cast<std::uint8_t>(raw >> 8));
  }
  // The sum uses the field without noise. Axes of 3000, 1500 and 500 µT set HOFL although each
  // alone is within range.
  const bool overflow = std::abs(b[0]) + std::abs(b[1]) + std::abs(b[2]) >= kOverflowUt;
  // This must look at the old DRDY before the next line sets it again.
  const bool overrun = skipped || (regs_.get(kSt1) & kSt1Drdy) != 0;
  regs_.set(kSt1, static_cast<std::uint8_t>(kSt1Drdy | (overrun ? kSt1Dor : 0)));
  regs_.set(kSt2, overflow ? kSt2Hofl : 0);
}

void Ak09916::enter_power_down(vm::Time at) {
  mode_ = kPowerDown;
  measuring_ = false;
  powered_down_at_ = at;
}

std::uint8_t Ak09916::read_data(std::uint8_t addr) {
  regs_.clear_bits(kSt1, kSt1Drdy);
  reading_ = true;
  return regs_.get(addr);
}

std::uint8_t Ak09916::read_st2(std::uint8_t addr) {
  // DOR outlasts the data reads and is cleared here, while DRDY is left as it is.
  regs_.clear_bits(kSt1, kSt1Dor);
  reading_ = false;
  return regs_.get(addr);
}

void Ak09916::wrote_cntl2(std::uint8_t addr, std::uint8_t, std::uint8_t mode) {
  using namespace register_log;
  const vm::Time now = clock_();
  const bool valid = mode == kPowerDown || mode == kSingle || mode == kSelfTest || period(mode) != 0;
  if (!valid) {
    log_.guest_error(key(kValue, addr), "CNTL2 mode 0x%02x is prohibited", mode);
    enter_power_down(now);
    return;
  }
  if (mode != kPowerDown) {
    // Both timing errors are only logged; the new mode still takes effect and its measurement
    // starts afresh.
    if (mode_ != kPowerDown)
      log_.guest_error(key(kValue, addr), "CNTL2 mode 0x%02x -> 0x%02x without power-down", mode_, mode);
    else if (powered_down_at_ && now - *powered_down_at_ < kModeChangeWait)
      log_.guest_error(key(kValue, addr) | 0x1000, "CNTL2 mode 0x%02x set too soon after power-down", mode);
  }
  if (mode == kPowerDown) {
    // Writing power-down again keeps the first timestamp, so it does not restart the wait.
    if (mode_ != kPowerDown) enter_power_down(now);
    return;
  }
  if (mode == kSelfTest) log_.unimplemented(key(kValue, addr) | 0x2000, "self-test field");
  mode_ = mode;
  measuring_ = true;
  next_measurement_ = now + kMeasurementTime;
}

void Ak09916::wrote_cntl3(std::uint8_t, std::uint8_t, std::uint8_t value) {
  if ((value & kCntl3Srst) == 0) return;
  // Soft reset: every register to its reset value, SRST included.
  regs_.reset();
  mode_ = kPowerDown;
  measuring_ = false;
  reading_ = false;
  // With no timestamp, a mode set right after the reset is not reported as too soon.
  powered_down_at_.reset();
}

}  // namespace sim
