// VL53L0X time-of-flight ranging sensor at 7-bit address 0x29.
//
// The datasheet publishes little of the register map: the identity and
// reference registers (0xC0 reads 0xEE, 0xC1 0xAA, 0xC2 0x10, the 16-bit
// 0x51 0x0099 after boot), SYSRANGE_START, the interrupt and result block.
// The rest of what this model implements is the interface of our API core
// (platform/lib/vl53l0x), kept in one place here:
//
//   0x00     SYSRANGE_START      bit 0 START_STOP (reads 1 until the
//                                measurement has started), bit 1 back-to-back,
//                                bit 2 timed. 0x01 single shot, 0x02 or 0x04
//                                continuous, 0x00 stops continuous ranging
//                                after the measurement under way.
//   0x01     SYSTEM_SEQUENCE_CONFIG  ranging steps: 0x04 MSRC, 0x08 DSS,
//                                0x10 TCC, 0x40 PRE_RANGE, 0x80 FINAL_RANGE;
//                                or one calibration step: 0x01 VHV, 0x02
//                                phase (a start then calibrates, see below)
//   0x04-07  SYSTEM_INTERMEASUREMENT_PERIOD  timed mode, milliseconds
//   0x0A     SYSTEM_INTERRUPT_CONFIG_GPIO  4: new sample ready (the only
//                                condition modelled; 0 reports nothing)
//   0x0B     SYSTEM_INTERRUPT_CLEAR  bit 0 clears the range interrupt
//   0x13     RESULT_INTERRUPT_STATUS  bits 2:0, 4 while a new sample waits
//   0x14-1F  RESULT_RANGE         byte 0 device status in bits 6:3, bytes 2-3
//                                effective return SPADs (8.8), 6-7 return
//                                signal rate, 8-9 ambient rate (9.7 MCPS),
//                                10-11 range in mm; all big-endian
//   0x44-45  FINAL_RANGE_CONFIG_MIN_COUNT_RATE_RTN_LIMIT  9.7 MCPS, 0 off
//   0x46     MSRC_CONFIG_TIMEOUT_MACROP  macro periods - 1
//   0x50     PRE_RANGE_CONFIG_VCSEL_PERIOD  pclks / 2 - 1 (12..18 pclks)
//   0x51-52  PRE_RANGE_CONFIG_TIMEOUT_MACROP  encoded timeout (below)
//   0x70     FINAL_RANGE_CONFIG_VCSEL_PERIOD  pclks / 2 - 1 (8..14 pclks)
//   0x71-72  FINAL_RANGE_CONFIG_TIMEOUT_MACROP  encoded timeout
//   0x84     GPIO_HV_MUX_ACTIVE_HIGH  bit 4 polarity of GPIO1 (not wired)
//   0x89     VHV_CONFIG_PAD_SCL_SDA__EXTSUP_HV  bit 0 2.8 V I/O
//   0xB0-B5  GLOBAL_CONFIG_SPAD_ENABLES_REF_0..5  the 48 reference SPADs
//   0xB6-B7  RESULT_PEAK_SIGNAL_RATE_REF  reference return, 9.7 MCPS
//   0xC0-C2  identity; 0xCB VHV calibration result; 0xEE phase calibration
//
// Timing: a measurement lasts kStartOverhead + kEndOverhead + for each
// enabled step kStepOverhead + its timeout. A timeout register holds
// (mantissa << exponent) + 1 macro periods as exponent in the high byte and
// mantissa in the low byte; one macro period is 2304 PLL periods of
// 1.655 ns per VCSEL pclk. MSRC, TCC and DSS each last the MSRC timeout.
// After reset the sequence is about 33 ms.
//
// Physics: the return signal of a target falls with the square of its
// distance and grows with its infrared reflectance, incidence and the final
// VCSEL period (longer pulses, more photons), up to the array's saturation;
// ambient light adds counts that only bring noise. The range noise (sigma)
// grows as the signal weakens against the ambient and shrinks with a longer
// final-range timeout: sigma = sqrt(kSigmaFloor^2 + (kSigmaShot *
// sqrt(S + A) / S)^2 * kReferenceTimeout / final timeout).
//
// Results (device status): 11 range complete; 6 signal fail (below the
// limit register); 8 min range fail (closer than kMinRange); 4 phase fail,
// no target (range 8190, signal 0); 1 reference fail (the reference SPADs
// give too little signal: none are enabled after reset).
//
// Calibration: a start with sequence 0x01 runs the VHV calibration and with
// 0x02 the phase calibration, each lasting kCalibrationTime. Until VHV is
// calibrated the return array is at a fraction of its sensitivity (the
// reference array is not); until the
// phase is calibrated for the current VCSEL periods (changing either period
// loses it) ranges carry kUncalibratedOffset.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "devices/device_support.h"
#include "devices/register_bank.h"

namespace sim {

class Vl53l0x final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x29;
  static constexpr std::uint8_t kModelId = 0xEE;
  static constexpr std::uint8_t kRevisionId = 0x10;

  // Sequence timing.
  static constexpr vm::Time kStartOverhead = 2000 * vm::kMicrosecond;
  static constexpr vm::Time kEndOverhead = 1000 * vm::kMicrosecond;
  static constexpr vm::Time kStepOverhead = 600 * vm::kMicrosecond;
  static constexpr vm::Time kStartLatency = 50 * vm::kMicrosecond;  // START_STOP clears
  static constexpr vm::Time kCalibrationTime = 3 * vm::kMillisecond;
  static constexpr double kPllPeriodNs = 1.655;
  static constexpr int kPllPerMacroPclk = 2304;

  // Physics.
  static constexpr double kSignalAt1m = 0.4;         // MCPS, white head-on, 10 pclks
  static constexpr double kSaturationMcps = 40.0;
  static constexpr double kAmbientMcpsPerLux = 0.001;
  static constexpr double kSigmaFloor = 1.5;         // mm
  static constexpr double kSigmaShot = 7.5;          // mm·MCPS^0.5
  static constexpr vm::Time kReferenceTimeout = 20 * vm::kMillisecond;
  static constexpr double kMaxRange = 2500;          // mm: no return from further
  static constexpr double kMinRange = 20;            // mm
  static constexpr std::uint16_t kNoTargetRange = 8190;
  static constexpr double kUncalibratedVhvGain = 0.3;
  static constexpr double kUncalibratedOffset = 25;  // mm
  static constexpr int kRefSpads = 48;
  static constexpr double kMinRefMcps = 5.0;         // below it ranging fails
  static constexpr double kEffectiveReturnSpads = 12.0;

  enum DeviceStatus : std::uint8_t {
    kNone = 0,
    kReferenceFail = 1,
    kPhaseFail = 4,
    kSignalFail = 6,
    kMinRangeFail = 8,
    kRangeComplete = 11,
  };

  // What lies along the sensor's axis.
  struct Target {
    double distance = 0;       // mm from the sensor's face
    double reflectance = 0.9;  // infrared, 0..1
    double cos_incidence = 1;
  };
  struct Scene {
    std::optional<Target> target;  // nothing within kMaxRange
    double ambient_lux = 0;
  };
  using Provider = std::function<Scene(vm::Time)>;

  struct Options {
    std::uint64_t seed = 1;
    double noise_scale = 1.0;  // 0: exact ranges
  };

  explicit Vl53l0x(Options options, Clock clock = cpu_clock());
  Vl53l0x() : Vl53l0x(Options{}) {}
  Vl53l0x(const Vl53l0x&) = delete;
  Vl53l0x& operator=(const Vl53l0x&) = delete;

  // ---- Board face.
  // An unfitted sensor answers nothing.
  void set_fitted(bool fitted) { fitted_ = fitted; }
  bool fitted() const { return fitted_; }
  void set_provider(Provider p) { provider_ = std::move(p); }

  // ---- Test face.
  void set_scene(const Scene& s) { scene_ = s; }
  // Duration of a measurement with the current registers.
  vm::Time measurement_time() const;
  // Expected noise of a range with these rates and the current timeout.
  double sigma_mm(double signal_mcps, double ambient_mcps) const;
  // Return signal of a target with the current settings.
  double signal_mcps(const Target& t) const;
  // As of now.
  bool ranging() {
    catch_up(clock_());
    return state_ != State::kIdle;
  }
  bool continuous() const { return continuous_; }
  std::uint64_t measurements() {
    catch_up(clock_());
    return measurements_;
  }
  // Power cycle: every register to its reset value, calibrations lost.
  void power_on_reset();

  DeviceLog& log() { return log_; }
  void set_trace_registers(bool on) { regs_.set_trace(on); }

 private:
  using Def = RegisterDef<Vl53l0x>;
  static std::span<const Def> table();
  enum class State { kIdle, kStarting, kRanging, kCalibrating };

  bool present() const override { return fitted_; }
  void begin_transfer() override { catch_up(clock_()); }
  std::uint8_t read_register(std::uint8_t reg) override { return regs_.read(reg); }
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }

  void catch_up(vm::Time now);
  void start(vm::Time at);
  void complete(vm::Time at);
  void complete_calibration();
  void publish(DeviceStatus status, double range_mm, double signal, double ambient);
  Scene scene_at(vm::Time t) const { return provider_ ? provider_(t) : scene_; }
  std::uint16_t get16(std::uint8_t addr) const;
  void put16(std::uint8_t addr, std::uint16_t v);
  vm::Time macro_period(std::uint8_t vcsel_reg) const;
  vm::Time timeout(std::uint8_t timeout_reg, std::uint8_t vcsel_reg) const;
  int vcsel_pclks(std::uint8_t vcsel_reg) const;
  double reference_mcps() const;
  double gaussian(double sigma);

  std::uint8_t read_sysrange(std::uint8_t addr);
  void wrote_sysrange(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_sequence(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_interrupt_config(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_interrupt_clear(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_vcsel(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);

  Clock clock_;
  Options options_;
  DeviceLog log_{"vl53l0x"};
  RegisterBank<Vl53l0x> regs_;
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 1.0};
  // Sensitivity of each reference SPAD, MCPS; a property of the part.
  std::array<double, kRefSpads> ref_spad_mcps_{};
  bool fitted_ = true;
  Scene scene_;
  Provider provider_;

  State state_ = State::kIdle;
  bool continuous_ = false;
  bool stop_requested_ = false;
  vm::Time started_at_ = 0;
  vm::Time due_ = 0;
  std::uint8_t calibration_step_ = 0;
  bool vhv_calibrated_ = false;
  bool phase_calibrated_ = false;
  std::uint64_t measurements_ = 0;
};

}  // namespace sim
