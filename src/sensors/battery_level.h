// The battery level: ADC3 samples the battery's divided voltage without
// pause; twice a second the service filters the latest mean, converts it to
// volts and a charge percentage and publishes them on "/battery_level".
#pragma once

#include <cstdint>

typedef struct {
  float voltage;     // volts
  float percentage;  // 0 at 3.4 V, 100 at 4.2 V; not clamped
  uint16_t raw_value;  // filtered 12-bit counts
} battery_msg_t;

void battery_level_start(void);
uint16_t get_battery_raw(void);
float get_battery_percentage(void);
