// MPU-9250: accelerometer, gyroscope and temperature sensor, with an AK8963
// magnetometer on its auxiliary I2C bus. 7-bit address 0x68 (AD0 low) or
// 0x69 (AD0 high): the board chooses where to attach it.
//
// Modelled from the register map: identity, PWR_MGMT_1 (device reset, with
// H_RESET reading back set for kResetTime and clearing itself; sleep),
// SMPLRT_DIV, CONFIG and GYRO_CONFIG (sample rate: 1 kHz / (1 + SMPLRT_DIV)
// with the low-pass filter on, 8 kHz with DLPF_CFG 0 or 7, 32 kHz with
// FCHOICE_B set), GYRO_CONFIG and ACCEL_CONFIG full-scale ranges,
// ACCEL_CONFIG2 (bandwidth, which sets the noise), INT_PIN_CFG (bypass,
// INT_ANYRD_2CLEAR), INT_ENABLE and INT_STATUS (raw data ready, cleared by
// reading), the data registers, USER_CTRL (I2C master enable, the
// self-clearing resets, I2C_IF_DIS), I2C_MST_CTRL, slave 0 (ADDR, REG, CTRL,
// DO), I2C_MST_STATUS (slave 0 NACK, cleared by reading) and EXT_SENS_DATA.
// Every other register of the map is declared and logged as unimplemented.
//
// Time: the chip samples at its sample rate. Data registers, the data-ready
// flag and the I2C master's slave-0 transaction are brought up to date at
// the start of each bus transfer, from the latest sample instant; nothing of
// the chip is visible in between, so no timeline event is needed while the
// INT pin is not wired.
//
// The auxiliary bus: the AK8963 answers on the board's bus (attach
// magnetometer_port() at Ak8963::kAddress) only while INT_PIN_CFG.BYPASS_EN
// is set and USER_CTRL.I2C_MST_EN is clear. With the master on, slave 0
// reads the AK8963 at every sample into EXT_SENS_DATA_00 onwards.
//
// Physical inputs are in the package's axes: acceleration is the specific
// force the accelerometer feels (at rest, z up: 0, 0, +9.80665 m/s²),
// angular rate in rad/s, magnetic field in µT (turned into the AK8963's own
// axes: x_mag = y, y_mag = x, z_mag = -z), temperature in °C.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>

#include "devices/ak8963.h"
#include "devices/device_support.h"
#include "devices/i2c_bus_model.h"
#include "devices/register_bank.h"

namespace sim {

class Mpu9250 final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x68;
  static constexpr std::uint8_t kAddressAd0High = 0x69;
  static constexpr std::uint8_t kDeviceId = 0x71;
  static constexpr double kStandardGravity = 9.80665;
  // TEMP_degC = TEMP_OUT / kTempSensitivity + kTempOffsetC (room-temperature
  // offset 0).
  static constexpr double kTempSensitivity = 333.87;
  static constexpr double kTempOffsetC = 21.0;
  static constexpr std::array<double, 4> kGyroLsbPerDps = {131.0, 65.5, 32.8, 16.4};
  static constexpr std::array<double, 4> kAccelLsbPerG = {16384.0, 8192.0, 4096.0, 2048.0};
  static constexpr double kAccelNoiseDensity = 300e-6;  // g/√Hz
  static constexpr double kGyroNoiseDensity = 0.01;     // °/s/√Hz
  // How long H_RESET reads back as set after it is written.
  static constexpr vm::Time kResetTime = 1 * vm::kMillisecond;
  static constexpr std::size_t kExtSensBytes = 24;

  struct Options {
    std::uint64_t seed = 1;
    double noise_scale = 1.0;  // 0 gives exact, noiseless counts
    std::array<std::uint8_t, 3> mag_asa = {128, 128, 128};
  };

  struct Inputs {
    Axes3 acceleration{0.0, 0.0, kStandardGravity};  // m/s²
    Axes3 angular_rate{};                            // rad/s
    Axes3 magnetic_field{};                          // µT
    double temperature = 25.0;                       // °C
  };
  using Provider = std::function<Inputs(vm::Time)>;

  explicit Mpu9250(Options options, Clock clock = cpu_clock());
  Mpu9250() : Mpu9250(Options{}) {}
  Mpu9250(const Mpu9250&) = delete;
  Mpu9250& operator=(const Mpu9250&) = delete;

  // ---- Board face.
  // The AK8963 as the board's bus sees it through the bypass switch.
  I2cDevice& magnetometer_port() { return bypass_; }
  Ak8963& magnetometer() { return ak_; }
  // The auxiliary bus the I2C master drives (faults may be set on it).
  I2cBusModel& aux_bus() { return aux_; }

  // ---- Test face.
  void set_acceleration(const Axes3& m_s2) { inputs_.acceleration = m_s2; }
  void set_angular_rate(const Axes3& rad_s) { inputs_.angular_rate = rad_s; }
  void set_magnetic_field(const Axes3& microtesla) { inputs_.magnetic_field = microtesla; }
  void set_temperature(double celsius) { inputs_.temperature = celsius; }
  // Inputs from the world; overrides the setters while set.
  void set_provider(Provider p) { provider_ = std::move(p); }
  // Power off and on again: every register to its reset value, I2C back on.
  void power_on_reset();

  bool bypass_active() const;
  vm::Time sample_period() const;

  DeviceLog& log() { return log_; }
  void set_trace_registers(bool on) { regs_.set_trace(on); }

 private:
  using Def = RegisterDef<Mpu9250>;
  static std::span<const Def> table();

  // The bypass switch in front of the AK8963.
  class BypassPort final : public I2cDevice {
   public:
    explicit BypassPort(Mpu9250& mpu) : mpu_(mpu) {}
    bool start(bool read) override;
    bool write(std::uint8_t byte) override { return mpu_.ak_.write(byte); }
    std::uint8_t read() override { return mpu_.ak_.read(); }
    void stop() override;

   private:
    Mpu9250& mpu_;
    bool open_ = false;
  };

  bool present() const override { return !i2c_disabled_; }
  void begin_transfer() override { catch_up(clock_()); }
  std::uint8_t read_register(std::uint8_t reg) override;
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }

  Inputs inputs_at(vm::Time t) const { return provider_ ? provider_(t) : inputs_; }
  void catch_up(vm::Time now);
  void take_sample(vm::Time at);
  void run_slave0();
  void restart_sampling(vm::Time from);
  double gaussian(double sigma);
  double accel_bandwidth_hz() const;
  double gyro_bandwidth_hz() const;

  std::uint8_t read_pwr_mgmt_1(std::uint8_t addr);
  void wrote_pwr_mgmt_1(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_rate(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_self_test_bits(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_int_pin_cfg(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_int_enable(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_user_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_mst_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_slv0_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);

  Clock clock_;
  Options options_;
  DeviceLog log_{"mpu9250"};
  RegisterBank<Mpu9250> regs_;
  Ak8963 ak_;
  I2cBusModel aux_;
  BypassPort bypass_{*this};
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 1.0};
  Inputs inputs_;
  Provider provider_;

  bool i2c_disabled_ = false;
  vm::Time reset_until_ = 0;
  vm::Time period_ = 0;
  vm::Time next_sample_ = 0;
};

}  // namespace sim
