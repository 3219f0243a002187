// The proximity sensors in the first generation's terms.
#pragma once

void tl_calibrate_ir(void);
// Sensors 0 to 7; any larger number reads as 0.
int tl_get_calibrated_prox(unsigned int sensor_number);
int tl_get_ambient_light(unsigned int sensor_number);
