/*
 * Models the motion chip as a register file whose write handlers change sampling, and whose data
 * registers are filled lazily. catch_up() turns elapsed time into at most one take_sample(), which
 * converts the physical inputs into noisy counts, raises the data-ready flag and then lets
 * run_slave0() talk to the built-in AK8963 over the auxiliary bus. The sampling period is cached,
 * so a register change that affects it must end in restart_sampling(). BypassPort is the other way
 * to the AK8963: it passes bus transactions straight through while the bypass is active.
 */
#include "devices/mpu9250.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr Access kRO = Access::kReadOnly;
constexpr Access kRW = Access::kReadWrite;
constexpr Access kRC = Access::kReadToClear;

// Register addresses.
constexpr std::uint8_t kSmplrtDiv = 25;
constexpr std::uint8_t kConfig = 26;
constexpr std::uint8_t kGyroConfig = 27;
constexpr std::uint8_t kAccelConfig = 28;
constexpr std::uint8_t kAccelConfig2 = 29;
constexpr std::uint8_t kSlv0Addr = 37;
constexpr std::uint8_t kSlv0Reg = 38;
constexpr std::uint8_t kSlv0Ctrl = 39;
constexpr std::uint8_t kMstStatus = 54;
constexpr std::uint8_t kIntPinCfg = 55;
constexpr std::uint8_t kIntEnable = 56;
constexpr std::uint8_t kIntStatus = 58;
constexpr std::uint8_t kAccelXoutH = 59;
constexpr std::uint8_t kTempOutH = 65;
constexpr std::uint8_t kGyroXoutH = 67;
constexpr std::uint8_t kExtSensData00 = 73;
constexpr std::uint8_t kSlv0Do = 99;
constexpr std::uint8_t kUserCtrl = 106;
constexpr std::uint8_t kPwrMgmt1 = 107;

// Bits.
constexpr std::uint8_t kHReset = 0x80;
constexpr std::uint8_t kSleep = 0x40;
// The masks named as unmodelled pick out bits that the write handlers log and do not act on.
constexpr std::uint8_t kPwrUnmodelled = 0x38;  // CYCLE, GYRO_STANDBY, PD_PTAT
constexpr std::uint8_t kBypassEn = 0x02;
constexpr std::uint8_t kAnyRdClear = 0x10;
constexpr std::uint8_t kIntPinUnmodelled = 0xEC;  // the INT and FSYNC pins
constexpr std::uint8_t kRawRdy = 0x01;
constexpr std::uint8_t kI2cMstEn = 0x20;
constexpr std::uint8_t kFifoEn = 0x40;
constexpr std::uint8_t kI2cIfDis = 0x10;
constexpr std::uint8_t kSelfClearing = 0x07;  // FIFO_RST, I2C_MST_RST, SIG_COND_RST
constexpr std::uint8_t kSigCondRst = 0x01;
constexpr std::uint8_t kSlvEn = 0x80;
constexpr std::uint8_t kSlvRegDis = 0x20;
constexpr std::uint8_t kSlvUnmodelled = 0x50;  // BYTE_SW, GRP
constexpr std::uint8_t kSlvLen = 0x0F;
constexpr std::uint8_t kSlvRead = 0x80;
constexpr std::uint8_t kSlv0Nack = 0x01;
constexpr std::uint8_t kMstUnmodelled = 0xA0;  // MULT_MST_EN, SLV_3_FIFO_EN
constexpr std::uint8_t kSelfTestBits = 0xE0;
constexpr std::uint8_t kConfigUnmodelled = 0x78;  // FIFO_MODE, EXT_SYNC_SET

constexpr vm::Time kPeriod1k = vm::kMillisecond;
constexpr vm::Time kPeriod8k = 125 * vm::kMicrosecond;
// 31.25 µs, given in nanoseconds so that the factor stays whole.
constexpr vm::Time kPeriod32k = 31250 * vm::kNanosecond;

// Noise bandwidths by filter setting.
constexpr std::array<double, 8> kGyroBandwidthHz = {250, 184, 92, 41, 20, 10, 5, 3600};
constexpr std::array<double, 8> kAccelBandwidthHz = {218.1, 218.1, 99, 44.8, 21.2, 10.2, 5.05, 420};

// Rounds, saturates and returns the two's complement pattern: -1.4 becomes 0xFFFF and 40000
// becomes 32767. The clamp has to come before the cast, because converting an out-of-range double
// to an integer is undefined.
std::uint16_t to_counts(double value) {
  return static_cast<std::uint16_t>(
      static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0)));
}

}  // namespace

std::span<const Mpu9250::Def> Mpu9250::table() {
  using M = Mpu9250;
  constexpr bool kGap = false;  // declared on the chip, not acted on here
  // Static storage, since the returned span points into this array and would dangle if it were an
  // ordinary local. The three registers that sample_period() reads, 25 to 27, share wrote_rate, so
  // a new register that affects the period needs that handler too.
  static constexpr auto kTable = std::to_array<Def>({
      {0, "SELF_TEST_X_GYRO", 0, kRW, 0, nullptr, nullptr, kGap},
      {1, "SELF_TEST_Y_GYRO", 0, kRW, 0, nullptr, nullptr, kGap},
      {2, "SELF_TEST_Z_GYRO", 0, kRW, 0, nullptr, nullptr, kGap},
      {13, "SELF_TEST_X_ACCEL", 0, kRW, 0, nullptr, nullptr, kGap},
      {14, "SELF_TEST_Y_ACCEL", 0, kRW, 0, nullptr, nullptr, kGap},
      {15, "SELF_TEST_Z_ACCEL", 0, kRW, 0, nullptr, nullptr, kGap},
      {19, "XG_OFFSET_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {20, "XG_OFFSET_L", 0, kRW, 0, nullptr, nullptr, kGap},
      {21, "YG_OFFSET_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {22, "YG_OFFSET_L", 0, kRW, 0, nullptr, nullptr, kGap},
      {23, "ZG_OFFSET_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {24, "ZG_OFFSET_L", 0, kRW, 0, nullptr, nullptr, kGap},
      {25, "SMPLRT_DIV", 0, kRW, 0, nullptr, &M::wrote_rate},
      {26, "CONFIG", 0, kRW, 0x80, nullptr, &M::wrote_rate},
      {27, "GYRO_CONFIG", 0, kRW, 0x04, nullptr, &M::wrote_rate},
      {28, "ACCEL_CONFIG", 0, kRW, 0x07, nullptr, &M::wrote_self_test_bits},
      {29, "ACCEL_CONFIG2", 0, kRW, 0xF0},
      {30, "LP_ACCEL_ODR", 0, kRW, 0xF0, nullptr, nullptr, kGap},
      {31, "WOM_THR", 0, kRW, 0, nullptr, nullptr, kGap},
      {35, "FIFO_EN", 0, kRW, 0, nullptr, nullptr, kGap},
      {36, "I2C_MST_CTRL", 0, kRW, 0, nullptr, &M::wrote_mst_ctrl},
      {37, "I2C_SLV0_ADDR", 0, kRW},
      {38, "I2C_SLV0_REG", 0, kRW},
      {39, "I2C_SLV0_CTRL", 0, kRW, 0, nullptr, &M::wrote_slv0_ctrl},
      {40, "I2C_SLV1_ADDR", 0, kRW, 0, nullptr, nullptr, kGap},
      {41, "I2C_SLV1_REG", 0, kRW, 0, nullptr, nullptr, kGap},
      {42, "I2C_SLV1_CTRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {43, "I2C_SLV2_ADDR", 0, kRW, 0, nullptr, nullptr, kGap},
      {44, "I2C_SLV2_REG", 0, kRW, 0, nullptr, nullptr, kGap},
      {45, "I2C_SLV2_CTRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {46, "I2C_SLV3_ADDR", 0, kRW, 0, nullptr, nullptr, kGap},
      {47, "I2C_SLV3_REG", 0, kRW, 0, nullptr, nullptr, kGap},
      {48, "I2C_SLV3_CTRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {49, "I2C_SLV4_ADDR", 0, kRW, 0, nullptr, nullptr, kGap},
      {50, "I2C_SLV4_REG", 0, kRW, 0, nullptr, nullptr, kGap},
      {51, "I2C_SLV4_DO", 0, kRW, 0, nullptr, nullptr, kGap},
      {52, "I2C_SLV4_CTRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {53, "I2C_SLV4_DI", 0, kRO, 0, nullptr, nullptr, kGap},
      {54, "I2C_MST_STATUS", 0, kRC},
      {55, "INT_PIN_CFG", 0, kRW, 0x01, nullptr, &M::wrote_int_pin_cfg},
      {56, "INT_ENABLE", 0, kRW, 0xA6, nullptr, &M::wrote_int_enable},
      {58, "INT_STATUS", 0, kRC, 0xA6},
      {59, "ACCEL_XOUT_H", 0, kRO},
      {60, "ACCEL_XOUT_L", 0, kRO},
      {61, "ACCEL_YOUT_H", 0, kRO},
      {62, "ACCEL_YOUT_L", 0, kRO},
      {63, "ACCEL_ZOUT_H", 0, kRO},
      {64, "ACCEL_ZOUT_L", 0, kRO},
      {65, "TEMP_OUT_H", 0, kRO},
      {66, "TEMP_OUT_L", 0, kRO},
      {67, "GYRO_XOUT_H", 0, kRO},
      {68, "GYRO_XOUT_L", 0, kRO},
      {69, "GYRO_YOUT_H", 0, kRO},
      {70, "GYRO_YOUT_L", 0, kRO},
      {71, "GYRO_ZOUT_H", 0, kRO},
      {72, "GYRO_ZOUT_L", 0, kRO},
      {73, "EXT_SENS_DATA_00", 0, kRO},
      {74, "EXT_SENS_DATA_01", 0, kRO},
      {75, "EXT_SENS_DATA_02", 0, kRO},
      {76, "EXT_SENS_DATA_03", 0, kRO},
      {77, "EXT_SENS_DATA_04", 0, kRO},
      {78, "EXT_SENS_DATA_05", 0, kRO},
      {79, "EXT_SENS_DATA_06", 0, kRO},
      {80, "EXT_SENS_DATA_07", 0, kRO},
      {81, "EXT_SENS_DATA_08", 0, kRO},
      {82, "EXT_SENS_DATA_09", 0, kRO},
      {83, "EXT_SENS_DATA_10", 0, kRO},
      {84, "EXT_SENS_DATA_11", 0, kRO},
      {85, "EXT_SENS_DATA_12", 0, kRO},
      {86, "EXT_SENS_DATA_13", 0, kRO},
      {87, "EXT_SENS_DATA_14", 0, kRO},
      {88, "EXT_SENS_DATA_15", 0, kRO},
      {89, "EXT_SENS_DATA_16", 0, kRO},
      {90, "EXT_SENS_DATA_17", 0, kRO},
      {91, "EXT_SENS_DATA_18", 0, kRO},
      {92, "EXT_SENS_DATA_19", 0, kRO},
      {93, "EXT_SENS_DATA_20", 0, kRO},
      {94, "EXT_SENS_DATA_21", 0, kRO},
      {95, "EXT_SENS_DATA_22", 0, kRO},
      {96, "EXT_SENS_DATA_23", 0, kRO},
      {99, "I2C_SLV0_DO", 0, kRW},
      {100, "I2C_SLV1_DO", 0, kRW, 0, nullptr, nullptr, kGap},
      {101, "I2C_SLV2_DO", 0, kRW, 0, nullptr, nullptr, kGap},
      {102, "I2C_SLV3_DO", 0, kRW, 0, nullptr, nullptr, kGap},
      {103, "I2C_MST_DELAY_CTRL", 0, kRW, 0x60, nullptr, nullptr, kGap},
      {104, "SIGNAL_PATH_RESET", 0, kRW, 0xF8, nullptr, nullptr, kGap},
      {105, "MOT_DETECT_CTRL", 0, kRW, 0x3F, nullptr, nullptr, kGap},
      {106, "USER_CTRL", 0, kRW, 0x88, nullptr, &M::wrote_user_ctrl},
      {107, "PWR_MGMT_1", 0x01, kRW, 0, &M::read_pwr_mgmt_1, &M::wrote_pwr_mgmt_1},
      {108, "PWR_MGMT_2", 0, kRW, 0xC0, nullptr, nullptr, kGap},
      {114, "FIFO_COUNTH", 0, kRO, 0xE0, nullptr, nullptr, kGap},
      {115, "FIFO_COUNTL", 0, kRO, 0, nullptr, nullptr, kGap},
      {116, "FIFO_R_W", 0, kRW, 0, nullptr, nullptr, kGap},
      {117, "WHO_AM_I", kDeviceId, kRO},
      {119, "XA_OFFSET_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {120, "XA_OFFSET_L", 0, kRW, 0x01, nullptr, nullptr, kGap},
      {122, "YA_OFFSET_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {123, "YA_OFFSET_L", 0, kRW, 0x01, nullptr, nullptr, kGap},
      {125, "ZA_OFFSET_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {126, "ZA_OFFSET_L", 0, kRW, 0x01, nullptr, nullptr, kGap},
  });
  return kTable;
}

// The magnetometer gets seed + 1, so that it is not seeded with the same number as this chip's own
// generator.
Mpu9250::Mpu9250(Options options, Clock clock)
    : clock_(std::move(clock)),
      options_(options),
      regs_(*this, log_, table()),
      ak_(Ak8963::Options{options.seed + 1, options.noise_scale, options.mag_asa}, clock_),
      aux_({{Ak8963::kAddress, &ak_}}, nullptr),
      rng_(seed32(options.seed)) {
  // The AK8963 sits in the same package: it feels the same field, in its
  // own axes.
  ak_.set_field_provider([this](vm::Time t) {
    // x and y swap and z changes sign: a package field of (10, 20, -40) is (20, 10, 40) to the
    // AK8963. The lambda holds `this`, so the object must stay at its address for as long as the
    // provider is in use.
    const Axes3 b = inputs_at(t).magnetic_field;
    return Axes3{b[1], b[0], -b[2]};
  });
  restart_sampling(clock_());
}

// Goes further than a reset through PWR_MGMT_1, which leaves i2c_disabled_ set. A reset_until_ of
// 0 means that no reset is under way. The registers are reset first because restart_sampling()
// derives the period from them.
void Mpu9250::power_on_reset() {
  regs_.reset();
  i2c_disabled_ = false;
  reset_until_ = 0;
  restart_sampling(clock_());
}

// Turning on the I2C master closes the bypass even while BYPASS_EN stays set, so the two never
// drive the AK8963's bus together.
bool Mpu9250::bypass_active() const {
  return (regs_.get(kIntPinCfg) & kBypassEn) != 0 && (regs_.get(kUserCtrl) & kI2cMstEn) == 0;
}

// The divider counts in the last case alone: with a filter setting of 1 to 6, SMPLRT_DIV = 4 gives
// 5 ms (200 Hz). Settings 0 and 7 run at 8 kHz, and a nonzero fchoice_b overrides the filter
// setting and runs at 32 kHz.
vm::Time Mpu9250::sample_period() const {
  const std::uint8_t fchoice_b = regs_.get(kGyroConfig) & 0x03;
  const std::uint8_t dlpf = regs_.get(kConfig) & 0x07;
  if (fchoice_b != 0) return kPeriod32k;
  if (dlpf == 0 || dlpf == 7) return kPeriod8k;
  return kPeriod1k * (1 + regs_.get(kSmplrtDiv));
}

double Mpu9250::gyro_bandwidth_hz() const {
  const std::uint8_t fchoice_b = regs_.get(kGyroConfig) & 0x03;
  // Bit 0 is tested first, so an fchoice_b of 3 gives 8800 Hz, like 1.
  if (fchoice_b & 0x01) return 8800;
  if (fchoice_b & 0x02) return 3600;
  return kGyroBandwidthHz[regs_.get(kConfig) & 0x07];
}

double Mpu9250::accel_bandwidth_hz() const {
  const std::uint8_t c2 = regs_.get(kAccelConfig2);
  // Bit 3 bypasses the filter, so the low three bits then have no say in the bandwidth.
  if (c2 & 0x08) return 1046;
  return kAccelBandwidthHz[c2 & 0x07];
}

// The first sample falls a whole period after `from`, not at `from` itself.
void Mpu9250::restart_sampling(vm::Time from) {
  period_ = sample_period();
  next_sample_ = from + period_;
}

void Mpu9250::catch_up(vm::Time now) {
  // While the chip sleeps next_sample_ falls behind; wrote_pwr_mgmt_1() sets it anew on waking.
  if ((regs_.get(kPwrMgmt1) & kSleep) != 0 || now < next_sample_) return;
  // Periods that passed unobserved are skipped, not replayed, and the sampling grid keeps its
  // phase. With a 1 ms period, next_sample_ at 10 ms and now at 13.4 ms, missed is 3, next_sample_
  // moves to 14 ms and one sample is taken with the inputs of 13.4 ms.
  const vm::Time missed = (now - next_sample_) / period_;
  next_sample_ += (missed + 1) * period_;
  take_sample(now);
}

double Mpu9250::gaussian(double sigma) {
  const double s = sigma * options_.noise_scale;
  // With a zero scale nothing is drawn, so readings are exact and the generator does not advance.
  return s > 0 ? s * noise_(rng_) : 0.0;
}

void Mpu9250::take_sample(vm::Time at) {
  const Inputs in = inputs_at(at);
  // High byte at the lower address: 0x1234 stores 0x12 at addr and 0x34 after it.
  auto put16 = [this](std::uint8_t addr, std::uint16_t v) {
    regs_.set(addr, static_cast<std::uint8_t>(v >> 8));
    regs_.set(static_cast<std::uint8_t>(addr + 1), static_cast<std::uint8_t>(v & 0xFF));
  };

  // Bits 4:3 select the full scale: a register value of 0x10 picks entry 2.
  const double accel_lsb = kAccelLsbPerG[(regs_.get(kAccelConfig) >> 3) & 0x03];
  // Noise density times the square root of the bandwidth gives the RMS noise, so a narrower filter
  // setting makes quieter readings.
  const double accel_sigma = kAccelNoiseDensity * std::sqrt(accel_bandwidth_hz());
  const double gyro_lsb = kGyroLsbPerDps[(regs_.get(kGyroConfig) >> 3) & 0x03];
  const double gyro_sigma = kGyroNoiseDensity * std::sqrt(gyro_bandwidth_hz());
  for (std::size_t i = 0; i < 3; ++i) {
    // Noise is added in physical units, before scaling, so its size in counts follows the full
    // scale. Draws alternate between accelerometer and gyro, axis by axis; reordering them changes
    // the readings a given seed produces.
    const double g = in.acceleration[i] / kStandardGravity + gaussian(accel_sigma);
    put16(static_cast<std::uint8_t>(kAccelXoutH + 2 * i), to_counts(g * accel_lsb));
    const double dps = in.angular_rate[i] * 180.0 / std::numbers::pi + gaussian(gyro_sigma);
    put16(static_cast<std::uint8_t>(kGyroXoutH + 2 * i), to_counts(dps * gyro_lsb));
  }
  // The register holds the distance from kTempOffsetC, so that temperature itself reads 0. No
  // noise is added here.
  put16(kTempOutH, to_counts((in.temperature - kTempOffsetC) * kTempSensitivity));

  // The flag is raised only if its interrupt is enabled, so a guest polling INT_STATUS must set
  // RAW_RDY_EN first.
  if (regs_.get(kIntEnable) & kRawRdy) regs_.set_bits(kIntStatus, kRawRdy);
  run_slave0();
}

// One slave-0 transaction of the I2C master on the auxiliary bus.
void Mpu9250::run_slave0() {
  const std::uint8_t ctrl = regs_.get(kSlv0Ctrl);
  // Both switches are needed: the master as a whole and slave 0 itself.
  if ((regs_.get(kUserCtrl) & kI2cMstEn) == 0 || (ctrl & kSlvEn) == 0) return;
  const std::uint8_t target = regs_.get(kSlv0Addr);
  const auto addr7 = static_cast<std::uint8_t>(target & 0x7F);
  const std::uint8_t reg = regs_.get(kSlv0Reg);
  const bool with_reg = (ctrl & kSlvRegDis) == 0;

  vm::I2cResult result;
  if (target & kSlvRead) {
    const std::size_t len = ctrl & kSlvLen;
    // A zero length ends here, without a bus transfer and without a NACK flag.
    if (len == 0) return;
    // The length field's largest value is 15, the size of this buffer, so a transfer cannot
    // overrun it. A control value of 0x87 reads seven bytes into EXT_SENS_DATA_00 to 06; after a
    // failed transfer those registers keep their earlier bytes.
    std::array<std::uint8_t, kSlvLen> buf{};
    result = aux_.transfer(addr7, std::span(&reg, with_reg ? 1 : 0), std::span(buf.data(), len));
    if (result.status == vm::I2cStatus::kOk)
      for (std::size_t i = 0; i < len; ++i)
        regs_.set(static_cast<std::uint8_t>(kExtSensData00 + i), buf[i]);
  } else {
    // With the register phase disabled, subspan(1) drops the register number and sends the data
    // byte alone.
    const std::array<std::uint8_t, 2> tx = {reg, regs_.get(kSlv0Do)};
    result = aux_.transfer(addr7, with_reg ? std::span(tx) : std::span(tx).subspan(1), {});
  }
  // Any status other than kOk is reported to the guest as a NACK.
  if (result.status != vm::I2cStatus::kOk) regs_.set_bits(kMstStatus, kSlv0Nack);
}

std::uint8_t Mpu9250::read_register(std::uint8_t reg) {
  // Read before clearing: a read of INT_STATUS itself still returns its flags, and with the
  // any-read option a read of another register then clears them.
  const std::uint8_t value = regs_.read(reg);
  if (regs_.get(kIntPinCfg) & kAnyRdClear) regs_.set(kIntStatus, 0);
  return value;
}

std::uint8_t Mpu9250::read_pwr_mgmt_1(std::uint8_t addr) {
  // The reset bit is not stored but worked out from the clock: after a reset the register reads
  // 0x81 until reset_until_, then its reset value 0x01.
  const bool resetting = clock_() < reset_until_;
  return static_cast<std::uint8_t>(regs_.get(addr) | (resetting ? kHReset : 0));
}

void Mpu9250::wrote_pwr_mgmt_1(std::uint8_t addr, std::uint8_t old_value, std::uint8_t value) {
  const vm::Time now = clock_();
  if (value & kHReset) {
    // The other bits of this write are lost in the reset.
    regs_.reset();
    reset_until_ = now + kResetTime;
    // Comes after regs_.reset(), so the period follows from the reset values; the first sample is
    // due one period after the reset ends.
    restart_sampling(reset_until_);
    return;
  }
  if (value & kPwrUnmodelled)
    log_.unimplemented(register_log::key(register_log::kValue, addr), "PWR_MGMT_1 0x%02x", value);
  // Without a restart on waking, the stale next_sample_ would make a sample due at once instead of
  // one period later.
  if ((old_value & kSleep) && !(value & kSleep)) restart_sampling(now);
}

void Mpu9250::wrote_rate(std::uint8_t addr, std::uint8_t old_value, std::uint8_t value) {
  if (addr == kConfig && (value & kConfigUnmodelled))
    log_.unimplemented(register_log::key(register_log::kValue, addr),
                       "CONFIG 0x%02x (FIFO mode, FSYNC)", value);
  // GYRO_CONFIG has one handler slot, so its self-test check is called from here.
  if (addr == kGyroConfig) wrote_self_test_bits(addr, old_value, value);
  // A write that leaves the period as it was, such as a new divider while running at 8 kHz, must
  // not shift the sampling phase.
  if (sample_period() != period_) restart_sampling(clock_());
}

void Mpu9250::wrote_self_test_bits(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value & kSelfTestBits)
    log_.unimplemented(register_log::key(register_log::kValue, addr), "%s self-test 0x%02x",
                       regs_.find(addr)->name, value & kSelfTestBits);
}

void Mpu9250::wrote_int_pin_cfg(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value & kIntPinUnmodelled)
    log_.unimplemented(register_log::key(register_log::kValue, addr),
                       "INT_PIN_CFG 0x%02x (INT and FSYNC pins)", value);
}

void Mpu9250::wrote_int_enable(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  // Data-ready is the one interrupt source that take_sample() raises; other enable bits are
  // logged.
  if (value & ~kRawRdy)
    log_.unimplemented(register_log::key(register_log::kValue, addr), "INT_ENABLE 0x%02x", value);
}

void Mpu9250::wrote_user_ctrl(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  using namespace register_log;
  if (value & kFifoEn) log_.unimplemented(key(kValue, addr), "FIFO");
  if (value & kI2cIfDis) {
    // The I2C slave interface goes away until power is cycled.
    log_.guest_error(key(kValue, addr), "I2C_IF_DIS set: the chip no longer answers on I2C");
    i2c_disabled_ = true;
  }
  // Clears registers 59 to 72 (acceleration, temperature and rotation) and stops short of the
  // external sensor bytes.
  if (value & kSigCondRst)
    for (std::uint8_t r = kAccelXoutH; r < kExtSensData00; ++r) regs_.set(r, 0);
  // The reset bits read back as 0: writing 0x21 leaves 0x20. The tests above use `value`, so they
  // still see them.
  regs_.clear_bits(addr, kSelfClearing);
}

void Mpu9250::wrote_mst_ctrl(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value & kMstUnmodelled)
    log_.unimplemented(register_log::key(register_log::kValue, addr), "I2C_MST_CTRL 0x%02x", value);
}

void Mpu9250::wrote_slv0_ctrl(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  // Enabling the slave starts no transfer here; run_slave0() reads this register at the next
  // sample.
  if (value & kSlvUnmodelled)
    log_.unimplemented(register_log::key(register_log::kValue, addr),
                       "I2C_SLV0_CTRL 0x%02x (BYTE_SW, GRP)", value);
}

// ------------------------------------------------------------ bypass switch

bool Mpu9250::BypassPort::start(bool read) {
  // An open transaction may start again even if the guest has since closed the bypass; a new one
  // needs it active.
  if (!open_ && !mpu_.bypass_active()) return false;
  // open_ is set after the AK8963 accepts, so a refused first start leaves the port closed.
  if (!mpu_.ak_.start(read)) return false;
  open_ = true;
  return true;
}

void Mpu9250::BypassPort::stop() {
  // A stop that belongs to no accepted start is not passed on to the AK8963.
  if (!open_) return;
  open_ = false;
  mpu_.ak_.stop();
}

}  // namespace sim
