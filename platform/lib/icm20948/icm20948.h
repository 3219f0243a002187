// Our motion driver for the ICM-20948: sets the chip up, loads the image of
// its digital motion processor (DMP), drives the AK09916 magnetometer behind
// the chip's I2C master, and turns the DMP's FIFO packets into sensor events.
//
// The system supplies the register access (the serial interface below) and
// two hooks, inv_icm20948_sleep and inv_icm20948_get_time_us. Results: 0 on
// success, INV_ERROR (-1) for a failed transfer or a chip that does not do
// what it should, INV_ERROR_BAD_ARG (-2) for an argument the driver does not
// take (a sensor it does not offer among them).
//
// The sensors offered: accelerometer (g) and raw accelerometer (counts),
// gyroscope (°/s, zero offsets removed by the DMP) and raw gyroscope
// (counts), geomagnetic field (µT) and rotation vector (quaternion w, x, y,
// z of the mounted frame into east-north-up). Each may carry its own
// mounting matrix. The DMP runs at 225 Hz: a sensor's period is rounded
// down to a whole number of its cycles (20 ms gives 17.8 ms).
#pragma once

#include <cstdint>

#define INV_ERROR_SUCCESS 0
#define INV_ERROR (-1)
#define INV_ERROR_BAD_ARG (-2)

enum inv_icm20948_sensor {
  INV_ICM20948_SENSOR_ACCELEROMETER,
  INV_ICM20948_SENSOR_GYROSCOPE,
  INV_ICM20948_SENSOR_RAW_ACCELEROMETER,
  INV_ICM20948_SENSOR_RAW_GYROSCOPE,
  INV_ICM20948_SENSOR_MAGNETIC_FIELD_UNCALIBRATED,
  INV_ICM20948_SENSOR_GYROSCOPE_UNCALIBRATED,
  INV_ICM20948_SENSOR_ACTIVITY_CLASSIFICATON,
  INV_ICM20948_SENSOR_STEP_DETECTOR,
  INV_ICM20948_SENSOR_STEP_COUNTER,
  INV_ICM20948_SENSOR_GAME_ROTATION_VECTOR,
  INV_ICM20948_SENSOR_ROTATION_VECTOR,
  INV_ICM20948_SENSOR_GEOMAGNETIC_ROTATION_VECTOR,
  INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD,
  INV_ICM20948_SENSOR_WAKEUP_SIGNIFICANT_MOTION,
  INV_ICM20948_SENSOR_FLIP_PICKUP,
  INV_ICM20948_SENSOR_WAKEUP_TILT_DETECTOR,
  INV_ICM20948_SENSOR_GRAVITY,
  INV_ICM20948_SENSOR_LINEAR_ACCELERATION,
  INV_ICM20948_SENSOR_ORIENTATION,
  INV_ICM20948_SENSOR_B2S,
  INV_ICM20948_SENSOR_MAX,
};

enum inv_icm20948_compass_id {
  INV_ICM20948_COMPASS_ID_NONE,
  INV_ICM20948_COMPASS_ID_AK09916,
};

// The register access. `read_reg` and `write_reg` return 0 on success;
// the driver never asks them for more than max_read or max_write bytes.
struct inv_icm20948_serif {
  void* context;
  int (*read_reg)(void* context, uint8_t reg, uint8_t* buf, uint32_t len);
  int (*write_reg)(void* context, uint8_t reg, const uint8_t* buf, uint32_t len);
  uint32_t max_read;
  uint32_t max_write;
  int is_spi;
};

// One event: `sensortype` is the driver's sensor number; `data` points to
// float[3] (accelerometer, gyroscope, field), int32_t[3] (raw sensors) or
// float[4] (rotation vector); `arg` to the event's accuracy (uint8_t, 0 to
// 3) where it has one, else null.
typedef void (*inv_icm20948_sensor_event_cb)(void* context, uint8_t sensortype, uint64_t timestamp, const void* data,
                                             const void* arg);

#define INV_ICM20948_FIFO_CARRY 64

// The driver's state. The serial interface is the caller's to fill; the
// rest is the driver's own.
typedef struct inv_icm20948 {
  struct inv_icm20948_serif serif;
  uint8_t bank;  // user bank selected on the chip, 0xFF when unknown
  uint8_t user_ctrl;
  uint8_t pwr_mgmt_1;
  uint8_t low_power;
  enum inv_icm20948_compass_id compass_id;
  uint8_t compass_addr;
  uint8_t compass_ok;
  const uint8_t* image;
  uint32_t image_size;
  uint16_t image_entry;
  uint8_t dmp_loaded;
  uint8_t accel_fs;  // full-scale selection, 0..3
  uint8_t gyro_fs;
  float matrix[INV_ICM20948_SENSOR_MAX][9];
  uint32_t period_ms[INV_ICM20948_SENSOR_MAX];
  uint32_t enabled;  // bit per sensor
  uint8_t accuracy[3];  // accelerometer, gyroscope, magnetometer
  uint8_t carry[INV_ICM20948_FIFO_CARRY];  // the start of a packet not read whole
  uint16_t carry_len;
} inv_icm20948_t;

// Supplied by the system: waits, and the time stamp given to events.
void inv_icm20948_sleep(int ms);
uint64_t inv_icm20948_get_time_us(void);

int inv_icm20948_register_aux_compass(inv_icm20948_t* s, enum inv_icm20948_compass_id id, uint8_t i2c_addr);
// Resets the chip; it comes back asleep.
int inv_icm20948_soft_reset(inv_icm20948_t* s);
int inv_icm20948_get_whoami(inv_icm20948_t* s, uint8_t* whoami);
// Every sensor's mounting matrix to identity.
void inv_icm20948_init_matrix(inv_icm20948_t* s);
// Wakes the chip and sets its sample rates and FIFO up; keeps the DMP image
// (checked: its header must describe `dmp_image_size` bytes) for
// inv_icm20948_load.
int inv_icm20948_initialize(inv_icm20948_t* s, const uint8_t* dmp_image, uint32_t dmp_image_size);
// Finds the registered magnetometer behind the I2C master and has it read
// at every sample; -1 when it does not answer.
int inv_icm20948_initialize_auxiliary(inv_icm20948_t* s);
// Row-major, from the chip's axes to the sensor's; a rotation for the
// rotation vector.
int inv_icm20948_set_matrix(inv_icm20948_t* s, const float matrix[9], enum inv_icm20948_sensor sensor);
// `fsr` points to an int32_t: 2, 4, 8 or 16 g; 250, 500, 1000 or 2000 °/s.
int inv_icm20948_set_fsr(inv_icm20948_t* s, enum inv_icm20948_sensor sensor, const void* fsr);
// Sensors off, default periods (200 ms), accuracies unknown.
int inv_icm20948_init_structure(inv_icm20948_t* s);
// Writes the image into the DMP's memory, reads it back, and starts the
// DMP; negative on any failure.
int inv_icm20948_load(inv_icm20948_t* s);
// 0: low power between accesses, 1: high performance.
int inv_icm20948_set_lowpower_or_highperformance(inv_icm20948_t* s, uint8_t lowpower_or_highperformance);
int inv_icm20948_set_sensor_period(inv_icm20948_t* s, enum inv_icm20948_sensor sensor, uint32_t period_ms);
int inv_icm20948_enable_sensor(inv_icm20948_t* s, enum inv_icm20948_sensor sensor, uint8_t enable);
// Reads what the DMP wrote since the last poll and calls `cb` once per
// event of an enabled sensor.
int inv_icm20948_poll_sensor(inv_icm20948_t* s, void* context, inv_icm20948_sensor_event_cb cb);
// Latest accuracies the DMP reported, 0 (unreliable) to 3 (calibrated).
int inv_icm20948_get_accel_accuracy(const inv_icm20948_t* s);
int inv_icm20948_get_gyro_accuracy(const inv_icm20948_t* s);
int inv_icm20948_get_mag_accuracy(const inv_icm20948_t* s);
