// MPU-9250 driver: detection at either address, set-up, the AK8963
// magnetometer through the chip's I2C master, and one burst read of every
// reading per call. Any failed register access switches between the two
// addresses (AD0 low 0x68, high 0x69) and is repeated once; the address that
// worked stays in use.
#pragma once

#include <cstdint>

#define MPU9250_ADDRESS_AD0_LOW 0x68
#define MPU9250_ADDRESS_AD0_HIGH 0x69
#define AK8963_ADDRESS 0x0C
#define MPU9250_ID 0x71

// Register map (the ones this driver uses).
#define SMPLRT_DIV 25
#define GYRO_CONFIG 27
#define ACCEL_CONFIG 28
#define I2C_MST_CTRL 36
#define I2C_SLV0_ADDR 37
#define I2C_SLV0_REG 38
#define I2C_SLV0_CTRL 39
#define INT_PIN_CFG 55
#define INT_ENABLE 56
#define INT_STATUS 58
#define USER_CTRL 106
#define PWR_MGMT_1 107
#define WHO_AM_I_MPU9250 117
#define AK8963_HXL 0x03
#define AK8963_CNTL1 0x0A

// Set-up word of mpu9250_setup: bits 0-1 accelerometer full scale, bits 2-3
// gyroscope full scale, bits 8-15 sample-rate divider.
#define MPU9250_ACC_FULL_RANGE_2G 0x00
#define MPU9250_GYRO_FULL_RANGE_250DPS 0x00
#define MPU9250_SAMPLE_RATE_DIV(d) ((d) << 8)

// Reads the identity at the current address (and once at the other one if
// that fails), prints it on the USB console when a host is connected, and
// succeeds on 0x71.
bool mpu9250_ping(void);
// 0 on success, else the I2C status of the access that failed twice (-2 also
// when the chip never finishes its reset).
int8_t mpu9250_setup(int config);
// Makes the magnetometer's readings live: continuous 16-bit measurements,
// copied by the chip's I2C master behind the gyroscope data.
int8_t mpu9250_magnetometer_setup(void);
// One 22-byte burst from INT_STATUS on, converted. Null outputs are skipped;
// offsets are inputs. On failure the outputs are left as they were.
int8_t mpu9250_read(float* gyro, float* acc, float* temp, float* magnet, int16_t* gyro_raw, int16_t* acc_raw,
                    int16_t* gyro_offset, int16_t* acc_offset, uint8_t* status, int16_t* roll, int16_t* pitch);
// The address in use.
uint8_t mpu9250_get_address(void);
