// The IMU service: detects the inertial unit on the I2C bus, sets it up and
// reads it every 4 ms in its own thread, which publishes the whole state on
// "/imu" and runs the averaging behind filtered reads and calibrations.
#pragma once

#include <cstdint>

typedef struct {
  float acceleration[3];  // m/s²
  float gyro_rate[3];     // rad/s
  float temperature;      // °C
  float magnetometer[3];  // µT, uncorrected
  int16_t acc_raw[3];     // sign-inverted counts
  int16_t gyro_raw[3];
  int16_t acc_offset[3];  // counts, from calibration
  int16_t gyro_offset[3];
  int16_t acc_filtered[3];  // mean of the last filtered read of each axis
  int16_t gyro_filtered[3];
  uint8_t status;  // the MPU-9250's interrupt status read with the data
  float mag_sens_adjust[3];
  float mag_offset[3];  // µT
  float mag_scale[3];
  int16_t pitch;  // degrees
  int16_t roll;
  int16_t yaw;  // degrees 0..360, ICM-20948 only
  uint8_t acc_accuracy;
  uint8_t gyro_accuracy;
  uint8_t mag_accuracy;
} imu_msg_t;

// 0 when an IMU was found and set up, the set-up's I2C status if it failed,
// -2 when none answers (the four red LEDs then light).
int8_t imu_start(void);
void imu_stop(void);

// Axes 0..2; any other axis gives 0. Filtered reads and calibrations block
// the caller (not the reader thread) until the reader has taken the samples.
int16_t get_acc(uint8_t axis);
int16_t get_acc_filtered(uint8_t axis, uint8_t filter_size);
void calibrate_acc(void);
int16_t get_acc_offset(uint8_t axis);
float get_acceleration(uint8_t axis);
int16_t get_gyro(uint8_t axis);
void get_gyro_all(int16_t* values);
int16_t get_gyro_filtered(uint8_t axis, uint8_t filter_size);
void calibrate_gyro(void);
int16_t get_gyro_offset(uint8_t axis);
float get_gyro_rate(uint8_t axis);
float get_temperature(void);
float get_magnetic_field(uint8_t axis);
// The field with the unit's magnetometer corrections applied.
void get_mag_filtered(float* values);
int16_t get_pitch(void);
int16_t get_roll(void);
int16_t get_yaw(void);
uint8_t get_acc_accuracy(void);
uint8_t get_gyro_accuracy(void);
uint8_t get_mag_accuracy(void);
// -1 before detection and with no IMU, 0 MPU-9250, 1 ICM-20948.
int8_t get_imu_model(void);
