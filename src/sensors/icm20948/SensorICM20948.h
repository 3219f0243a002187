// The ICM-20948 through our motion driver: its I2C access, sleep and clock
// hooks, the set-up with the IMU service's settings, and each read turned
// into the IMU service's units.
#pragma once

#include <cstdint>

typedef struct {
  int mode;  // 0 low power, 1 high performance
  bool enable_gyroscope;
  bool enable_accelerometer;
  bool enable_magnetometer;
  bool enable_gravity;
  bool enable_linearAcceleration;
  bool enable_quaternion6;
  bool enable_quaternion9;
  bool enable_har;
  bool enable_steps;
  int gyroscope_frequency;  // Hz; 0 for no period
  int accelerometer_frequency;
  int magnetometer_frequency;
  int gravity_frequency;
  int linearAcceleration_frequency;
  int quaternion6_frequency;
  int quaternion9_frequency;
  int har_frequency;
  int steps_frequency;
} SensorICM20948Settings;

// Whether the chip at 0x68 identifies as an ICM-20948; says what it read on
// the USB console.
bool SensorICM20948_ping(void);
// Once: a second call stops the system. A chip that cannot be set up and
// loaded stops the calling thread with a message.
void SensorICM20948_init(SensorICM20948Settings settings);
// Polls the driver; outputs whose sensor brought nothing new keep their
// values. The two offset arguments are not used. Always 0.
uint8_t SensorICM20948_read(float* gyro_, float* acc_, float* temp, float* magnet, int16_t* gyro_raw,
                            int16_t* acc_raw, int16_t* gyro_offset, int16_t* acc_offset, uint8_t* status,
                            int16_t* roll, int16_t* pitch, int16_t* yaw, uint8_t* acc_accur, uint8_t* gyro_accur,
                            uint8_t* mag_accur);
// The last rotation vector as angles in degrees; yaw 0 to 360.
void SensorICM20948_readEuler9Data(float* roll, float* pitch, float* yaw);

// The driver's register access: at most 48 bytes a transfer (one must end
// within the I2C module's timeout); more is refused with -1.
int idd_io_hal_read_reg(void* context, uint8_t reg, uint8_t* rbuffer, uint32_t rlen);
int idd_io_hal_write_reg(void* context, uint8_t reg, const uint8_t* wbuffer, uint32_t wlen);
