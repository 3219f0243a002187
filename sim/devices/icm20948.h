// ICM-20948: accelerometer, gyroscope and temperature sensor with a digital
// motion processor (DMP), a FIFO, and an AK09916 magnetometer on its
// auxiliary I2C bus. 7-bit address 0x68 (AD0 low) or 0x69.
//
// Registers come in four user banks chosen by REG_BANK_SEL (0x7F, in every
// bank). Modelled from the register map:
//   bank 0  WHO_AM_I (0xEA), USER_CTRL (DMP_EN, FIFO_EN, I2C_MST_EN,
//           I2C_IF_DIS and the self-clearing DMP, SRAM and I2C master
//           resets), PWR_MGMT_1 (DEVICE_RESET, reading back set for
//           kResetTime; SLEEP; LP_EN; CLKSEL), PWR_MGMT_2 (all axes of a
//           sensor on or off), I2C_MST_STATUS (slave 0 NACK, slave 4 NACK
//           and DONE; cleared by reading), INT_STATUS_2 (FIFO overflow;
//           cleared by reading), the data registers and EXT_SLV_SENS_DATA,
//           FIFO_RST, FIFO_MODE, FIFO_COUNTH/L (reading H latches both),
//           FIFO_R_W, and the DMP's memory window MEM_START_ADDR (0x7C),
//           MEM_R_W (0x7D), MEM_BANK_SEL (0x7E);
//   bank 2  GYRO_SMPLRT_DIV, GYRO_CONFIG_1, ACCEL_SMPLRT_DIV_1/2,
//           ACCEL_CONFIG (rate, filter and full scale), and the DMP's
//           program start PRGM_START_ADDRH/L (0x50, 0x51);
//   bank 3  I2C_MST_ODR_CONFIG, I2C_MST_CTRL, slave 0 (ADDR, REG, CTRL, DO)
//           and slave 4 (ADDR, REG, CTRL, DO, DI).
// Every other register of the map is declared and logged as unimplemented.
// Burst accesses do not advance past FIFO_R_W and MEM_R_W.
//
// Time. After DEVICE_RESET the chip is asleep; once SLEEP is cleared the
// gyroscope samples from kGyroStartUp on, at 1.125 kHz / (1 + GYRO_SMPLRT_DIV)
// (9 kHz with its filter bypassed), and the accelerometer from kAccelStartUp
// at 1.125 kHz / (1 + ACCEL_SMPLRT_DIV) (4.5 kHz bypassed). The I2C master
// and the DMP run at each gyroscope sample. Everything is brought up to
// date at the start of each bus transfer, from the sample instants passed.
//
// The I2C master: slave 4 makes one transaction at the next gyroscope sample
// after SLV4_CTRL.EN is set (DONE, and NACK on failure, in I2C_MST_STATUS;
// the result in SLV4_DI); slave 0 reads the magnetometer into
// EXT_SLV_SENS_DATA at the samples.
//
// DMP memory: kDmpMemory bytes, addressed as MEM_BANK_SEL * 256 +
// MEM_START_ADDR; MEM_R_W reads and writes a byte and moves MEM_START_ADDR
// on, wrapping within its bank (a burst that runs past the end of a bank is
// a guest error). It is not accessible while the chip sleeps or is in low
// power (LP_EN); a reset clears it.
//
// The DMP starts when USER_CTRL.DMP_EN is set, after its boot ROM has
// checked the image at kImageBase: magic "T2DM", format version 1, the
// image's length, its entry point (which PRGM_START_ADDR must hold) and
// the CRC-32 (IEEE 802.3) of everything before its last four bytes, which
// hold it, big-endian. An image that fails the check is a guest error and
// the DMP stays halted. Running, it reads its configuration from memory at
// every cycle:
//   0x0000  DATA_OUT_CTL  outputs on, as the packet header bits below
//   0x0002  ODR_ACCEL     output every N + 1 cycles (16-bit, big-endian)
//   0x0004  ODR_GYRO
//   0x0006  ODR_CPASS
//   0x0008  ODR_QUAT9
// (a change of DATA_OUT_CTL restarts every output's count, so outputs of
// one divider come out together) and writes one packet per cycle that has
// an output due into the FIFO
// (when USER_CTRL.FIFO_EN is set and FIFO_RST is clear), all big-endian:
//   header   16 bits: 0x8000 accel, 0x4000 gyro, 0x2000 compass, 0x0400
//            quat9, 0x0008 accuracy (always present)
//   accel    x, y, z, counts at ACCEL_CONFIG's full scale
//   gyro     x, y, z counts at GYRO_CONFIG_1's full scale, then the DMP's
//            estimate of their zero offsets, same units
//   compass  x, y, z counts of the magnetometer as slave 0 read them:
//            the DMP expects ST1 in EXT_SLV_SENS_DATA_00 and the six data
//            bytes after it
//   quat9    w, x, y, z, Q30: the rotation of the package's axes into
//            east-north-up
//   accuracy accel, gyro, compass: 0 (unreliable) to 3 (calibrated)
// A packet that does not fit is dropped whole in snapshot mode (FIFO_MODE
// bit 0); in stream mode the oldest bytes make room. Either way the FIFO
// overflow bits of INT_STATUS_2 are set. The FIFO holds kFifoSize bytes.
//
// Calibration, as the DMP does it: the gyroscope's zero offsets and the
// accuracies of gyroscope and accelerometer grow while the robot is at rest;
// the compass's accuracy grows with the headings the robot has turned
// through while the magnetometer is read (a full turn gives 3).
//
// Physical inputs are in the package's axes (as the MPU-9250's): specific
// force in m/s², angular rate in rad/s, field in µT (the AK09916's axes are
// x, -y, -z of these), temperature in °C, the package's orientation, and
// whether the robot is at rest.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "devices/ak09916.h"
#include "devices/device_support.h"
#include "devices/i2c_bus_model.h"
#include "devices/register_bank.h"

namespace sim {

class Icm20948 final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x68;
  static constexpr std::uint8_t kAddressAd0High = 0x69;
  static constexpr std::uint8_t kDeviceId = 0xEA;
  static constexpr std::uint8_t kWhoAmI = 0x00;
  static constexpr std::uint8_t kRegBankSel = 0x7F;
  static constexpr int kBanks = 4;

  static constexpr double kStandardGravity = 9.80665;
  static constexpr std::array<double, 4> kGyroLsbPerDps = {131.0, 65.5, 32.8, 16.4};
  static constexpr std::array<double, 4> kAccelLsbPerG = {16384.0, 8192.0, 4096.0, 2048.0};
  static constexpr double kTempSensitivity = 333.87;  // counts per °C
  static constexpr double kTempOffsetC = 21.0;
  static constexpr double kAccelNoiseDensity = 230e-6;  // g/√Hz
  static constexpr double kGyroNoiseDensity = 0.015;    // °/s/√Hz
  static constexpr vm::Time kResetTime = 10 * vm::kMillisecond;
  static constexpr vm::Time kGyroStartUp = 35 * vm::kMillisecond;
  static constexpr vm::Time kAccelStartUp = 20 * vm::kMillisecond;
  static constexpr double kBaseRateHz = 1125.0;

  static constexpr std::size_t kFifoSize = 4096;
  static constexpr std::size_t kDmpMemory = 0x4000;
  static constexpr std::uint16_t kImageBase = 0x0090;
  static constexpr std::uint16_t kImageVersion = 1;
  static constexpr std::uint16_t kDataOutCtl = 0x0000;
  static constexpr std::uint16_t kOdrAccel = 0x0002;
  static constexpr std::uint16_t kOdrGyro = 0x0004;
  static constexpr std::uint16_t kOdrCompass = 0x0006;
  static constexpr std::uint16_t kOdrQuat9 = 0x0008;
  static constexpr std::uint16_t kOutAccel = 0x8000;
  static constexpr std::uint16_t kOutGyro = 0x4000;
  static constexpr std::uint16_t kOutCompass = 0x2000;
  static constexpr std::uint16_t kOutQuat9 = 0x0400;
  static constexpr std::uint16_t kOutAccuracy = 0x0008;

  // Rest needed for each accuracy level, and the compass's headings: of
  // eight 45° sectors, how many must have been seen.
  static constexpr std::array<double, 3> kGyroRestS = {0.5, 1.0, 2.0};
  static constexpr std::array<double, 3> kAccelRestS = {1.0, 2.0, 3.0};
  static constexpr std::array<int, 3> kCompassSectors = {2, 4, 8};
  static constexpr double kGyroBiasTimeConstantS = 0.5;
  // Orientation noise of the fused output, per axis.
  static constexpr double kQuaternionNoise = 2e-4;

  using Quaternion = std::array<double, 4>;  // w, x, y, z
  struct Inputs {
    Axes3 acceleration{0.0, 0.0, kStandardGravity};  // m/s²
    Axes3 angular_rate{};                            // rad/s
    Axes3 magnetic_field{};                          // µT
    double temperature = 25.0;                       // °C
    Quaternion orientation{1.0, 0.0, 0.0, 0.0};
    bool at_rest = true;
  };
  using Provider = std::function<Inputs(vm::Time)>;

  struct Options {
    std::uint64_t seed = 1;
    double noise_scale = 1.0;  // 0 gives exact, noiseless values
  };

  struct Accuracy {
    int accel = 0, gyro = 0, compass = 0;
  };

  explicit Icm20948(Options options, Clock clock = cpu_clock());
  Icm20948() : Icm20948(Options{}) {}
  Icm20948(const Icm20948&) = delete;
  Icm20948& operator=(const Icm20948&) = delete;

  // ---- Board face.
  Ak09916& magnetometer() { return ak_; }
  // The auxiliary bus its I2C master drives (faults may be set on it).
  I2cBusModel& aux_bus() { return aux_; }

  // ---- Test face.
  void set_acceleration(const Axes3& m_s2) { inputs_.acceleration = m_s2; }
  void set_angular_rate(const Axes3& rad_s) { inputs_.angular_rate = rad_s; }
  void set_magnetic_field(const Axes3& microtesla) { inputs_.magnetic_field = microtesla; }
  void set_orientation(const Quaternion& q) { inputs_.orientation = q; }
  void set_at_rest(bool at_rest) { inputs_.at_rest = at_rest; }
  // Inputs from the world; overrides the setters while set.
  void set_provider(Provider p) { provider_ = std::move(p); }
  // Power off and on again.
  void power_on_reset();
  // A defect: bit `bit` of DMP memory byte `addr` always reads `value`.
  void stick_memory_bit(std::uint16_t addr, int bit, bool value);

  int bank() const { return (bank_sel_ >> 4) & 0x03; }
  vm::Time gyro_period() const;
  vm::Time accel_period() const;
  // As of now.
  bool dmp_running();
  std::size_t fifo_bytes();
  Accuracy accuracy();
  std::uint8_t dmp_memory(std::uint16_t addr) const { return memory_.at(addr); }

  DeviceLog& log() { return log_; }
  // Its own registers' and the magnetometer's.
  void set_trace_registers(bool on);

  // The DMP image check's CRC-32 (IEEE 802.3, reflected, as zlib computes it).
  static std::uint32_t crc32(const std::uint8_t* data, std::size_t n);

 private:
  using Def = RegisterDef<Icm20948>;
  static std::span<const Def> table(int bank);

  bool present() const override { return !i2c_disabled_; }
  void begin_transfer() override { catch_up(clock_()); }
  std::uint8_t read_register(std::uint8_t reg) override;
  void write_register(std::uint8_t reg, std::uint8_t value) override;
  std::uint8_t next_register(std::uint8_t reg) const override;

  RegisterBank<Icm20948>& regs(int b) { return *banks_[static_cast<std::size_t>(b)]; }
  const RegisterBank<Icm20948>& regs(int b) const { return *banks_[static_cast<std::size_t>(b)]; }
  Inputs inputs_at(vm::Time t) const { return provider_ ? provider_(t) : inputs_; }
  bool asleep() const;
  bool resetting() const { return clock_() < reset_until_; }
  void device_reset(vm::Time now);
  void restart_clocks(vm::Time from);
  void catch_up(vm::Time now);
  void sample_gyro(vm::Time t);
  void sample_accel(vm::Time t);
  void master_cycle(vm::Time t);
  void run_slave0();
  void run_slave4();
  void dmp_cycle(const Inputs& in);
  void dmp_calibrate(const Inputs& in, double dt);
  void dmp_reset();
  void fifo_push(const std::vector<std::uint8_t>& packet);
  bool check_image();
  std::uint16_t mem16(std::uint16_t addr) const;
  std::uint8_t memory_read(std::uint16_t addr) const;
  double gaussian(double sigma);
  double gyro_bandwidth_hz() const;
  double accel_bandwidth_hz() const;
  int gyro_fs() const;
  int accel_fs() const;

  std::uint8_t read_bank_sel(std::uint8_t addr);
  void wrote_bank_sel(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  std::uint8_t read_pwr_mgmt_1(std::uint8_t addr);
  void wrote_pwr_mgmt_1(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_pwr_mgmt_2(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_user_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_lp_config(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_rate(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_fifo_rst(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  std::uint8_t read_fifo_count_h(std::uint8_t addr);
  std::uint8_t read_fifo_count_l(std::uint8_t addr);
  std::uint8_t read_fifo(std::uint8_t addr);
  void wrote_fifo(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_mem_addr(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  std::uint8_t read_mem(std::uint8_t addr);
  void wrote_mem(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_slv_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  void wrote_mst_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t new_value);
  // The DMP memory address MEM_R_W is at; false (a guest error) when the
  // memory cannot be reached now.
  std::optional<std::uint16_t> memory_cursor(const char* access);
  void advance_cursor();

  Clock clock_;
  Options options_;
  DeviceLog log_{"icm20948"};
  std::array<std::unique_ptr<RegisterBank<Icm20948>>, kBanks> banks_;
  Ak09916 ak_;
  I2cBusModel aux_;
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, 1.0};
  Inputs inputs_;
  Provider provider_;

  std::uint8_t bank_sel_ = 0;
  bool i2c_disabled_ = false;
  vm::Time reset_until_ = 0;
  // Sample clocks; nullopt while the sensor is off.
  std::optional<vm::Time> next_gyro_;
  std::optional<vm::Time> next_accel_;
  vm::Time gyro_ready_ = 0;  // end of the start-up
  vm::Time accel_ready_ = 0;

  std::deque<std::uint8_t> fifo_;
  std::optional<std::uint16_t> latched_count_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(kDmpMemory);
  std::vector<std::array<std::uint8_t, 2>> stuck_;  // per byte: AND, OR masks
  bool cursor_wrapped_ = false;
  bool slv4_pending_ = false;
  vm::Time slv4_requested_ = 0;
  bool compass_read_ = false;  // slave 0's last read succeeded

  // The DMP.
  bool dmp_running_ = false;
  std::array<std::uint16_t, 4> dmp_counters_{};
  std::uint16_t dmp_outputs_ = 0;
  std::array<std::int16_t, 3> gyro_counts_{};
  std::array<std::int16_t, 3> accel_counts_{};
  double rest_s_ = 0;
  Axes3 gyro_bias_{};  // counts at the current full scale
  std::uint8_t sectors_seen_ = 0;
};

}  // namespace sim
