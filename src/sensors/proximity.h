// The eight infrared proximity sensors and the ambient light they see. The
// emitters are pulsed a pair at a time from TIM2; ADC1 samples every sensor
// dark and lit, and one scan of all eight is published on "/proximity"
// every 10 ms (mode 0) or 50 ms (mode 1).
#pragma once

#include <stdint.h>

#include "hal.h"

#define PROXIMITY_NB_CHANNELS 8

typedef struct {
  unsigned int ambient[PROXIMITY_NB_CHANNELS];    // emitters off; brighter gives lower counts
  unsigned int reflected[PROXIMITY_NB_CHANNELS];  // own emitter on
  unsigned int delta[PROXIMITY_NB_CHANNELS];      // ambient - reflected, never below 0
  unsigned int initValue[PROXIMITY_NB_CHANNELS];  // calibration offset
} proximity_msg_t;

// Set by the distance sensor while it measures: sensors 0 and 7 then keep
// their values for 5 scans.
extern bool tof_measuring;

// Mode 0: a scan every 10 ms; mode 1: every 50 ms; other modes are refused.
// Both do nothing when the service is already running (or stopped).
void proximity_start(uint8_t mode);
void proximity_stop(void);

// Measures the offsets over 100 scans and waits until done. On a stopped
// service it returns at once, and a stop during the calibration lets the
// caller go; either way the offsets stay as they were.
void calibrate_ir(void);

// 0 for a sensor number above 7.
int get_prox(unsigned int sensor_number);
int get_calibrated_prox(unsigned int sensor_number);
int get_ambient_light(unsigned int sensor_number);
