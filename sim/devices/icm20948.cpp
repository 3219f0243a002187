/*
 * Models the chip behind four register banks, with sensors, an internal I2C master, a motion
 * processor (DMP) and its FIFO. Register accesses go to the bank chosen by bank_sel_, and the
 * tables tie some registers to handlers that change the state kept here. Time moves in catch_up(),
 * which runs the samples that have fallen due: each gyro sample fills data registers, lets the
 * master read the magnetometer into bank 0, and then lets the DMP build a packet for the FIFO. The
 * DMP starts only after an image has been loaded into its memory, its start address set, and the
 * enable bit written.
 */
#include "devices/icm20948.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace sim {

namespace {

constexpr Access kRO = Access::kReadOnly;
constexpr Access kRW = Access::kReadWrite;
constexpr Access kRC = Access::kReadToClear;
constexpr bool kGap = false;  // declared on the chip, not acted on here

// Bank 0.
constexpr std::uint8_t kUserCtrl = 0x03;
constexpr std::uint8_t kPwrMgmt1 = 0x06;
constexpr std::uint8_t kPwrMgmt2 = 0x07;
constexpr std::uint8_t kMstStatus = 0x17;
constexpr std::uint8_t kIntStatus2 = 0x1B;
constexpr std::uint8_t kAccelXoutH = 0x2D;
constexpr std::uint8_t kGyroXoutH = 0x33;
constexpr std::uint8_t kTempOutH = 0x39;
constexpr std::uint8_t kExtSensData00 = 0x3B;
constexpr std::uint8_t kFifoRst = 0x68;
constexpr std::uint8_t kFifoMode = 0x69;
constexpr std::uint8_t kFifoRw = 0x72;
constexpr std::uint8_t kMemStartAddr = 0x7C;
constexpr std::uint8_t kMemRw = 0x7D;
constexpr std::uint8_t kMemBankSel = 0x7E;
// Bank 2.
constexpr std::uint8_t kGyroSmplrtDiv = 0x00;
constexpr std::uint8_t kGyroConfig1 = 0x01;
constexpr std::uint8_t kAccelSmplrtDiv1 = 0x10;
constexpr std::uint8_t kAccelSmplrtDiv2 = 0x11;
constexpr std::uint8_t kAccelConfig = 0x14;
constexpr std::uint8_t kPrgmStartAddrH = 0x50;
// Bank 3.
constexpr std::uint8_t kSlv0Addr = 0x03;
constexpr std::uint8_t kSlv0Reg = 0x04;
constexpr std::uint8_t kSlv0Ctrl = 0x05;
constexpr std::uint8_t kSlv0Do = 0x06;
constexpr std::uint8_t kSlv4Addr = 0x13;
// Addresses repeat between banks: 0x14 here is kAccelConfig in bank 2. A register constant has
// meaning only together with the matching regs(n).
constexpr std::uint8_t kSlv4Reg = 0x14;
constexpr std::uint8_t kSlv4Ctrl = 0x15;
constexpr std::uint8_t kSlv4Do = 0x16;
constexpr std::uint8_t kSlv4Di = 0x17;

// Bits.
constexpr std::uint8_t kDmpEn = 0x80;
constexpr std::uint8_t kFifoEn = 0x40;
constexpr std::uint8_t kI2cMstEn = 0x20;
constexpr std::uint8_t kI2cIfDis = 0x10;
constexpr std::uint8_t kDmpRst = 0x08;
constexpr std::uint8_t kSramRst = 0x04;
constexpr std::uint8_t kI2cMstRst = 0x02;
constexpr std::uint8_t kDeviceReset = 0x80;
constexpr std::uint8_t kSleep = 0x40;
constexpr std::uint8_t kLpEn = 0x20;
// A value of the three-bit clock field, not a set of flags: compare it after masking with 0x07,
// since clock setting 1 shares a bit with it.
constexpr std::uint8_t kClkStop = 0x07;
// One bit per axis. This model turns a sensor off only when all three bits of its group are set.
constexpr std::uint8_t kDisableAccel = 0x38;
constexpr std::uint8_t kDisableGyro = 0x07;
constexpr std::uint8_t kAccelGyroCycle = 0x30;
constexpr std::uint8_t kSlv4Done = 0x40;
constexpr std::uint8_t kSlv4Nack = 0x10;
constexpr std::uint8_t kSlv0Nack = 0x01;
constexpr std::uint8_t kFifoOverflow = 0x1F;
constexpr std::uint8_t kSlvEn = 0x80;
// Same value as kSlvEn but in another register: this bit sits in the slave's ADDR register, above
// the 7-bit address, and kSlvEn sits in its CTRL register.
constexpr std::uint8_t kSlvRead = 0x80;
constexpr std::uint8_t kSlvRegDis = 0x20;
constexpr std::uint8_t kSlv0Unmodelled = 0x50;  // BYTE_SW, GRP
constexpr std::uint8_t kSlv4Unmodelled = 0x5F;  // INT_EN, DLY
constexpr std::uint8_t kSlvLen = 0x0F;
constexpr std::uint8_t kMultMstEn = 0x80;
constexpr std::uint8_t kFchoice = 0x01;

constexpr std::array<std::uint8_t, 4> kImageMagic = {'T', '2', 'D', 'M'};
constexpr std::size_t kImageHeader = 16;
constexpr std::size_t kCrcBytes = 4;

// A sample of the 1.125 kHz base clock, and the filter bypassed.
constexpr vm::Time kBasePeriod = 888889;  // ns
constexpr vm::Time kGyroBypassPeriod = 111111;
constexpr vm::Time kAccelBypassPeriod = 222222;
// A catch-up after a long silence simulates at most this many cycles; the
// ones before only count towards the calibration.
constexpr vm::Time kMaxCatchUpCycles = 2048;

// Noise bandwidths by filter setting, Hz.
constexpr std::array<double, 8> kGyroBandwidthHz = {196.6, 151.8, 119.5, 51.2, 23.9, 11.6, 5.7, 361.4};
constexpr std::array<double, 8> kAccelBandwidthHz = {246.0, 246.0, 111.4, 50.4, 23.9, 11.5, 5.7, 473.0};

// The clamp comes before the cast because converting an out-of-range double to int16_t is
// undefined. A reading of 40000 saturates at 32767, as a full-scale sensor would.
std::int16_t to_counts(double value) {
  return static_cast<std::int16_t>(std::clamp(std::round(value), -32768.0, 32767.0));
}

// Writes the low 16 bits, high byte first: -2 becomes FF FE. Higher bits of the argument are
// dropped, so callers pass values that already fit.
void put_be16(std::vector<std::uint8_t>& out, std::int32_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

void put_be32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(u >> shift));
}

// Counts the thresholds reached, and a value equal to a threshold counts as reaching it. The
// result runs from 0 to the number of thresholds.
int level(double value, const auto& thresholds) {
  int l = 0;
  for (auto t : thresholds)
    if (value >= t) ++l;
  return l;
}

}  // namespace

// Bitwise CRC-32 in its usual reflected form, with the start value and the final inversion both
// all ones. The text "123456789" gives 0xCBF43926, and no bytes at all give 0.
std::uint32_t Icm20948::crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Each row gives an address, name, reset value and access, optionally followed by a read handler,
// a write handler and the kGap mark. The arrays are static, so the returned span stays valid for
// the whole run.
std::span<const Icm20948::Def> Icm20948::table(int bank) {
  using I = Icm20948;
  // This row is repeated in all four tables, since the guest must be able to switch banks from
  // whichever bank is selected.
  constexpr Def kBankSel = {0x7F, "REG_BANK_SEL", 0, kRW, 0xCF, &I::read_bank_sel, &I::wrote_bank_sel};
  // Rows without a handler are plain storage: the samplers and the I2C master fill the data rows
  // with set(). PWR_MGMT_1 resets to 0x41, which contains kSleep, so the chip comes out of reset
  // asleep and takes no samples until the guest wakes it.
  static constexpr auto kBank0 = std::to_array<Def>({
      {0x00, "WHO_AM_I", kDeviceId, kRO},
      {0x03, "USER_CTRL", 0x00, kRW, 0x01, nullptr, &I::wrote_user_ctrl},
      {0x05, "LP_CONFIG", 0x40, kRW, 0x8F, nullptr, &I::wrote_lp_config},
      {0x06, "PWR_MGMT_1", 0x41, kRW, 0x10, &I::read_pwr_mgmt_1, &I::wrote_pwr_mgmt_1},
      {0x07, "PWR_MGMT_2", 0x00, kRW, 0xC0, nullptr, &I::wrote_pwr_mgmt_2},
      {0x0F, "INT_PIN_CFG", 0x00, kRW, 0x01, nullptr, nullptr, kGap},
      {0x10, "INT_ENABLE", 0x00, kRW, 0x70, nullptr, nullptr, kGap},
      {0x11, "INT_ENABLE_1", 0x00, kRW, 0xFE, nullptr, nullptr, kGap},
      {0x12, "INT_ENABLE_2", 0x00, kRW, 0xE0, nullptr, nullptr, kGap},
      {0x13, "INT_ENABLE_3", 0x00, kRW, 0xE0, nullptr, nullptr, kGap},
      {0x17, "I2C_MST_STATUS", 0x00, kRC},
      {0x19, "INT_STATUS", 0x00, kRC, 0xF0, nullptr, nullptr, kGap},
      {0x1A, "INT_STATUS_1", 0x00, kRC, 0xFE, nullptr, nullptr, kGap},
      {0x1B, "INT_STATUS_2", 0x00, kRC, 0xE0},
      {0x1C, "INT_STATUS_3", 0x00, kRC, 0xE0, nullptr, nullptr, kGap},
      {0x28, "DELAY_TIMEH", 0x00, kRO, 0, nullptr, nullptr, kGap},
      {0x29, "DELAY_TIMEL", 0x00, kRO, 0, nullptr, nullptr, kGap},
      {0x2D, "ACCEL_XOUT_H", 0, kRO},
      {0x2E, "ACCEL_XOUT_L", 0, kRO},
      {0x2F, "ACCEL_YOUT_H", 0, kRO},
      {0x30, "ACCEL_YOUT_L", 0, kRO},
      {0x31, "ACCEL_ZOUT_H", 0, kRO},
      {0x32, "ACCEL_ZOUT_L", 0, kRO},
      {0x33, "GYRO_XOUT_H", 0, kRO},
      {0x34, "GYRO_XOUT_L", 0, kRO},
      {0x35, "GYRO_YOUT_H", 0, kRO},
      {0x36, "GYRO_YOUT_L", 0, kRO},
      {0x37, "GYRO_ZOUT_H", 0, kRO},
      {0x38, "GYRO_ZOUT_L", 0, kRO},
      {0x39, "TEMP_OUT_H", 0, kRO},
      {0x3A, "TEMP_OUT_L", 0, kRO},
      {0x3B, "EXT_SLV_SENS_DATA_00", 0, kRO},
      {0x3C, "EXT_SLV_SENS_DATA_01", 0, kRO},
      {0x3D, "EXT_SLV_SENS_DATA_02", 0, kRO},
      {0x3E, "EXT_SLV_SENS_DATA_03", 0, kRO},
      {0x3F, "EXT_SLV_SENS_DATA_04", 0, kRO},
      {0x40, "EXT_SLV_SENS_DATA_05", 0, kRO},
      {0x41, "EXT_SLV_SENS_DATA_06", 0, kRO},
      {0x42, "EXT_SLV_SENS_DATA_07", 0, kRO},
      {0x43, "EXT_SLV_SENS_DATA_08", 0, kRO},
      {0x44, "EXT_SLV_SENS_DATA_09", 0, kRO},
      {0x45, "EXT_SLV_SENS_DATA_10", 0, kRO},
      {0x46, "EXT_SLV_SENS_DATA_11", 0, kRO},
      {0x47, "EXT_SLV_SENS_DATA_12", 0, kRO},
      {0x48, "EXT_SLV_SENS_DATA_13", 0, kRO},
      {0x49, "EXT_SLV_SENS_DATA_14", 0, kRO},
      {0x4A, "EXT_SLV_SENS_DATA_15", 0, kRO},
      {0x4B, "EXT_SLV_SENS_DATA_16", 0, kRO},
      {0x4C, "EXT_SLV_SENS_DATA_17", 0, kRO},
      {0x4D, "EXT_SLV_SENS_DATA_18", 0, kRO},
      {0x4E, "EXT_SLV_SENS_DATA_19", 0, kRO},
      {0x4F, "EXT_SLV_SENS_DATA_20", 0, kRO},
      {0x50, "EXT_SLV_SENS_DATA_21", 0, kRO},
      {0x51, "EXT_SLV_SENS_DATA_22", 0, kRO},
      {0x52, "EXT_SLV_SENS_DATA_23", 0, kRO},
      {0x66, "FIFO_EN_1", 0x00, kRW, 0xF0, nullptr, nullptr, kGap},
      {0x67, "FIFO_EN_2", 0x00, kRW, 0xE0, nullptr, nullptr, kGap},
      {0x68, "FIFO_RST", 0x00, kRW, 0xE0, nullptr, &I::wrote_fifo_rst},
      {0x69, "FIFO_MODE", 0x00, kRW, 0xE0},
      {0x70, "FIFO_COUNTH", 0x00, kRO, 0xE0, &I::read_fifo_count_h},
      {0x71, "FIFO_COUNTL", 0x00, kRO, 0, &I::read_fifo_count_l},
      {0x72, "FIFO_R_W", 0x00, kRW, 0, &I::read_fifo, &I::wrote_fifo},
      {0x74, "DATA_RDY_STATUS", 0x00, kRO, 0, nullptr, nullptr, kGap},
      {0x76, "FIFO_CFG", 0x00, kRW, 0xFE, nullptr, nullptr, kGap},
      {0x7C, "MEM_START_ADDR", 0x00, kRW, 0, nullptr, &I::wrote_mem_addr},
      {0x7D, "MEM_R_W", 0x00, kRW, 0, &I::read_mem, &I::wrote_mem},
      {0x7E, "MEM_BANK_SEL", 0x00, kRW, 0, nullptr, &I::wrote_mem_addr},
      kBankSel,
  });
  static constexpr auto kBank1 = std::to_array<Def>({
      {0x02, "SELF_TEST_X_GYRO", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x03, "SELF_TEST_Y_GYRO", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x04, "SELF_TEST_Z_GYRO", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x0E, "SELF_TEST_X_ACCEL", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x0F, "SELF_TEST_Y_ACCEL", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x10, "SELF_TEST_Z_ACCEL", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x14, "XA_OFFS_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x15, "XA_OFFS_L", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x17, "YA_OFFS_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x18, "YA_OFFS_L", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x1A, "ZA_OFFS_H", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x1B, "ZA_OFFS_L", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x28, "TIMEBASE_CORRECTION_PLL", 0, kRW, 0, nullptr, nullptr, kGap},
      kBankSel,
  });
  // The registers that determine a sample period share wrote_rate, which reschedules the next
  // sample. GYRO_CONFIG_1 and ACCEL_CONFIG reset to 0x01, that is with kFchoice set, so the filter
  // and the dividers are in use from the start.
  static constexpr auto kBank2 = std::to_array<Def>({
      {0x00, "GYRO_SMPLRT_DIV", 0x00, kRW, 0, nullptr, &I::wrote_rate},
      {0x01, "GYRO_CONFIG_1", 0x01, kRW, 0xC0, nullptr, &I::wrote_rate},
      {0x02, "GYRO_CONFIG_2", 0x00, kRW, 0xC0, nullptr, nullptr, kGap},
      {0x03, "XG_OFFS_USRH", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x04, "XG_OFFS_USRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x05, "YG_OFFS_USRH", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x06, "YG_OFFS_USRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x07, "ZG_OFFS_USRH", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x08, "ZG_OFFS_USRL", 0, kRW, 0, nullptr, nullptr, kGap},
      {0x09, "ODR_ALIGN_EN", 0, kRW, 0xFE, nullptr, nullptr, kGap},
      {0x10, "ACCEL_SMPLRT_DIV_1", 0x00, kRW, 0xF0, nullptr, &I::wrote_rate},
      {0x11, "ACCEL_SMPLRT_DIV_2", 0x00, kRW, 0, nullptr, &I::wrote_rate},
      {0x12, "ACCEL_INTEL_CTRL", 0x00, kRW, 0xFC, nullptr, nullptr, kGap},
      {0x13, "ACCEL_WOM_THR", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x14, "ACCEL_CONFIG", 0x01, kRW, 0xC0, nullptr, &I::wrote_rate},
      {0x15, "ACCEL_CONFIG_2", 0x00, kRW, 0xE0, nullptr, nullptr, kGap},
      {0x50, "PRGM_START_ADDRH", 0x00, kRW},
      {0x51, "PRGM_START_ADDRL", 0x00, kRW},
      {0x52, "FSYNC_CONFIG", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x53, "TEMP_CONFIG", 0x00, kRW, 0xF8, nullptr, nullptr, kGap},
      {0x54, "MOD_CTRL_USR", 0x03, kRW, 0xFE, nullptr, nullptr, kGap},
      kBankSel,
  });
  // Slaves 0 and 4 are modelled and slaves 1 to 3 are gaps. The ADDR, REG and DO rows need no
  // handler because run_slave0 and run_slave4 read them at the moment a transaction runs.
  static constexpr auto kBank3 = std::to_array<Def>({
      {0x00, "I2C_MST_ODR_CONFIG", 0x00, kRW, 0xF0, nullptr, nullptr, kGap},
      {0x01, "I2C_MST_CTRL", 0x00, kRW, 0x60, nullptr, &I::wrote_mst_ctrl},
      {0x02, "I2C_MST_DELAY_CTRL", 0x00, kRW, 0x60, nullptr, nullptr, kGap},
      {0x03, "I2C_SLV0_ADDR", 0x00, kRW},
      {0x04, "I2C_SLV0_REG", 0x00, kRW},
      {0x05, "I2C_SLV0_CTRL", 0x00, kRW, 0, nullptr, &I::wrote_slv_ctrl},
      {0x06, "I2C_SLV0_DO", 0x00, kRW},
      {0x07, "I2C_SLV1_ADDR", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x08, "I2C_SLV1_REG", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x09, "I2C_SLV1_CTRL", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x0A, "I2C_SLV1_DO", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x0B, "I2C_SLV2_ADDR", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x0C, "I2C_SLV2_REG", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x0D, "I2C_SLV2_CTRL", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x0E, "I2C_SLV2_DO", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x0F, "I2C_SLV3_ADDR", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x10, "I2C_SLV3_REG", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x11, "I2C_SLV3_CTRL", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x12, "I2C_SLV3_DO", 0x00, kRW, 0, nullptr, nullptr, kGap},
      {0x13, "I2C_SLV4_ADDR", 0x00, kRW},
      {0x14, "I2C_SLV4_REG", 0x00, kRW},
      {0x15, "I2C_SLV4_CTRL", 0x00, kRW, 0, nullptr, &I::wrote_slv_ctrl},
      {0x16, "I2C_SLV4_DO", 0x00, kRW},
      {0x17, "I2C_SLV4_DI", 0x00, kRO},
      kBankSel,
  });
  switch (bank) {
    case 0: return kBank0;
    case 1: return kBank1;
    case 2: return kBank2;
    default: return kBank3;
  }
}

// The magnetometer gets seed + 1 so that its noise does not repeat this chip's. The internal bus
// has a null trace name, which keeps its transfers out of the trace. The stuck-bit masks start as
// AND 0xFF and OR 0x00, which change nothing.
Icm20948::Icm20948(Options options, Clock clock)
    : clock_(std::move(clock)),
      options_(options),
      ak_(Ak09916::Options{options.seed + 1, options.noise_scale}, clock_),
      aux_({{Ak09916::kAddress, &ak_}}, nullptr),
      rng_(seed32(options.seed)),
      stuck_(kDmpMemory, {0xFF, 0x00}) {
  for (int b = 0; b < kBanks; ++b)
    banks_[static_cast<std::size_t>(b)] =
        std::make_unique<RegisterBank<Icm20948>>(*this, log_, table(b), static_cast<std::uint32_t>(b) << 12);
  // The AK09916 sits in the same package: it feels the same field, in its
  // own axes.
  ak_.set_field_provider([this](vm::Time t) {
    // The lambda captures this and evaluates the field at the time it is asked for, so the chip
    // object must stay where it is. A field of (10, 20, -40) reaches the magnetometer as (10, -20,
    // 40).
    const Axes3 b = inputs_at(t).magnetic_field;
    return Axes3{b[0], -b[1], -b[2]};
  });
}

void Icm20948::set_trace_registers(bool on) {
  for (auto& b : banks_) b->set_trace(on);
  ak_.set_trace_registers(on);
}

// Unlike a reset through PWR_MGMT_1, this also brings back an I2C interface that the guest had
// switched off. reset_until_ is cleared last because device_reset has just set it to a time in the
// future.
void Icm20948::power_on_reset() {
  i2c_disabled_ = false;
  device_reset(clock_());
  reset_until_ = 0;
}

// Records the defect as masks and leaves the cell alone; memory_read applies them. Sticking bit 3
// low turns the AND mask into 0xF7. A bit stuck both ways reads 1, because the OR comes last. An
// address past the memory throws std::out_of_range.
void Icm20948::stick_memory_bit(std::uint16_t addr, int bit, bool value) {
  auto& masks = stuck_.at(addr);
  const auto m = static_cast<std::uint8_t>(1u << bit);
  if (value)
    masks[1] = static_cast<std::uint8_t>(masks[1] | m);
  else
    masks[0] = static_cast<std::uint8_t>(masks[0] & ~m);
}

// ------------------------------------------------------------------ time

bool Icm20948::asleep() const {
  // A stopped clock counts as sleep, since no samples can be taken in either state.
  const std::uint8_t p = regs(0).get(kPwrMgmt1);
  return (p & kSleep) != 0 || (p & 0x07) == kClkStop;
}

// With the filter bypassed the divider has no effect. Otherwise a divider of 4 gives 5 * 888889 =
// 4444445 ns, about 225 Hz.
vm::Time Icm20948::gyro_period() const {
  const RegisterBank<Icm20948>& b = regs(2);
  if ((b.get(kGyroConfig1) & kFchoice) == 0) return kGyroBypassPeriod;
  return kBasePeriod * (1 + b.get(kGyroSmplrtDiv));
}

vm::Time Icm20948::accel_period() const {
  const RegisterBank<Icm20948>& b = regs(2);
  if ((b.get(kAccelConfig) & kFchoice) == 0) return kAccelBypassPeriod;
  // The divider has 12 bits: the low four of DIV_1 above all eight of DIV_2. DIV_1 = 0x01 and
  // DIV_2 = 0x02 make 258, so a sample is taken every 259 base periods.
  const unsigned div = (b.get(kAccelSmplrtDiv1) & 0x0Fu) << 8 | b.get(kAccelSmplrtDiv2);
  return kBasePeriod * (1 + div);
}

int Icm20948::gyro_fs() const { return (regs(2).get(kGyroConfig1) >> 1) & 0x03; }
int Icm20948::accel_fs() const { return (regs(2).get(kAccelConfig) >> 1) & 0x03; }

// Used only to size the noise, which grows with the square root of the bandwidth; the samples
// themselves are not filtered.
double Icm20948::gyro_bandwidth_hz() const {
  const std::uint8_t c = regs(2).get(kGyroConfig1);
  return (c & kFchoice) ? kGyroBandwidthHz[(c >> 3) & 0x07] : 12106.0;
}

double Icm20948::accel_bandwidth_hz() const {
  const std::uint8_t c = regs(2).get(kAccelConfig);
  return (c & kFchoice) ? kAccelBandwidthHz[(c >> 3) & 0x07] : 1209.0;
}

// Schedules the first sample of each sensor one start-up time after `from`, or none for a sensor
// that is off. It reads the power registers, so they must hold their new values before the call.
// An empty next time is what makes catch_up skip a sensor.
void Icm20948::restart_clocks(vm::Time from) {
  const std::uint8_t off = regs(0).get(kPwrMgmt2);
  if (asleep()) {
    next_gyro_.reset();
    next_accel_.reset();
    return;
  }
  gyro_ready_ = from + kGyroStartUp;
  accel_ready_ = from + kAccelStartUp;
  next_gyro_ = (off & kDisableGyro) == kDisableGyro ? std::nullopt : std::optional(gyro_ready_);
  next_accel_ = (off & kDisableAccel) == kDisableAccel ? std::nullopt : std::optional(accel_ready_);
}

// Brings the chip from its last sample up to `now`. The gyro clock also paces the I2C master and
// the DMP, so neither runs while the gyro is off. Calling again with the same time does nothing,
// because the next sample times already lie beyond it.
void Icm20948::catch_up(vm::Time now) {
  if (resetting()) return;
  if (next_accel_ && *next_accel_ <= now) {
    const vm::Time p = accel_period();
    // The accelerometer registers hold only the newest sample, so earlier ones due are passed
    // over. With the next sample at 100, a period of 10 and now at 137, the sample is taken at 130
    // and the next falls at 140.
    const vm::Time latest = *next_accel_ + (now - *next_accel_) / p * p;
    next_accel_ = latest + p;
    sample_accel(latest);
  }
  if (!next_gyro_ || *next_gyro_ > now) return;
  const vm::Time p = gyro_period();
  // The + 1 counts the sample at *next_gyro_ itself: with 100, a period of 10 and now at 137 this
  // gives 4 samples, at 100, 110, 120 and 130. The early return above ensures that the difference
  // is not negative.
  vm::Time cycles = (now - *next_gyro_) / p + 1;
  if (cycles > kMaxCatchUpCycles) {
    // Long unread: what the FIFO would have held is gone anyway.
    const vm::Time skipped = cycles - kMaxCatchUpCycles;
    if (dmp_running_) {
      // The skipped stretch becomes one calibration step of the same total length, using the
      // inputs at `now`. The overflow flag is raised as if the skipped packets had been queued.
      dmp_calibrate(inputs_at(now), static_cast<double>(skipped * p) / vm::kSecond);
      if (mem16(kDataOutCtl) != 0 && (regs(0).get(kUserCtrl) & kFifoEn) != 0)
        regs(0).set_bits(kIntStatus2, kFifoOverflow);
    }
    *next_gyro_ += skipped * p;
    cycles = kMaxCatchUpCycles;
  }
  for (vm::Time k = 0; k < cycles; ++k) {
    const vm::Time t = *next_gyro_;
    *next_gyro_ += p;
    // The order matters: the DMP packet uses the gyro counts just sampled and the compass bytes
    // the master has just fetched.
    sample_gyro(t);
    master_cycle(t);
    if (dmp_running_) dmp_cycle(inputs_at(t));
  }
}

// Returns without drawing a number when sigma or noise_scale is 0, so a noise-free run leaves the
// generator untouched.
double Icm20948::gaussian(double sigma) {
  const double s = sigma * options_.noise_scale;
  return s > 0 ? s * noise_(rng_) : 0.0;
}

// Converts rad/s to degrees per second, adds noise, and only then scales to counts, so noise can
// push a reading into saturation. Counts of 300 (0x012C) on the first axis are stored as 0x01 at
// 0x33 and 0x2C at 0x34.
void Icm20948::sample_gyro(vm::Time t) {
  const Inputs in = inputs_at(t);
  RegisterBank<Icm20948>& b = regs(0);
  const double lsb = kGyroLsbPerDps[static_cast<std::size_t>(gyro_fs())];
  const double sigma = kGyroNoiseDensity * std::sqrt(gyro_bandwidth_hz());
  for (std::size_t i = 0; i < 3; ++i) {
    const double dps = in.angular_rate[i] * 180.0 / std::numbers::pi + gaussian(sigma);
    gyro_counts_[i] = to_counts(dps * lsb);
    b.set(static_cast<std::uint8_t>(kGyroXoutH + 2 * i), static_cast<std::uint8_t>(gyro_counts_[i] >> 8));
    b.set(static_cast<std::uint8_t>(kGyroXoutH + 2 * i + 1), static_cast<std::uint8_t>(gyro_counts_[i] & 0xFF));
  }
  // The temperature registers have no clock of their own and are refreshed with each gyro sample.
  // A reading of 0 counts corresponds to kTempOffsetC.
  const std::int16_t temp = to_counts((in.temperature - kTempOffsetC) * kTempSensitivity);
  b.set(kTempOutH, static_cast<std::uint8_t>(temp >> 8));
  b.set(kTempOutH + 1, static_cast<std::uint8_t>(temp & 0xFF));
}

// Divides by standard gravity first, because the noise density and the sensitivity are both in
// terms of g. The full-scale setting is read at each sample, so a change shows from the next
// sample on, and values already in the registers keep the old scale.
void Icm20948::sample_accel(vm::Time t) {
  const Inputs in = inputs_at(t);
  RegisterBank<Icm20948>& b = regs(0);
  const double lsb = kAccelLsbPerG[static_cast<std::size_t>(accel_fs())];
  const double sigma = kAccelNoiseDensity * std::sqrt(accel_bandwidth_hz());
  for (std::size_t i = 0; i < 3; ++i) {
    accel_counts_[i] = to_counts((in.acceleration[i] / kStandardGravity + gaussian(sigma)) * lsb);
    b.set(static_cast<std::uint8_t>(kAccelXoutH + 2 * i), static_cast<std::uint8_t>(accel_counts_[i] >> 8));
    b.set(static_cast<std::uint8_t>(kAccelXoutH + 2 * i + 1), static_cast<std::uint8_t>(accel_counts_[i] & 0xFF));
  }
}

// ------------------------------------------------------------ I2C master

void Icm20948::master_cycle(vm::Time t) {
  if ((regs(0).get(kUserCtrl) & kI2cMstEn) == 0) return;
  // catch_up can replay cycles that lie before the guest's write. A request made at time 1000 is
  // therefore not served by a cycle at 950, only by the first one at or after 1000.
  if (slv4_pending_ && t >= slv4_requested_) run_slave4();
  run_slave0();
}

// Repeats the configured transaction on every master cycle for as long as the enable bit stays
// set. Bit 7 of the address register selects a read and the low seven bits are the target, so 0x8C
// reads from 0x0C.
void Icm20948::run_slave0() {
  RegisterBank<Icm20948>& b3 = regs(3);
  const std::uint8_t ctrl = b3.get(kSlv0Ctrl);
  if ((ctrl & kSlvEn) == 0) return;
  const std::uint8_t target = b3.get(kSlv0Addr);
  const auto addr7 = static_cast<std::uint8_t>(target & 0x7F);
  const std::uint8_t reg = b3.get(kSlv0Reg);
  const bool with_reg = (ctrl & kSlvRegDis) == 0;
  vm::I2cResult result;
  if (target & kSlvRead) {
    const std::size_t len = ctrl & kSlvLen;
    if (len == 0) return;
    // The length field has four bits, so 15 bytes is the longest read and the buffer cannot be
    // overrun.
    std::array<std::uint8_t, kSlvLen> buf{};
    result = aux_.transfer(addr7, std::span(&reg, with_reg ? 1 : 0), std::span(buf.data(), len));
    // A failed read leaves the previous bytes in the EXT_SLV_SENS_DATA registers; the status bit
    // set below is how the guest can tell.
    if (result.status == vm::I2cStatus::kOk)
      for (std::size_t i = 0; i < len; ++i) regs(0).set(static_cast<std::uint8_t>(kExtSensData00 + i), buf[i]);
  } else {
    const std::array<std::uint8_t, 2> tx = {reg, b3.get(kSlv0Do)};
    // Without a register phase, subspan(1) drops the register number and only the data byte is
    // sent.
    result = aux_.transfer(addr7, with_reg ? std::span(tx) : std::span(tx).subspan(1), {});
  }
  compass_read_ = result.status == vm::I2cStatus::kOk && (target & kSlvRead);
  // The bit is added to a read-to-clear register, so it stays until the guest reads it, even if
  // later cycles succeed.
  if (result.status != vm::I2cStatus::kOk) regs(0).set_bits(kMstStatus, kSlv0Nack);
}

// Slave 4 runs once per request: the pending flag and the enable bit are both cleared, and the
// guest must set the enable bit again for another transaction. The done bit is set on failure too,
// so the status gains 0x40 after success and 0x50 after a NAK.
void Icm20948::run_slave4() {
  slv4_pending_ = false;
  RegisterBank<Icm20948>& b3 = regs(3);
  const std::uint8_t target = b3.get(kSlv4Addr);
  const auto addr7 = static_cast<std::uint8_t>(target & 0x7F);
  const std::uint8_t reg = b3.get(kSlv4Reg);
  const bool with_reg = (b3.get(kSlv4Ctrl) & kSlvRegDis) == 0;
  vm::I2cResult result;
  if (target & kSlvRead) {
    std::uint8_t value = 0;
    result = aux_.transfer(addr7, std::span(&reg, with_reg ? 1 : 0), std::span(&value, 1));
    if (result.status == vm::I2cStatus::kOk) b3.set(kSlv4Di, value);
  } else {
    const std::array<std::uint8_t, 2> tx = {reg, b3.get(kSlv4Do)};
    result = aux_.transfer(addr7, with_reg ? std::span(tx) : std::span(tx).subspan(1), {});
  }
  b3.clear_bits(kSlv4Ctrl, kSlvEn);
  regs(0).set_bits(kMstStatus,
                   static_cast<std::uint8_t>(kSlv4Done | (result.status == vm::I2cStatus::kOk ? 0 : kSlv4Nack)));
}

// ------------------------------------------------------------------- DMP

std::uint8_t Icm20948::memory_read(std::uint16_t addr) const {
  // The AND mask applies the bits stuck at 0, then the OR mask those stuck at 1: a cell holding
  // 0x5A with bit 0 stuck high reads 0x5B. The image check also reads through here, so it sees a
  // defective cell as the guest does.
  const auto& m = stuck_[addr];
  return static_cast<std::uint8_t>((memory_[addr] & m[0]) | m[1]);
}

// Big-endian: 0x12 followed by 0x34 gives 0x1234. Both bytes must lie inside the memory, so addr
// cannot be the last cell.
std::uint16_t Icm20948::mem16(std::uint16_t addr) const {
  return static_cast<std::uint16_t>(memory_read(addr) << 8 | memory_read(static_cast<std::uint16_t>(addr + 1)));
}

// Decides whether the DMP may start. The header holds the magic at 0, the version at 4, the length
// at 6 and the entry point at 8, and the last four bytes of the image are its checksum. The first
// test that fails is logged as the reason.
bool Icm20948::check_image() {
  using namespace register_log;
  const auto fail = [this](const char* why) {
    log_.guest_error(key(kValue, kUserCtrl) | 0x4000, "DMP image rejected: %s", why);
    return false;
  };
  std::vector<std::uint8_t> image(kDmpMemory - kImageBase);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = memory_read(static_cast<std::uint16_t>(kImageBase + i));
  if (!std::equal(kImageMagic.begin(), kImageMagic.end(), image.begin())) return fail("no image");
  const auto be16 = [&image](std::size_t at) { return static_cast<std::uint16_t>(image[at] << 8 | image[at + 1]); };
  if (be16(4) != kImageVersion) return fail("unknown format version");
  const std::size_t length = be16(6);
  // This must come before the checksum: a shorter length would make length - kCrcBytes wrap, and a
  // longer one would read past the copy. The smallest length accepted is 16 + 4 = 20.
  if (length < kImageHeader + kCrcBytes || length > image.size()) return fail("bad length");
  const std::uint16_t entry = be16(8);
  // The entry point is an address in DMP memory, not an offset into the image, hence the added
  // kImageBase.
  if (entry < kImageBase + kImageHeader || entry >= kImageBase + length) return fail("entry point outside the image");
  const RegisterBank<Icm20948>& b2 = regs(2);
  // The guest has to write both PRGM_START_ADDR registers in bank 2 before it enables the DMP.
  if ((b2.get(kPrgmStartAddrH) << 8 | b2.get(kPrgmStartAddrH + 1)) != entry)
    return fail("PRGM_START_ADDR is not the image's entry point");
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < kCrcBytes; ++i) stored = stored << 8 | image[length - kCrcBytes + i];
  // The sum covers everything before itself: for a length of 100, bytes 0 to 95 are summed and
  // compared with the big-endian value in bytes 96 to 99.
  if (crc32(image.data(), length - kCrcBytes) != stored) return fail("checksum mismatch");
  return true;
}

// Forgets the calibration progress and the output counters but leaves the loaded image and the
// registers alone, so the DMP can be started again without another load.
void Icm20948::dmp_reset() {
  dmp_running_ = false;
  dmp_counters_.fill(0);
  dmp_outputs_ = 0;
  rest_s_ = 0;
  gyro_bias_.fill(0);
  sectors_seen_ = 0;
}

// Advances the calibration by dt seconds. Time at rest adds up across separate rests; motion
// pauses it but does not take any away.
void Icm20948::dmp_calibrate(const Inputs& in, double dt) {
  if (in.at_rest) {
    rest_s_ += dt;
    // Capped at 1 because a long skipped stretch can exceed the time constant; a larger factor
    // would carry the bias past the measured value.
    const double k = std::min(1.0, dt / kGyroBiasTimeConstantS);
    for (std::size_t i = 0; i < 3; ++i) gyro_bias_[i] += (gyro_counts_[i] - gyro_bias_[i]) * k;
  }
  // The compass calibrates by being turned: each 45-degree sector of yaw visited sets one bit,
  // provided the master's last slave 0 read succeeded.
  if (compass_read_) {
    const Quaternion& q = in.orientation;
    const double yaw = std::atan2(2 * (q[0] * q[3] + q[1] * q[2]), 1 - 2 * (q[2] * q[2] + q[3] * q[3]));
    // A yaw of 0 falls in sector 4 and 90 degrees in sector 6. A yaw of exactly +pi would come out
    // as 8, and the mask wraps it to sector 0.
    const int sector = static_cast<int>(std::floor((yaw + std::numbers::pi) / (std::numbers::pi / 4))) & 7;
    sectors_seen_ = static_cast<std::uint8_t>(sectors_seen_ | 1u << sector);
  }
}

Icm20948::Accuracy Icm20948::accuracy() {
  catch_up(clock_());
  // Accelerometer and gyro are graded by seconds at rest, the compass by the number of different
  // sectors visited, whatever their order.
  return {level(rest_s_, kAccelRestS), level(rest_s_, kGyroRestS), level(std::popcount(sectors_seen_), kCompassSectors)};
}

bool Icm20948::dmp_running() {
  catch_up(clock_());
  return dmp_running_;
}

// Not a plain getter: it first simulates up to the present, which can add packets, drop old bytes
// and draw noise.
std::size_t Icm20948::fifo_bytes() {
  catch_up(clock_());
  return fifo_.size();
}

void Icm20948::dmp_cycle(const Inputs& in) {
  dmp_calibrate(in, static_cast<double>(gyro_period()) / vm::kSecond);
  constexpr std::array<std::uint16_t, 4> kOutputs = {kOutAccel, kOutGyro, kOutCompass, kOutQuat9};
  constexpr std::array<std::uint16_t, 4> kOdr = {kOdrAccel, kOdrGyro, kOdrCompass, kOdrQuat9};
  // The enabled outputs and their rates are read from DMP memory on every cycle, so the guest can
  // change them while the DMP runs.
  const std::uint16_t ctl = mem16(kDataOutCtl);
  // Outputs switched on together run in step.
  if (ctl != dmp_outputs_) dmp_counters_.fill(0);
  dmp_outputs_ = ctl;
  std::uint16_t due = 0;
  for (std::size_t o = 0; o < kOutputs.size(); ++o) {
    if ((ctl & kOutputs[o]) == 0) {
      dmp_counters_[o] = 0;
      continue;
    }
    // An output is due every rate + 1 cycles: with a rate word of 4 the counter passes 0, 1, 2 and
    // 3 and fires on the fifth cycle, and with 0 it fires on every cycle.
    if (dmp_counters_[o]++ >= mem16(kOdr[o])) {
      dmp_counters_[o] = 0;
      due = static_cast<std::uint16_t>(due | kOutputs[o]);
    }
  }
  if (due == 0) return;

  std::vector<std::uint8_t> packet;
  // The header names the blocks that follow, in the fixed order used below, and the accuracy block
  // is part of every packet. Accelerometer data alone makes 2 + 6 + 3 = 11 bytes, and all four
  // outputs make 45.
  put_be16(packet, due | kOutAccuracy);
  if (due & kOutAccel)
    for (std::int16_t c : accel_counts_) put_be16(packet, c);
  if (due & kOutGyro) {
    for (std::int16_t c : gyro_counts_) put_be16(packet, c);
    // The bias estimate follows the raw rates in the same count units, so the reader can subtract
    // one from the other directly.
    for (double b : gyro_bias_) put_be16(packet, to_counts(b));
  }
  if (due & kOutCompass) {
    const RegisterBank<Icm20948>& b = regs(0);
    for (std::uint8_t i = 0; i < 3; ++i) {
      // The compass data is taken from the second external byte onwards, low byte first, so slave
      // 0 must be set up to leave it there. Bytes 0x34 at 0x3C and 0x12 at 0x3D enter the packet
      // as 12 34.
      const auto at = static_cast<std::uint8_t>(kExtSensData00 + 1 + 2 * i);
      put_be16(packet, static_cast<std::int16_t>(b.get(static_cast<std::uint8_t>(at + 1)) << 8 | b.get(at)));
    }
  }
  if (due & kOutQuat9) {
    Quaternion q = in.orientation;
    for (double& c : q) c += gaussian(kQuaternionNoise);
    // Noise spoils the unit length, so the quaternion is normalised again. q and -q are the same
    // rotation, and the sign is chosen so that the first component is never negative.
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    // Fixed point with 30 fraction bits: 1.0 is written as 40 00 00 00.
    for (double c : q)
      put_be32(packet, static_cast<std::int32_t>(std::clamp(std::round(sign * c / norm * 1073741824.0),
                                                            -2147483648.0, 2147483647.0)));
  }
  const Accuracy a{level(rest_s_, kAccelRestS), level(rest_s_, kGyroRestS),
                   level(std::popcount(sectors_seen_), kCompassSectors)};
  for (int v : {a.accel, a.gyro, a.compass}) packet.push_back(static_cast<std::uint8_t>(v));
  fifo_push(packet);
}

void Icm20948::fifo_push(const std::vector<std::uint8_t>& packet) {
  RegisterBank<Icm20948>& b = regs(0);
  // Data offered while the FIFO is disabled, or while any reset bit is still set, is dropped
  // without raising the overflow flag.
  if ((b.get(kUserCtrl) & kFifoEn) == 0 || b.get(kFifoRst) != 0) return;
  if (fifo_.size() + packet.size() > kFifoSize) {
    b.set_bits(kIntStatus2, kFifoOverflow);
    if (b.get(kFifoMode) & 0x01) return;  // snapshot: the new packet is lost
    // Otherwise the oldest bytes make room, and only as many as needed: if 10 bytes are lacking,
    // 10 go. That can cut a packet in two, so after an overflow the front of the FIFO may not be a
    // packet header.
    fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<long>(fifo_.size() + packet.size() - kFifoSize));
  }
  fifo_.insert(fifo_.end(), packet.begin(), packet.end());
}

// ------------------------------------------------------------- registers

std::uint8_t Icm20948::read_register(std::uint8_t reg) { return regs(bank()).read(reg); }

void Icm20948::write_register(std::uint8_t reg, std::uint8_t value) {
  // Only PWR_MGMT_1 can be written during the reset; other writes are logged and lost. The guest
  // can reach it because device_reset has already gone back to bank 0.
  if (resetting() && !(bank() == 0 && reg == kPwrMgmt1)) {
    log_.guest_error(register_log::key(register_log::kWrite, reg) | 0x8000,
                     "write 0x%02x to bank %d register 0x%02x during the device reset", value, bank(), reg);
    return;
  }
  regs(bank()).write(reg, value);
}

std::uint8_t Icm20948::next_register(std::uint8_t reg) const {
  // A burst on one of these data ports stays on the same address, so the guest can stream the FIFO
  // or DMP memory in one transfer. In the other banks the same addresses advance normally.
  if (bank() == 0 && (reg == kFifoRw || reg == kMemRw)) return reg;
  return static_cast<std::uint8_t>(reg + 1);
}

// The selection lives in bank_sel_ rather than in a bank's storage, so it reads the same from all
// four banks.
std::uint8_t Icm20948::read_bank_sel(std::uint8_t) { return bank_sel_; }

void Icm20948::wrote_bank_sel(std::uint8_t, std::uint8_t, std::uint8_t value) { bank_sel_ = value; }

// The reset bit is computed from the time, not stored, so a guest can poll it: after a reset the
// register reads 0xC1 while the reset lasts and then 0x41.
std::uint8_t Icm20948::read_pwr_mgmt_1(std::uint8_t addr) {
  return static_cast<std::uint8_t>(regs(0).get(addr) | (resetting() ? kDeviceReset : 0));
}

// The DMP memory is wiped, so the image must be loaded again, while stuck bits and a disabled I2C
// interface stay as they are. The banks are reset first because restart_clocks, at the end, reads
// the power registers and finds the chip asleep.
void Icm20948::device_reset(vm::Time now) {
  for (auto& b : banks_) b->reset();
  bank_sel_ = 0;
  fifo_.clear();
  latched_count_.reset();
  std::fill(memory_.begin(), memory_.end(), 0);
  cursor_wrapped_ = false;
  slv4_pending_ = false;
  compass_read_ = false;
  gyro_counts_.fill(0);
  accel_counts_.fill(0);
  dmp_reset();
  reset_until_ = now + kResetTime;
  restart_clocks(now);
}

void Icm20948::wrote_pwr_mgmt_1(std::uint8_t addr, std::uint8_t old_value, std::uint8_t value) {
  const vm::Time now = clock_();
  if (value & kDeviceReset) {
    // The other bits of this write are lost in the reset.
    device_reset(now);
    return;
  }
  if ((value & 0x07) == kClkStop && (old_value & 0x07) != kClkStop)
    log_.guest_error(register_log::key(register_log::kValue, addr), "CLKSEL 7 stops the clock");
  // asleep() already sees the new value, so the old state has to be worked out from old_value.
  // Going from 0x41 to 0x01 wakes the sensors and begins their start-up; changing the clock source
  // while awake does not disturb them.
  const bool was_asleep = (old_value & kSleep) != 0 || (old_value & 0x07) == kClkStop;
  if (was_asleep != asleep()) restart_clocks(now);
}

// A partly set group, such as 0x08, is reported and the sensor keeps all its axes; 0x38 turns the
// accelerometer off. Any change of value sends both sensors through their start-up time again.
void Icm20948::wrote_pwr_mgmt_2(std::uint8_t addr, std::uint8_t old_value, std::uint8_t value) {
  for (std::uint8_t group : {kDisableAccel, kDisableGyro})
    if ((value & group) != 0 && (value & group) != group)
      log_.unimplemented(register_log::key(register_log::kValue, addr), "PWR_MGMT_2 0x%02x: single axes off", value);
  if (old_value != value) restart_clocks(clock_());
}

// The setting is only reported; the sensors go on sampling at their full rate.
void Icm20948::wrote_lp_config(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value & kAccelGyroCycle)
    log_.unimplemented(register_log::key(register_log::kValue, addr), "LP_CONFIG 0x%02x: duty-cycled sensors", value);
}

// The reset bits act first, then clear themselves, and the DMP enable is judged last. Writing 0xCC
// empties the FIFO, resets the DMP, leaves 0xC0 in the register, and then checks the image.
void Icm20948::wrote_user_ctrl(std::uint8_t addr, std::uint8_t old_value, std::uint8_t value) {
  using namespace register_log;
  RegisterBank<Icm20948>& b = regs(0);
  if (value & kI2cIfDis) {
    // The I2C slave interface goes away until power is cycled.
    log_.guest_error(key(kValue, addr), "I2C_IF_DIS set: the chip no longer answers on I2C");
    i2c_disabled_ = true;
  }
  if (value & kSramRst) {
    fifo_.clear();
    latched_count_.reset();
  }
  if (value & kI2cMstRst) slv4_pending_ = false;
  if (value & kDmpRst) dmp_reset();
  b.clear_bits(addr, kDmpRst | kSramRst | kI2cMstRst);
  const bool enable = (value & kDmpEn) != 0;
  // The image is checked when the enable bit rises or comes with a DMP reset. After a rejected
  // image, writing 0x80 again does nothing; the guest must clear the bit first, or write it
  // together with kDmpRst.
  if (!enable) {
    dmp_running_ = false;
  } else if (!dmp_running_ && (!(old_value & kDmpEn) || (value & kDmpRst))) {
    dmp_running_ = check_image();
  }
}

void Icm20948::wrote_rate(std::uint8_t addr, std::uint8_t, std::uint8_t) {
  // A new rate takes effect from now; a sensor still starting up keeps its
  // first sample where it was.
  const vm::Time now = clock_();
  // Bank 2 registers other than these two arrive here for the accelerometer. The next sample then
  // falls one full new period from now, even if the write changed only the full-scale range.
  const bool gyro = addr == kGyroSmplrtDiv || addr == kGyroConfig1;
  std::optional<vm::Time>& next = gyro ? next_gyro_ : next_accel_;
  const vm::Time ready = gyro ? gyro_ready_ : accel_ready_;
  if (next && now >= ready) next = now + (gyro ? gyro_period() : accel_period());
}

void Icm20948::wrote_fifo_rst(std::uint8_t, std::uint8_t, std::uint8_t value) {
  // Held empty for as long as the reset bits are set.
  if (value != 0) {
    // This empties the FIFO once; what keeps it empty is fifo_push, which refuses data until the
    // register is back at 0. The latched count goes too, as it described the old contents.
    fifo_.clear();
    latched_count_.reset();
  }
}

// Reading the high byte freezes the count so that the low byte matches it even if packets arrive
// in between: 300 bytes read as 0x01 and then 0x2C. The low byte read on its own gives the current
// size.
std::uint8_t Icm20948::read_fifo_count_h(std::uint8_t) {
  latched_count_ = static_cast<std::uint16_t>(fifo_.size());
  return static_cast<std::uint8_t>((*latched_count_ >> 8) & 0x1F);
}

std::uint8_t Icm20948::read_fifo_count_l(std::uint8_t) {
  const std::uint16_t count = latched_count_.value_or(static_cast<std::uint16_t>(fifo_.size()));
  // The latch serves one low-byte read; the next one starts from the current size again.
  latched_count_.reset();
  return static_cast<std::uint8_t>(count & 0xFF);
}

std::uint8_t Icm20948::read_fifo(std::uint8_t addr) {
  if (fifo_.empty()) {
    // An empty FIFO returns 0xFF rather than stopping the transfer, so a guest that reads too far
    // gets filler bytes and a log entry.
    log_.guest_error(register_log::key(register_log::kRead, addr) | 0x4000, "read of an empty FIFO");
    return 0xFF;
  }
  const std::uint8_t v = fifo_.front();
  fifo_.pop_front();
  return v;
}

// A byte written by the guest follows the same rules as a DMP packet, including the overflow
// handling.
void Icm20948::wrote_fifo(std::uint8_t, std::uint8_t, std::uint8_t value) {
  fifo_push({value});
}

// Works out the DMP address from MEM_BANK_SEL and MEM_START_ADDR, so bank 1 and start 0x20 give
// 0x0120. It returns nullopt if the access must not happen; the caller still advances the cursor.
std::optional<std::uint16_t> Icm20948::memory_cursor(const char* access) {
  using namespace register_log;
  const RegisterBank<Icm20948>& b = regs(0);
  const std::uint32_t addr = static_cast<std::uint32_t>(b.get(kMemBankSel)) << 8 | b.get(kMemStartAddr);
  if (asleep() || (b.get(kPwrMgmt1) & kLpEn)) {
    log_.guest_error(key(kValue, kMemRw) | 0x1000, "DMP memory %s while the chip sleeps or is in low power", access);
    return std::nullopt;
  }
  if (addr >= kDmpMemory) {
    log_.guest_error(key(kValue, kMemRw) | 0x2000, "DMP memory %s at 0x%04x, past its end", access,
                     static_cast<unsigned>(addr));
    return std::nullopt;
  }
  // Crossing the end of a bank is reported but not refused: the access goes ahead at the wrapped
  // address.
  if (cursor_wrapped_)
    log_.guest_error(key(kValue, kMemRw) | 0x3000, "DMP memory burst ran past the end of bank %u", b.get(kMemBankSel));
  return static_cast<std::uint16_t>(addr);
}

// Only the low byte moves, so after 0x01FF comes 0x0100, not 0x0200. The guest has to split its
// loads at 256-byte boundaries and select the next bank itself.
void Icm20948::advance_cursor() {
  RegisterBank<Icm20948>& b = regs(0);
  const std::uint8_t next = static_cast<std::uint8_t>(b.get(kMemStartAddr) + 1);
  b.set(kMemStartAddr, next);
  cursor_wrapped_ = next == 0;
}

// Setting either address register starts a new burst, so an access that ended exactly on a bank's
// last byte draws no complaint.
void Icm20948::wrote_mem_addr(std::uint8_t, std::uint8_t, std::uint8_t) { cursor_wrapped_ = false; }

std::uint8_t Icm20948::read_mem(std::uint8_t) {
  const auto addr = memory_cursor("read");
  // A refused read gives 0, and the cursor moves on all the same, so the rest of a burst stays
  // aligned with its addresses.
  const std::uint8_t v = addr ? memory_read(*addr) : 0;
  advance_cursor();
  return v;
}

void Icm20948::wrote_mem(std::uint8_t, std::uint8_t, std::uint8_t value) {
  // The value is stored as written; stuck bits show only when it is read back, which is how a
  // guest's verify pass can find them.
  if (const auto addr = memory_cursor("write")) memory_[*addr] = value;
  advance_cursor();
}

void Icm20948::wrote_slv_ctrl(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  using namespace register_log;
  // Slave 0 needs no action here, because run_slave0 looks at its enable bit on every cycle.
  if (addr == kSlv0Ctrl) {
    if (value & kSlv0Unmodelled)
      log_.unimplemented(key(kValue, addr) | 0x3000, "I2C_SLV0_CTRL 0x%02x (BYTE_SW, GRP)", value);
    return;
  }
  if (value & kSlv4Unmodelled)
    log_.unimplemented(key(kValue, addr) | 0x3000, "I2C_SLV4_CTRL 0x%02x (INT_EN, DLY)", value);
  if (value & kSlvEn) {
    slv4_pending_ = true;
    // The time is kept so that cycles replayed from before this write do not serve the request.
    slv4_requested_ = clock_();
  }
}

// The setting is only reported; the internal bus is always driven as if this chip were its single
// master.
void Icm20948::wrote_mst_ctrl(std::uint8_t addr, std::uint8_t, std::uint8_t value) {
  if (value & kMultMstEn)
    log_.unimplemented(register_log::key(register_log::kValue, addr) | 0x3000, "I2C_MST_CTRL 0x%02x (multi-master)",
                       value);
}

}  // namespace sim
