// AK8963 three-axis magnetometer (inside the MPU-9250 package, on its
// auxiliary bus at 7-bit address 0x0C).
//
// Modelled: identity (WIA), status ST1 (DRDY, DOR) and ST2 (HOFL, BITM),
// measurement data HXL..HZH (little-endian, 14- or 16-bit), CNTL1 modes
// power-down, single, continuous 1 (8 Hz) and 2 (100 Hz), fuse-ROM access
// (ASAX..ASAZ), CNTL2 soft reset. External-trigger and self-test modes, the
// self-test control and the I2C disable register are logged as unimplemented.
//
// Timing follows the datasheet: a measurement completes kMeasurementTime
// after the mode is set, then every period in continuous modes; a single
// measurement returns the chip to power-down. Reading any data register or
// ST2 clears DRDY and DOR; once a data register was read, new data waits until
// ST2 is read (the chip's data protection). A measurement that completes
// while DRDY is still set, or one never seen, sets DOR.
//
// The field is given in the magnetometer's own axes, in µT. A raw count is
// the field divided by the resolution and by the axis's sensitivity
// adjustment, (ASA - 128) / 256 + 1, so a driver applying the datasheet's
// correction gets the field back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "devices/device_support.h"
#include "devices/register_bank.h"

namespace sim {

class Ak8963 final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x0C;
  static constexpr std::uint8_t kDeviceId = 0x48;
  static constexpr double kResolution16 = 0.15;  // µT per count
  static constexpr double kResolution14 = 0.6;
  static constexpr std::int16_t kMax16 = 32760;
  static constexpr std::int16_t kMax14 = 8190;
  // |X| + |Y| + |Z| at or beyond this overflows the sensor.
  static constexpr double kOverflowUt = 4912.0;
  static constexpr vm::Time kMeasurementTime = 7200 * vm::kMicrosecond;
  static constexpr vm::Time kContinuous1Period = 125 * vm::kMillisecond;
  static constexpr vm::Time kContinuous2Period = 10 * vm::kMillisecond;
  // Minimum stay in power-down between two other modes.
  static constexpr vm::Time kModeChangeWait = 100 * vm::kMicrosecond;
  // Noise of one measurement, per axis.
  static constexpr double kNoiseUt = 0.3;

  enum Mode : std::uint8_t {
    kPowerDown = 0x0,
    kSingle = 0x1,
    kContinuous1 = 0x2,
    kExternalTrigger = 0x4,
    kContinuous2 = 0x6,
    kSelfTest = 0x8,
    kFuseRom = 0xF,
  };

  struct Options {
    std::uint64_t seed = 1;
    double noise_scale = 1.0;                           // 0 gives exact, noiseless counts
    std::array<std::uint8_t, 3> asa = {128, 128, 128};  // fuse-ROM sensitivity adjustment
  };

  using FieldProvider = std::function<Axes3(vm::Time)>;

  explicit Ak8963(Options options, Clock clock = cpu_clock());
  Ak8963() : Ak8963(Options{}) {}

  // ---- Test face.
  void set_field(const Axes3& microtesla) { field_ = microtesla; }
  void set_field_provider(FieldProvider p) { provider_ = std::move(p); }
  std::uint8_t mode() const { return mode_; }
  bool output_16bit() const;
  // The sensitivity adjustment factor of an axis.
  double adjustment(int axis) const;

  DeviceLog& log() { return log_; }
  void set_trace_registers(bool on) { regs_.set_trace(on); }

 private:
  using Def = RegisterDef<Ak8963>;
  static std::span<const Def> table();

  void begin_transfer() override;
  std::uint8_t read_register(std::uint8_t reg) override { return regs_.read(reg); }
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }

  void complete_measurement(vm::Time at, bool skipped);
  void enter_power_down(vm::Time at);

  std::uint8_t read_data(std::uint8_t addr);
  std::uint8_t read_st2(std::uint8_t addr);
  std::uint8_t read_asa(std::uint8_t addr);
  void wrote_cntl1(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_cntl2(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);

  Clock clock_;
  Options options_;
  DeviceLog log_{"ak8963"};
  RegisterBank<Ak8963> regs_;
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 1.0};
  Axes3 field_{};
  FieldProvider provider_;

  std::uint8_t mode_ = kPowerDown;
  bool measuring_ = false;
  bool reading_ = false;  // a data register was read, ST2 not yet
  vm::Time next_measurement_ = 0;
  std::optional<vm::Time> powered_down_at_;
};

}  // namespace sim
