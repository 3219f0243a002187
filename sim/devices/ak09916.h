// AK09916 three-axis magnetometer, inside the ICM-20948 package on its
// auxiliary I2C bus at 7-bit address 0x0C.
//
// Modelled: identity (WIA1 0x48, WIA2 0x09), ST1 (DRDY, DOR), measurement
// data HXL..HZH (16-bit little-endian, 0.15 µT per count, no sensitivity
// adjustment), ST2 (HOFL), CNTL2 modes power-down, single and continuous
// 1 to 4 (10, 20, 50, 100 Hz), CNTL3 soft reset. The self-test mode and the
// test registers are logged as unimplemented.
//
// Timing follows the datasheet's rules: a measurement completes
// kMeasurementTime after the mode is set, then every period in continuous
// modes; a single measurement returns the chip to power-down. Reading a
// data register clears DRDY; once one was read, new data waits until ST2 is
// read (data protection). A measurement that completes while DRDY is still
// set, or one that was never seen, sets DOR.
//
// The field is given in the magnetometer's own axes, in µT.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>

#include "devices/device_support.h"
#include "devices/register_bank.h"

namespace sim {

class Ak09916 final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x0C;
  static constexpr std::uint8_t kCompanyId = 0x48;
  static constexpr std::uint8_t kDeviceId = 0x09;
  static constexpr double kResolution = 0.15;  // µT per count
  static constexpr std::int16_t kMax = 32752;
  // |X| + |Y| + |Z| at or beyond this overflows the sensor.
  static constexpr double kOverflowUt = 4912.0;
  static constexpr vm::Time kMeasurementTime = 8500 * vm::kMicrosecond;
  // Minimum stay in power-down between two other modes.
  static constexpr vm::Time kModeChangeWait = 100 * vm::kMicrosecond;
  static constexpr double kNoiseUt = 0.3;

  enum Mode : std::uint8_t {
    kPowerDown = 0x00,
    kSingle = 0x01,
    kContinuous1 = 0x02,  // 10 Hz
    kContinuous2 = 0x04,  // 20 Hz
    kContinuous3 = 0x06,  // 50 Hz
    kContinuous4 = 0x08,  // 100 Hz
    kSelfTest = 0x10,
  };

  struct Options {
    std::uint64_t seed = 1;
    double noise_scale = 1.0;  // 0 gives exact counts
  };
  using FieldProvider = std::function<Axes3(vm::Time)>;

  explicit Ak09916(Options options, Clock clock = cpu_clock());
  Ak09916() : Ak09916(Options{}) {}

  // ---- Test face.
  void set_field(const Axes3& microtesla) { field_ = microtesla; }
  void set_field_provider(FieldProvider p) { provider_ = std::move(p); }
  std::uint8_t mode() const { return mode_; }
  // Period of a continuous mode; 0 for the others.
  static vm::Time period(std::uint8_t mode);

  DeviceLog& log() { return log_; }
  void set_trace_registers(bool on) { regs_.set_trace(on); }

 private:
  using Def = RegisterDef<Ak09916>;
  static std::span<const Def> table();

  void begin_transfer() override;
  std::uint8_t read_register(std::uint8_t reg) override { return regs_.read(reg); }
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }

  void complete_measurement(vm::Time at, bool skipped);
  void enter_power_down(vm::Time at);
  std::uint8_t read_data(std::uint8_t addr);
  std::uint8_t read_st2(std::uint8_t addr);
  void wrote_cntl2(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_cntl3(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);

  Clock clock_;
  Options options_;
  DeviceLog log_{"ak09916"};
  RegisterBank<Ak09916> regs_;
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
