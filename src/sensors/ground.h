// The optional ground-sensor module: five infrared floor sensors behind a
// controller of their own at 7-bit address 0x60. When the module answers at
// start-up, a thread polls it 25 times per second and publishes "/ground";
// otherwise the service stays idle and the getters return 0.
#pragma once

#include <cstdint>

#define GROUND_NB_SENSORS 5

typedef struct {
  uint16_t ambient[GROUND_NB_SENSORS];  // ambient light, as the module delivers it
  uint16_t delta[GROUND_NB_SENSORS];    // reflection (emitter on minus off)
} ground_msg_t;

void ground_start(void);
// 0 for a sensor number above 4, and while the module is absent.
int get_ground_prox(unsigned int sensor_number);
int get_ground_ambient_light(unsigned int sensor_number);
