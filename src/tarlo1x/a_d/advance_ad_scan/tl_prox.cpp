/*
 * Forwards calibration and readings to the proximity driver, checking the sensor number against
 * its channel count first so that the driver never sees one out of range.
 */
#include "tarlo1x/a_d/advance_ad_scan/tl_prox.h"

#include "sensors/proximity.h"

void tl_calibrate_ir(void) { calibrate_ir(); }

int tl_get_calibrated_prox(unsigned int sensor_number) {
  return sensor_number < PROXIMITY_NB_CHANNELS ? get_calibrated_prox(sensor_number) : 0;
}

int tl_get_ambient_light(unsigned int sensor_number) {
  return sensor_number < PROXIMITY_NB_CHANNELS ? get_ambient_light(sensor_number) : 0;
}
