/*
 * Simulates a ranging sensor lazily: no event fires when a measurement ends; the state is brought
 * up to date when somebody looks. Each transfer, and the accessors that report progress, first
 * call catch_up, which finishes whatever was due by the clock's time. A write to SYSRANGE_START
 * enters start, which fixes the end time from the registers; catch_up then runs complete or
 * complete_calibration, whose results go back into the register bank for the guest to read. The
 * register bank thus holds both the settings and the results, while state_, started_at_ and due_
 * carry the measurement under way.
 */
#include "devices/vl53l0x.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr Access kRO = Access::kReadOnly;
constexpr Access kRW = Access::kReadWrite;

// For values wider than a byte the constant is the address of the high byte; the following bytes
// are reached by adding to it.
constexpr std::uint8_t kSysrangeStart = 0x00;
constexpr std::uint8_t kSequenceConfig = 0x01;
constexpr std::uint8_t kInterMeasurement = 0x04;
constexpr std::uint8_t kInterruptConfig = 0x0A;
constexpr std::uint8_t kInterruptClear = 0x0B;
constexpr std::uint8_t kInterruptStatus = 0x13;
constexpr std::uint8_t kResultRange = 0x14;
constexpr std::uint8_t kSignalLimit = 0x44;
constexpr std::uint8_t kMsrcTimeout = 0x46;
constexpr std::uint8_t kPreVcsel = 0x50;
constexpr std::uint8_t kPreTimeout = 0x51;
constexpr std::uint8_t kFinalVcsel = 0x70;
constexpr std::uint8_t kFinalTimeout = 0x71;
constexpr std::uint8_t kSpadEnables = 0xB0;
constexpr std::uint8_t kRefRate = 0xB6;
constexpr std::uint8_t kVhvResult = 0xCB;
constexpr std::uint8_t kPhaseResult = 0xEE;

constexpr std::uint8_t kStartStop = 0x01;
constexpr std::uint8_t kBackToBack = 0x02;
constexpr std::uint8_t kTimed = 0x04;

constexpr std::uint8_t kStepVhv = 0x01;
constexpr std::uint8_t kStepPhase = 0x02;
constexpr std::uint8_t kStepMsrc = 0x04;
constexpr std::uint8_t kStepDss = 0x08;
constexpr std::uint8_t kStepTcc = 0x10;
constexpr std::uint8_t kStepPre = 0x40;
constexpr std::uint8_t kStepFinal = 0x80;
constexpr std::uint8_t kCalibrationSteps = kStepVhv | kStepPhase;

constexpr std::uint8_t kNewSampleReady = 0x04;
constexpr int kMaxTimeoutExponent = 16;

// Valid VCSEL periods, pclks.
constexpr int kPreMin = 12, kPreMax = 18, kFinalMin = 8, kFinalMax = 14;

// Converts a rate to 9.7 fixed point: 1.0 MCPS gives 128 and 0.36 gives 46. Clamping before the
// cast keeps a large rate from wrapping round to a small one.
std::uint16_t to_9_7(double mcps) {
  return static_cast<std::uint16_t>(std::clamp(std::round(mcps * 128.0), 0.0, 65535.0));
}

}  // namespace

// Ties register addresses to behaviour. Registers with a hook act or check when accessed; the
// other settings are plain storage that the timing and signal methods look up when they need them,
// so a write to them needs no extra code.
std::span<const Vl53l0x::Def> Vl53l0x::table() {
  using V = Vl53l0x;
  constexpr bool kGap = false;
  // Static storage keeps the returned span valid after the call.
  static constexpr auto kTable = std::to_array<Def>({
      {0x00, "SYSRANGE_START", 0x00, kRW, 0xF8, &V::read_sysrange, &V::wrote_sysrange},
      {0x01, "SYSTEM_SEQUENCE_CONFIG", 0xDC, kRW, 0x20, nullptr, &V::wrote_sequence},
      {0x04, "SYSTEM_INTERMEASUREMENT_PERIOD_3", 0, kRW},
      {0x05, "SYSTEM_INTERMEASUREMENT_PERIOD_2", 0, kRW},
      {0x06, "SYSTEM_INTERMEASUREMENT_PERIOD_1", 0, kRW},
      {0x07, "SYSTEM_INTERMEASUREMENT_PERIOD_0", 0, kRW},
      {0x0A, "SYSTEM_INTERRUPT_CONFIG_GPIO", 0x00, kRW, 0xF8, nullptr, &V::wrote_interrupt_config},
      {0x0B, "SYSTEM_INTERRUPT_CLEAR", 0x00, kRW, 0xF8, nullptr, &V::wrote_interrupt_clear},
      {0x13, "RESULT_INTERRUPT_STATUS", 0x00, kRO, 0xF8},
      {0x14, "RESULT_RANGE_STATUS", 0x00, kRO},
      {0x15, "RESULT_RANGE_1", 0x00, kRO},
      {0x16, "RESULT_EFFECTIVE_SPAD_RTN_HI", 0x00, kRO},
      {0x17, "RESULT_EFFECTIVE_SPAD_RTN_LO", 0x00, kRO},
      {0x18, "RESULT_RANGE_4", 0x00, kRO},
      {0x19, "RESULT_RANGE_5", 0x00, kRO},
      {0x1A, "RESULT_SIGNAL_RATE_RTN_HI", 0x00, kRO},
      {0x1B, "RESULT_SIGNAL_RATE_RTN_LO", 0x00, kRO},
      {0x1C, "RESULT_AMBIENT_RATE_RTN_HI", 0x00, kRO},
      {0x1D, "RESULT_AMBIENT_RATE_RTN_LO", 0x00, kRO},
      {0x1E, "RESULT_RANGE_MM_HI", 0x00, kRO},
      {0x1F, "RESULT_RANGE_MM_LO", 0x00, kRO},
      {0x44, "FINAL_RANGE_CONFIG_MIN_COUNT_RATE_RTN_LIMIT_HI", 0x00, kRW},
      {0x45, "FINAL_RANGE_CONFIG_MIN_COUNT_RATE_RTN_LIMIT_LO", 0x00, kRW},
      {0x46, "MSRC_CONFIG_TIMEOUT_MACROP", 0x0C, kRW},
      {0x50, "PRE_RANGE_CONFIG_VCSEL_PERIOD", 0x06, kRW, 0, nullptr, &V::wrote_vcsel},
      {0x51, "PRE_RANGE_CONFIG_TIMEOUT_MACROP_HI", 0x00, kRW},
      {0x52, "PRE_RANGE_CONFIG_TIMEOUT_MACROP_LO", 0x99, kRW},
      {0x70, "FINAL_RANGE_CONFIG_VCSEL_PERIOD", 0x04, kRW, 0, nullptr, &V::wrote_vcsel},
      {0x71, "FINAL_RANGE_CONFIG_TIMEOUT_MACROP_HI", 0x01, kRW},
      {0x72, "FINAL_RANGE_CONFIG_TIMEOUT_MACROP_LO", 0xDA, kRW},
      // GPIO1 is not wired on the robot: its polarity is stored only.
      {0x84, "GPIO_HV_MUX_ACTIVE_HIGH", 0x11, kRW, 0xEF},
      // The bus has no voltage: the I/O level setting is stored only.
      {0x89, "VHV_CONFIG_PAD_SCL_SDA__EXTSUP_HV", 0x00, kRW, 0xFE},
      {0x8A, "I2C_SLAVE_DEVICE_ADDRESS", 0x29, kRW, 0x80, nullptr, nullptr, kGap},
      {0xB0, "GLOBAL_CONFIG_SPAD_ENABLES_REF_0", 0x00, kRW},
      {0xB1, "GLOBAL_CONFIG_SPAD_ENABLES_REF_1", 0x00, kRW},
      {0xB2, "GLOBAL_CONFIG_SPAD_ENABLES_REF_2", 0x00, kRW},
      {0xB3, "GLOBAL_CONFIG_SPAD_ENABLES_REF_3", 0x00, kRW},
      {0xB4, "GLOBAL_CONFIG_SPAD_ENABLES_REF_4", 0x00, kRW},
      {0xB5, "GLOBAL_CONFIG_SPAD_ENABLES_REF_5", 0x00, kRW},
      {0xB6, "RESULT_PEAK_SIGNAL_RATE_REF_HI", 0x00, kRO},
      {0xB7, "RESULT_PEAK_SIGNAL_RATE_REF_LO", 0x00, kRO},
      {0xC0, "IDENTIFICATION_MODEL_ID", kModelId, kRO},
      {0xC1, "IDENTIFICATION_MODULE_TYPE", 0xAA, kRO},
      {0xC2, "IDENTIFICATION_REVISION_ID", kRevisionId, kRO},
      {0xCB, "RESULT_VHV_CALIBRATION", 0x00, kRO, 0xC0},
      {0xEE, "RESULT_PHASE_CALIBRATION", 0x00, kRO, 0x80},
  });
  return kTable;
}

// The register bank is given log_, so log_ must stay declared before regs_ in the class. The same
// rng_ serves the SPAD spread and later the range noise: equal seeds give the same part and noise
// sequence, and an extra draw here would shift all the noise that follows.
Vl53l0x::Vl53l0x(Options options, Clock clock)
    : clock_(std::move(clock)),
      options_(options),
      regs_(*this, log_, table()),
      rng_(seed32(options.seed ^ 0x7F1A5EEDULL)) {
  // Each part's reference SPADs differ a little in sensitivity.
  std::uniform_real_distribution<double> spread(1.6, 2.6);
  for (double& s : ref_spad_mcps_) s = spread(rng_);
}

// The measurement count, the SPAD sensitivities and the random sequence survive, as they are not
// register state. started_at_ and due_ may keep old values because catch_up ignores them while
// idle.
void Vl53l0x::power_on_reset() {
  regs_.reset();
  state_ = State::kIdle;
  continuous_ = false;
  stop_requested_ = false;
  vhv_calibrated_ = false;
  phase_calibrated_ = false;
}

// Big-endian: with the reset values 0x01 at 0x71 and 0xDA at 0x72 this gives 0x01DA.
std::uint16_t Vl53l0x::get16(std::uint8_t addr) const {
  return static_cast<std::uint16_t>(regs_.get(addr) << 8 | regs_.get(static_cast<std::uint8_t>(addr + 1)));
}

void Vl53l0x::put16(std::uint8_t addr, std::uint16_t v) {
  regs_.set(addr, static_cast<std::uint8_t>(v >> 8));
  regs_.set(static_cast<std::uint8_t>(addr + 1), static_cast<std::uint8_t>(v & 0xFF));
}

// A register value of 0x04 means (4 + 1) * 2 = 10 pclks. Values outside the valid range are merely
// logged by wrote_vcsel, so this can return periods beyond it.
int Vl53l0x::vcsel_pclks(std::uint8_t vcsel_reg) const { return (regs_.get(vcsel_reg) + 1) * 2; }

// In nanoseconds: 10 pclks give 2304 * 10 * 1.655 = 38131 after rounding.
vm::Time Vl53l0x::macro_period(std::uint8_t vcsel_reg) const {
  return static_cast<vm::Time>(std::llround(kPllPerMacroPclk * vcsel_pclks(vcsel_reg) * kPllPeriodNs));
}

vm::Time Vl53l0x::timeout(std::uint8_t timeout_reg, std::uint8_t vcsel_reg) const {
  const std::uint16_t v = get16(timeout_reg);
  // No timeout the sequence can hold needs an exponent beyond 16; larger
  // ones count as 16.
  const int exponent = std::min(v >> 8, kMaxTimeoutExponent);
  // 0x01DA has exponent 1 and mantissa 218, so 218 * 2 + 1 = 437 macro periods, or 16.66 ms at 10
  // pclks. The added 1 means a zero register still lasts one macro period, which sigma_mm relies
  // on when it divides by the timeout.
  const vm::Time macros = (static_cast<vm::Time>(v & 0xFF) << exponent) + 1;
  return macros * macro_period(vcsel_reg);
}

// With the reset registers: 3 ms of overhead, three short steps of 0.6 + 0.69 ms, the pre-range at
// 0.6 + 8.22 ms and the final range at 0.6 + 16.66 ms, 32.97 ms in all. With no step enabled the
// overhead remains, so the result is never zero and catch_up can divide by a cycle built from it.
vm::Time Vl53l0x::measurement_time() const {
  const std::uint8_t seq = regs_.get(kSequenceConfig);
  // A calibration bit overrides any ranging steps set with it, matching the choice made in start.
  if (seq & kCalibrationSteps) return kCalibrationTime;
  const vm::Time msrc = (regs_.get(kMsrcTimeout) + 1) * macro_period(kPreVcsel);
  vm::Time t = kStartOverhead + kEndOverhead;
  for (std::uint8_t step : {kStepTcc, kStepDss, kStepMsrc})
    if (seq & step) t += kStepOverhead + msrc;
  if (seq & kStepPre) t += kStepOverhead + timeout(kPreTimeout, kPreVcsel);
  if (seq & kStepFinal) t += kStepOverhead + timeout(kFinalTimeout, kFinalVcsel);
  return t;
}

double Vl53l0x::signal_mcps(const Target& t) const {
  // Distances under 10 mm count as 10 mm, so a target at zero doesn't divide by zero.
  const double metres = std::max(t.distance, 10.0) / 1000.0;
  // A target of reflectance 0.9 met head-on at 1 m with 10 pclks returns 0.36 MCPS, or 0.108
  // before the VHV calibration. At 50 mm the formula gives 144, which the cap below cuts to 40.
  double s = kSignalAt1m * std::clamp(t.reflectance, 0.0, 1.0) * std::clamp(t.cos_incidence, 0.0, 1.0) *
             (vcsel_pclks(kFinalVcsel) / 10.0) / (metres * metres);
  if (!vhv_calibrated_) s *= kUncalibratedVhvGain;
  return std::min(s, kSaturationMcps);
}

// For a signal of 0.36 without ambient light, shot is 7.5 * 0.6 / 0.36 = 12.5 mm; with the reset
// timeout of 16.66 ms averaging is 1.2 and sigma about 13.8 mm. A signal of zero, as from a target
// with no reflectance, gives infinity instead of a division by zero.
double Vl53l0x::sigma_mm(double signal, double ambient) const {
  if (signal <= 0) return std::numeric_limits<double>::infinity();
  const double shot = kSigmaShot * std::sqrt(signal + ambient) / signal;
  const double final_timeout = static_cast<double>(timeout(kFinalTimeout, kFinalVcsel));
  const double averaging = static_cast<double>(kReferenceTimeout) / final_timeout;
  return std::sqrt(kSigmaFloor * kSigmaFloor + shot * shot * averaging);
}

// SPAD 9 is bit 1 of the second enable register. With sensitivities from 1.6 to 2.6, two enabled
// SPADs give 3.2 to 5.2 MCPS and may miss kMinRefMcps; four give at least 6.4 and pass on any
// part.
double Vl53l0x::reference_mcps() const {
  double sum = 0;
  for (int i = 0; i < kRefSpads; ++i) {
    const std::uint8_t byte = regs_.get(static_cast<std::uint8_t>(kSpadEnables + i / 8));
    if (byte & (1u << (i % 8))) sum += ref_spad_mcps_[static_cast<std::size_t>(i)];
  }
  return sum;
}

double Vl53l0x::gaussian(double sigma) {
  const double s = sigma * options_.noise_scale;
  // With noise_scale 0 an infinite sigma turns into NaN, which fails this comparison too, so the
  // result is still 0. No random number is drawn in that case.
  return s > 0 ? s * noise_(rng_) : 0.0;
}

// The start time is a parameter because catch_up also starts measurements in the past or, in timed
// mode, in the future. due_ is fixed here, so register writes during a measurement don't move its
// end.
void Vl53l0x::start(vm::Time at) {
  started_at_ = at;
  const std::uint8_t seq = regs_.get(kSequenceConfig);
  if (seq & kCalibrationSteps) {
    state_ = State::kCalibrating;
    // Kept apart from the register, so rewriting the sequence meanwhile doesn't change which
    // calibration completes.
    calibration_step_ = seq & kCalibrationSteps;
  } else {
    state_ = State::kStarting;
  }
  due_ = at + measurement_time();
}

// Must run before a transfer touches the registers: a measurement that has ended is then computed
// with the settings from before that transfer's writes.
void Vl53l0x::catch_up(vm::Time now) {
  if (state_ == State::kStarting && now >= started_at_ + kStartLatency) state_ = State::kRanging;
  if (state_ == State::kIdle || now < due_) return;
  if (state_ == State::kCalibrating) {
    complete_calibration();
    state_ = State::kIdle;
    return;
  }
  // Passes the due time, not now, so the scene is sampled when the measurement ended, however late
  // the guest looks.
  complete(due_);
  if (!continuous_ || stop_requested_) {
    state_ = State::kIdle;
    continuous_ = false;
    stop_requested_ = false;
    return;
  }
  // Continuous: the next measurement starts when this one ends (back to
  // back) or at the next period (timed). Measurements nobody read in the
  // meantime are skipped: only the latest result is kept anyway.
  const vm::Time length = measurement_time();
  // Four bytes, high byte first, joined into a 32-bit count of milliseconds.
  const std::uint32_t period_ms = static_cast<std::uint32_t>(get16(kInterMeasurement)) << 16 |
                                  get16(static_cast<std::uint8_t>(kInterMeasurement + 2));
  const bool timed = (regs_.get(kSysrangeStart) & kTimed) != 0;
  // A period shorter than the measurement can't be kept: a 33 ms measurement with a 20 ms period
  // repeats every 33 ms, with a 100 ms period every 100 ms.
  const vm::Time cycle = timed ? std::max(length, period_ms * vm::kMillisecond) : length;
  vm::Time next = started_at_ + cycle;
  if (next + length <= now) {
    // With start 0, length 33, cycle 100 and now 450 ms, next is 100 and ended is 317 / 100 + 1 =
    // 4. The last of these ends at 433 and the following one starts at 500. Three are added to the
    // count here and complete adds the fourth.
    const vm::Time ended = (now - next - length) / cycle + 1;
    measurements_ += ended - 1;
    complete(next + (ended - 1) * cycle + length);
    next += ended * cycle;
  }
  start(next);
  // start leaves the state at kStarting, though the new measurement may already be past its
  // latency by now. In the pause of timed mode it isn't, and START_STOP reads 1 until the next one
  // has begun.
  if (now >= started_at_ + kStartLatency) state_ = State::kRanging;
}

void Vl53l0x::complete(vm::Time at) {
  ++measurements_;
  const std::uint8_t seq = regs_.get(kSequenceConfig);
  const Scene scene = scene_at(at);
  const double ambient = kAmbientMcpsPerLux * std::max(0.0, scene.ambient_lux);
  const double ref = reference_mcps();
  put16(kRefRate, to_9_7(ref));

  // The order of these tests sets which failure is reported: too little reference signal hides a
  // missing target, and being too close hides a weak signal.
  if (!(seq & kStepFinal)) {
    // A sequence without the final range measures the reference only.
    publish(kNone, 0, 0, ambient);
  } else if (ref < kMinRefMcps) {
    publish(kReferenceFail, kNoTargetRange, 0, ambient);
  } else if (!scene.target) {
    publish(kPhaseFail, kNoTargetRange, 0, ambient);
  } else {
    const Target& t = *scene.target;
    const double signal = signal_mcps(t);
    const double offset = phase_calibrated_ ? 0.0 : kUncalibratedOffset;
    const double range = t.distance + offset + gaussian(sigma_mm(signal, ambient));
    // A register value of 0x0020 is a limit of 0.25 MCPS: a signal of 0.36 passes, the 0.108 of an
    // uncalibrated array fails. The measured range is published in either case.
    const double limit = get16(kSignalLimit) / 128.0;
    DeviceStatus status = kRangeComplete;
    if (t.distance < kMinRange)
      status = kMinRangeFail;
    else if (limit > 0 && signal < limit)
      status = kSignalFail;
    publish(status, range, signal, ambient);
  }
}

void Vl53l0x::publish(DeviceStatus status, double range_mm, double signal, double ambient) {
  // Status 11 is stored as 0x58.
  regs_.set(kResultRange, static_cast<std::uint8_t>(status << 3));
  put16(kResultRange + 2, static_cast<std::uint16_t>(kEffectiveReturnSpads * 256));
  put16(kResultRange + 6, to_9_7(signal));
  put16(kResultRange + 8, to_9_7(ambient));
  // Noise can push a short range below zero; the clamp holds it at 0 rather than letting it wrap
  // to a huge distance.
  put16(kResultRange + 10,
        static_cast<std::uint16_t>(std::clamp(std::round(range_mm), 0.0, double{kNoTargetRange})));
  // The flag stays set until the guest clears it, while later results still overwrite the
  // registers.
  if ((regs_.get(kInterruptConfig) & 0x07) == kNewSampleReady) regs_.set(kInterruptStatus, kNewSampleReady);
}

void Vl53l0x::complete_calibration() {
  // The settings found depend on the part; what matters is that they are set.
  if (calibration_step_ == kStepVhv) {
    vhv_calibrated_ = true;
    regs_.set(kVhvResult, static_cast<std::uint8_t>(0x18 + (ref_spad_mcps_[0] > 2.1 ? 1 : 0)));
  } else {
    phase_calibrated_ = true;
    regs_.set(kPhaseResult, static_cast<std::uint8_t>(0x20 + vcsel_pclks(kFinalVcsel)));
  }
  // Same interrupt as a ranging sample, so the guest can wait for either in the same way.
  if ((regs_.get(kInterruptConfig) & 0x07) == kNewSampleReady) regs_.set(kInterruptStatus, kNewSampleReady);
}

// START_STOP isn't kept in the register; it is derived from the state, which begin_transfer has
// just brought up to date.
std::uint8_t Vl53l0x::read_sysrange(std::uint8_t addr) {
  return static_cast<std::uint8_t>(regs_.get(addr) | (state_ == State::kStarting ? kStartStop : 0));
}

// The mode bits stay in the register, where catch_up later looks up kTimed. A zero lets the
// current measurement finish, so a new start is refused until that one has ended.
void Vl53l0x::wrote_sysrange(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  using namespace register_log;
  const vm::Time now = clock_();
  // START_STOP is a command, not a setting.
  regs_.clear_bits(addr, kStartStop);
  if (value == 0) {
    if (continuous_) stop_requested_ = true;
    return;
  }
  if (state_ != State::kIdle) {
    log_.guest_error(key(kValue, addr), "SYSRANGE_START 0x%02x while a measurement is under way", value);
    return;
  }
  const std::uint8_t seq = regs_.get(kSequenceConfig);
  continuous_ = (value & (kBackToBack | kTimed)) != 0;
  // Calibration runs once: the request is logged and then carried out as a single shot.
  if (continuous_ && (seq & kCalibrationSteps)) {
    log_.guest_error(key(kValue, addr) | 0x1000, "continuous ranging with a calibration sequence");
    continuous_ = false;
  }
  stop_requested_ = false;
  start(now);
}

// Logs odd combinations without altering them. 0x41 mixes VHV with the pre-range, and a start then
// calibrates.
void Vl53l0x::wrote_sequence(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if ((value & kCalibrationSteps) && (value & ~kCalibrationSteps))
    log_.guest_error(register_log::key(register_log::kValue, addr),
                     "SYSTEM_SEQUENCE_CONFIG 0x%02x mixes a calibration with ranging steps", value);
  if ((value & kCalibrationSteps) == kCalibrationSteps)
    log_.guest_error(register_log::key(register_log::kValue, addr) | 0x1000,
                     "SYSTEM_SEQUENCE_CONFIG 0x%02x asks for two calibrations at once", value);
}

void Vl53l0x::wrote_interrupt_config(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value != 0 && value != kNewSampleReady)
    log_.unimplemented(register_log::key(register_log::kValue, addr),
                       "interrupt on threshold (SYSTEM_INTERRUPT_CONFIG_GPIO %u)", value);
}

// Acts as a command: the register goes back to 0 whatever was written.
void Vl53l0x::wrote_interrupt_clear(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value & 0x01) regs_.set(kInterruptStatus, 0);
  regs_.set(addr, 0);
}

// Shared by both period registers, whose limits differ: 0x08 is 18 pclks, valid for the pre-range
// but too long for the final range. Rewriting the same value keeps the phase calibration.
void Vl53l0x::wrote_vcsel(std::uint8_t addr, std::uint8_t old_value, std::uint8_t value) {
  const int pclks = (value + 1) * 2;
  const bool pre = addr == kPreVcsel;
  if (pclks < (pre ? kPreMin : kFinalMin) || pclks > (pre ? kPreMax : kFinalMax))
    log_.guest_error(register_log::key(register_log::kValue, addr), "%s of %d pclks is out of range",
                     pre ? "pre-range VCSEL period" : "final-range VCSEL period", pclks);
  // The phase calibration belongs to the periods it was made with.
  if (value != old_value) phase_calibrated_ = false;
}

}  // namespace sim
