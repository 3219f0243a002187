/*
 * Simulates the magnetometer by working out results on demand: wrote_cntl1 stores the mode and the
 * time its first result is due, and begin_transfer produces that result when a transfer comes at
 * or after that time. Each result goes into the register bank as adjusted counts with its status
 * bits. The read handlers then clear status and use reading_ to hold back the next result until
 * ST2 is read. Fuse-ROM mode measures nothing and opens the sensitivity values to reading.
 */
#include "devices/ak8963.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr Access kRO = Access::kReadOnly;
constexpr Access kRW = Access::kReadWrite;

constexpr std::uint8_t kSt1 = 0x02;
constexpr std::uint8_t kHxl = 0x03;
constexpr std::uint8_t kSt2 = 0x09;
constexpr std::uint8_t kCntl1 = 0x0A;
constexpr std::uint8_t kAsax = 0x10;

constexpr std::uint8_t kSt1Drdy = 0x01;
constexpr std::uint8_t kSt1Dor = 0x02;
constexpr std::uint8_t kSt2Hofl = 0x08;
constexpr std::uint8_t kSt2Bitm = 0x10;
constexpr std::uint8_t kCntl1Bit = 0x10;
constexpr std::uint8_t kCntl1Mode = 0x0F;
constexpr std::uint8_t kCntl2Srst = 0x01;

// The switch in wrote_cntl1 has no default case and relies on this check, so a mode added here
// needs a case there too.
bool valid_mode(std::uint8_t m) {
  switch (m) {
    case Ak8963::kPowerDown:
    case Ak8963::kSingle:
    case Ak8963::kContinuous1:
    case Ak8963::kExternalTrigger:
    case Ak8963::kContinuous2:
    case Ak8963::kSelfTest:
    case Ak8963::kFuseRom:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::span<const Ak8963::Def> Ak8963::table() {
  using A = Ak8963;
  constexpr auto data = &A::read_data;
  // Static storage lets the register bank keep using the returned span after this function ends.
  static constexpr auto kTable = std::to_array<Def>({
      {0x00, "WIA", kDeviceId, kRO},
      {0x01, "INFO", 0x00, kRO, 0, nullptr, nullptr, false},
      {0x02, "ST1", 0x00, kRO, 0xFC},
      {0x03, "HXL", 0, kRO, 0, data},
      {0x04, "HXH", 0, kRO, 0, data},
      {0x05, "HYL", 0, kRO, 0, data},
      {0x06, "HYH", 0, kRO, 0, data},
      {0x07, "HZL", 0, kRO, 0, data},
      {0x08, "HZH", 0, kRO, 0, data},
      {0x09, "ST2", 0x00, kRO, 0xE7, &A::read_st2},
      {0x0A, "CNTL1", 0x00, kRW, 0xE0, nullptr, &A::wrote_cntl1},
      {0x0B, "CNTL2", 0x00, kRW, 0xFE, nullptr, &A::wrote_cntl2},
      {0x0C, "ASTC", 0x00, kRW, 0xBF, nullptr, nullptr, false},
      {0x0D, "TS1", 0x00, kRW, 0, nullptr, nullptr, false},
      {0x0E, "TS2", 0x00, kRW, 0, nullptr, nullptr, false},
      {0x0F, "I2CDIS", 0x00, kRW, 0, nullptr, nullptr, false},
      {0x10, "ASAX", 0, kRO, 0, &A::read_asa},
      {0x11, "ASAY", 0, kRO, 0, &A::read_asa},
      {0x12, "ASAZ", 0, kRO, 0, &A::read_asa},
  });
  return kTable;
}

Ak8963::Ak8963(Options options, Clock clock)
    : clock_(std::move(clock)),
      options_(options),
      regs_(*this, log_, table()),
      rng_(seed32(options.seed)) {}

bool Ak8963::output_16bit() const { return (regs_.get(kCntl1) & kCntl1Bit) != 0; }

// An ASA of 176 gives 48 / 256 + 1 = 1.1875. Over the whole byte range the factor runs from 0.5 to
// just under 1.5, so dividing by it never meets zero. An axis outside 0 to 2 makes at() throw.
double Ak8963::adjustment(int axis) const {
  return (options_.asa.at(static_cast<std::size_t>(axis)) - 128) / 256.0 + 1.0;
}

void Ak8963::begin_transfer() {
  // A pending ST2 read leaves next_measurement_ untouched; the time lost shows up as missed
  // periods once reading resumes.
  if (!measuring_ || reading_) return;
  const vm::Time now = clock_();
  if (now < next_measurement_) return;
  const vm::Time done = next_measurement_;
  if (mode_ == kContinuous1 || mode_ == kContinuous2) {
    const vm::Time period = mode_ == kContinuous1 ? kContinuous1Period : kContinuous2Period;
    // In the 125 ms mode a first result is due 7.2 ms after the mode write. A transfer at 300 ms
    // finds 2 missed, reports DOR and sets the next due time to 382.2 ms.
    const vm::Time missed = (now - done) / period;
    next_measurement_ = done + (missed + 1) * period;
    // The field is taken at the time of the transfer, so after missed periods the sample is the
    // current one, not the oldest.
    complete_measurement(now, missed > 0);
  } else {
    // Single and self-test modes both end here after one result.
    complete_measurement(now, false);
    // Only the mode bits are cleared, so the output width chosen in CNTL1 survives the return to
    // power-down.
    regs_.clear_bits(kCntl1, kCntl1Mode);
    // The wait before the next mode counts from the due time, however late the host polls.
    enter_power_down(done);
  }
}

void Ak8963::complete_measurement(vm::Time at, bool skipped) {
  const Axes3 b = provider_ ? provider_(at) : field_;
  // The width bit is read when the result is produced, and the same value picks the resolution,
  // the limit and BITM, so these agree within a sample.
  const bool bit16 = output_16bit();
  const double resolution = bit16 ? kResolution16 : kResolution14;
  const double limit = bit16 ? kMax16 : kMax14;
  const double sigma = kNoiseUt * options_.noise_scale;

  for (std::size_t i = 0; i < 3; ++i) {
    double ut = b[i];
    if (sigma > 0) ut += sigma * noise_(rng_);
    // With 60 µT, 16-bit output and an ASA of 176, this is 60 / (0.15 * 1.1875) = 336.8, rounded
    // to 337 or 0x0151, so the low register gets 0x51 and the high one 0x01. The limits fit in
    // int16_t, which the cast below needs.
    const double counts =
        std::clamp(std::round(ut / (resolution * adjustment(static_cast<int>(i)))), -limit, limit);
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(counts));
    regs_.set(static_cast<std::uint8_t>(kHxl + 2 * i), static_cast<std::uint8_t>(raw & 0xFF));
    regs_.set(static_cast<std::uint8_t>(kHxl + 2 * i + 1), static_cast<std::uint8_t>(raw >> 8));
  }
  const bool overflow = std::abs(b[0]) + std::abs(b[1]) + std::abs(b[2]) >= kOverflowUt;
  // An unread previous result counts as an overrun even when no period was skipped, so DRDY is
  // tested before ST1 is overwritten.
  const bool overrun = skipped || (regs_.get(kSt1) & kSt1Drdy) != 0;
  regs_.set(kSt1, static_cast<std::uint8_t>(kSt1Drdy | (overrun ? kSt1Dor : 0)));
  regs_.set(kSt2, static_cast<std::uint8_t>((overflow ? kSt2Hofl : 0) | (bit16 ? kSt2Bitm : 0)));
}

void Ak8963::enter_power_down(vm::Time at) {
  mode_ = kPowerDown;
  measuring_ = false;
  powered_down_at_ = at;
}

std::uint8_t Ak8963::read_data(std::uint8_t addr) {
  regs_.clear_bits(kSt1, kSt1Drdy | kSt1Dor);
  reading_ = true;
  return regs_.get(addr);
}

std::uint8_t Ak8963::read_st2(std::uint8_t addr) {
  regs_.clear_bits(kSt1, kSt1Drdy | kSt1Dor);
  reading_ = false;
  return regs_.get(addr);
}

// The table maps this handler to 0x10 to 0x12 only, which keeps the unchecked index within 0 to 2;
// 0x11 reads asa[1].
std::uint8_t Ak8963::read_asa(std::uint8_t addr) {
  if (mode_ != kFuseRom) {
    log_.guest_error(register_log::key(register_log::kRead, addr),
                     "fuse ROM read at 0x%02x outside fuse-ROM mode", addr);
    return 0;
  }
  return options_.asa[static_cast<std::size_t>(addr - kAsax)];
}

void Ak8963::wrote_cntl1(std::uint8_t addr, std::uint8_t, std::uint8_t new_value) {
  using namespace register_log;
  const vm::Time now = clock_();
  const std::uint8_t mode = new_value & kCntl1Mode;

  if (!valid_mode(mode)) {
    log_.guest_error(key(kValue, addr), "CNTL1 mode 0x%x is prohibited", mode);
    enter_power_down(now);
    return;
  }
  if (mode != kPowerDown) {
    // A direct change between modes is logged but still carried out below.
    if (mode_ != kPowerDown)
      log_.guest_error(key(kValue, addr), "CNTL1 mode 0x%x -> 0x%x without power-down", mode_,
                       mode);
    else if (powered_down_at_ && now - *powered_down_at_ < kModeChangeWait)
      log_.guest_error(key(kValue, addr) | 0x1000, "CNTL1 mode 0x%x set too soon after power-down",
                       mode);
  }

  switch (mode) {
    case kPowerDown:
      // A repeated power-down write keeps the earlier timestamp, so the wait is measured from the
      // first one.
      if (mode_ != kPowerDown) enter_power_down(now);
      return;
    case kExternalTrigger:
      log_.unimplemented(key(kValue, addr), "external-trigger measurement mode");
      mode_ = mode;
      // Without this, a due time left from an earlier mode could still produce a result.
      measuring_ = false;
      return;
    case kSelfTest:
      // Measures like a single measurement, without the internal test field.
      log_.unimplemented(key(kValue, addr) | 0x2000, "self-test field");
      [[fallthrough]];
    case kSingle:
    case kContinuous1:
    case kContinuous2:
      mode_ = mode;
      measuring_ = true;
      next_measurement_ = now + kMeasurementTime;
      return;
    case kFuseRom:
      mode_ = mode;
      measuring_ = false;
      return;
  }
}

void Ak8963::wrote_cntl2(std::uint8_t, std::uint8_t, std::uint8_t new_value) {
  if ((new_value & kCntl2Srst) == 0) return;
  // Soft reset: every register to its reset value, SRST included.
  regs_.reset();
  mode_ = kPowerDown;
  // next_measurement_ may stay stale, as it is read only while measuring_ is set, and setting
  // measuring_ always comes with a new due time.
  measuring_ = false;
  reading_ = false;
  powered_down_at_.reset();
}

}  // namespace sim
