// The time-of-flight distance sensor: one thread brings the VL53L0X up,
// configures it for long range and takes a single-shot measurement about
// every 100 ms, keeping the last distance. Before each measurement it asks
// the proximity service to hold sensors 0 and 7, which the sensor's light
// would blind.
#pragma once

#include <cstdint>

#include "vl53l0x/vl53l0x_api.h"

typedef enum : uint8_t {
  VL53L0X_DEFAULT_MODE = 0,
  VL53L0X_HIGH_ACCURACY = 1,
  VL53L0X_LONG_RANGE = 2,
  VL53L0X_HIGH_SPEED = 3,
} VL53L0X_AccuracyMode;

// Starts the bus and the measuring thread; nothing while the thread exists.
void VL53L0X_start(void);
// Ends the thread (after its current measurement or pause).
void VL53L0X_stop(void);
// The last distance, mm; 0 until a measurement was made.
uint16_t VL53L0X_get_dist_mm(void);

// Bring-up and calibration: the first failure is returned.
VL53L0X_Error VL53L0X_init(VL53L0X_Dev_t* device);
// Limits and timing of one accuracy mode; VL53L0X_ERROR_INVALID_PARAMS for
// a mode above 3 (after the two limit checks have been enabled).
VL53L0X_Error VL53L0X_configAccuracy(VL53L0X_Dev_t* device, VL53L0X_AccuracyMode accuracy);
