#include "sensors/mpu9250.h"

#include <cmath>
#include <cstddef>

#include "ch.h"
#include "chprintf.h"
#include "hal.h"
#include "i2c_bus.h"
#include "usbcfg.h"

namespace {

constexpr size_t kBurstSize = 22;  // status, accel, temperature, gyro, magnetometer and its status
constexpr float kStandardGravity = 9.80665f;
constexpr float kAccLsbPer1g = 16384.0f;  // ±2 g
constexpr float kGyroRadPerLsb = 0.00013315806f;  // ±250 °/s
constexpr float kTempOffsetLsb = 21.0f;
constexpr float kTempLsbPerC = 333.87f;
constexpr float kTempAtOffsetC = 21.0f;
constexpr float kMagUtPerLsb = 0.14993896f;  // 16-bit output
constexpr double kPi = 3.1415927410125732;
// The reset takes about a millisecond; a chip that never ends it is broken.
constexpr int kResetPolls = 100;

uint8_t imu_addr = MPU9250_ADDRESS_AD0_LOW;

void switch_address(void) {
  imu_addr = imu_addr == MPU9250_ADDRESS_AD0_LOW ? MPU9250_ADDRESS_AD0_HIGH : MPU9250_ADDRESS_AD0_LOW;
}

// Each access once more at the other address if it fails.
int8_t mpu_write(uint8_t reg, uint8_t value) {
  int8_t err = write_reg(imu_addr, reg, value);
  if (err != 0) {
    switch_address();
    err = write_reg(imu_addr, reg, value);
  }
  return err;
}

int8_t mpu_read(uint8_t reg, uint8_t* value) {
  int8_t err = read_reg(imu_addr, reg, value);
  if (err != 0) {
    switch_address();
    err = read_reg(imu_addr, reg, value);
  }
  return err;
}

int8_t mpu_read_multi(uint8_t reg, uint8_t* buf, int8_t len) {
  int8_t err = read_reg_multi(imu_addr, reg, buf, len);
  if (err != 0) {
    switch_address();
    err = read_reg_multi(imu_addr, reg, buf, len);
  }
  return err;
}

// Writes and waits the millisecond the chip needs between configuration
// writes.
int8_t mpu_write_settle(uint8_t reg, uint8_t value) {
  const int8_t err = mpu_write(reg, value);
  if (err == 0) chThdSleepMilliseconds(1);
  return err;
}

int16_t be16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
int16_t le16(const uint8_t* p) { return static_cast<int16_t>((p[1] << 8) | p[0]); }

// The raw count negated; -32768 has no opposite in 16 bits and saturates.
int16_t negated(int16_t v) { return v == INT16_MIN ? INT16_MAX : static_cast<int16_t>(-v); }

// The console convention: print only while a host has the USB port
// configured, so the caller never blocks.
bool usb_console_active(void) { return SDU1.config != nullptr && SDU1.config->usbp->state == USB_ACTIVE; }

}  // namespace

uint8_t mpu9250_get_address(void) { return imu_addr; }

bool mpu9250_ping(void) {
  uint8_t id = 0;
  if (mpu_read(WHO_AM_I_MPU9250, &id) != 0) id = 0;
  if (usb_console_active()) chprintf(reinterpret_cast<BaseSequentialStream*>(&SDU1), "MPU-9250 id = 0x%x\n", id);
  return id == MPU9250_ID;
}

int8_t mpu9250_setup(int config) {
  int8_t err = mpu_write(PWR_MGMT_1, 0x80);
  if (err != 0) return err;
  uint8_t pwr = 0x80;
  for (int polls = 0; (pwr & 0x80) != 0; ++polls) {
    if (polls == kResetPolls) return -2;
    chThdSleepMilliseconds(1);
    pwr = 0;
    err = mpu_read(PWR_MGMT_1, &pwr);
    if (err != 0) return err;
  }
  if ((err = mpu_write_settle(GYRO_CONFIG, static_cast<uint8_t>((config * 2) & 0x18))) != 0) return err;
  if ((err = mpu_write_settle(ACCEL_CONFIG, static_cast<uint8_t>((config * 8) & 0x18))) != 0) return err;
  if ((err = mpu_write_settle(SMPLRT_DIV, static_cast<uint8_t>((config >> 8) & 0xFF))) != 0) return err;
  return mpu_write_settle(INT_ENABLE, 0x01);
}

int8_t mpu9250_magnetometer_setup(void) {
  int8_t err;
  // Bypass on: the AK8963 answers on the main bus.
  if ((err = mpu_write(INT_PIN_CFG, 0x02)) != 0) return err;
  // 16-bit output, continuous measurement mode 1. Not retried: its address
  // does not move.
  if ((err = write_reg(AK8963_ADDRESS, AK8963_CNTL1, 0x12)) != 0) return err;
  if ((err = mpu_write(INT_PIN_CFG, 0x00)) != 0) return err;
  // The chip's own master copies status and data behind the gyroscope's.
  if ((err = mpu_write_settle(I2C_MST_CTRL, 0x5D)) != 0) return err;
  if ((err = mpu_write_settle(USER_CTRL, 0x20)) != 0) return err;
  if ((err = mpu_write_settle(I2C_SLV0_ADDR, 0x80 | AK8963_ADDRESS)) != 0) return err;
  if ((err = mpu_write_settle(I2C_SLV0_REG, AK8963_HXL)) != 0) return err;
  return mpu_write_settle(I2C_SLV0_CTRL, 0x87);
}

int8_t mpu9250_read(float* gyro, float* acc, float* temp, float* magnet, int16_t* gyro_raw, int16_t* acc_raw,
                    int16_t* gyro_offset, int16_t* acc_offset, uint8_t* status, int16_t* roll, int16_t* pitch) {
  uint8_t buf[kBurstSize];
  const int8_t err = mpu_read_multi(INT_STATUS, buf, static_cast<int8_t>(kBurstSize));
  if (err != 0) return err;

  if (status != nullptr) *status = buf[0];

  int16_t a[3];
  for (int i = 0; i < 3; ++i) a[i] = negated(be16(&buf[1 + 2 * i]));
  if (acc_raw != nullptr)
    for (int i = 0; i < 3; ++i) acc_raw[i] = a[i];
  if (acc != nullptr) {
    const int off[3] = {acc_offset != nullptr ? acc_offset[0] : 0, acc_offset != nullptr ? acc_offset[1] : 0,
                        acc_offset != nullptr ? acc_offset[2] : 0};
    acc[0] = static_cast<float>(a[0] - off[0]) * kStandardGravity / kAccLsbPer1g;
    acc[1] = static_cast<float>(a[1] - off[1]) * kStandardGravity / kAccLsbPer1g;
    // One g comes off z after the offset.
    acc[2] = static_cast<float>(a[2] - off[2] - 16384) * kStandardGravity / kAccLsbPer1g;
  }
  if (pitch != nullptr)
    *pitch = static_cast<int16_t>(
        -std::atan2(static_cast<double>(a[1]), std::sqrt(static_cast<double>(a[2]) * a[2] + static_cast<double>(a[0]) * a[0])) *
        180.0 / kPi);
  if (roll != nullptr)
    *roll = static_cast<int16_t>(std::atan2(static_cast<double>(a[0]), -static_cast<double>(a[2])) * 180.0 / kPi);

  if (temp != nullptr) *temp = (static_cast<float>(be16(&buf[7])) - kTempOffsetLsb) / kTempLsbPerC + kTempAtOffsetC;

  int16_t g[3];
  for (int i = 0; i < 3; ++i) g[i] = be16(&buf[9 + 2 * i]);
  if (gyro_raw != nullptr)
    for (int i = 0; i < 3; ++i) gyro_raw[i] = g[i];
  if (gyro != nullptr)
    for (int i = 0; i < 3; ++i)
      gyro[i] = static_cast<float>(g[i] - (gyro_offset != nullptr ? gyro_offset[i] : 0)) * kGyroRadPerLsb;

  if (magnet != nullptr)
    for (int i = 0; i < 3; ++i) magnet[i] = static_cast<float>(le16(&buf[15 + 2 * i])) * kMagUtPerLsb;
  return 0;
}
