#include "tarlo1x/utility/utility.h"

#include <cstdint>

#include "ch.h"
#include "selector.h"
#include "sensors/battery_level.h"

namespace {
// Core cycles per microsecond.
constexpr uint32_t kCyclesPerUs = 168;
uint32_t tickAdcIsr = 0;
}  // namespace

int getselector(void) { return get_selector(); }

unsigned int getBatteryValueRaw(void) { return get_battery_raw(); }

unsigned int getBatteryValuePercentage(void) {
  const float p = get_battery_percentage();
  // Below empty the percentage is negative; an unsigned result starts at 0.
  if (!(p > 0.0f)) return 0;
  if (p >= 4294967040.0f) return 0xFFFFFFFFu;
  return static_cast<unsigned int>(p);
}

void resetTime(void) { tickAdcIsr = port_rt_get_counter_value(); }

float getDiffTimeMsAndReset(void) {
  const uint32_t t1 = port_rt_get_counter_value();
  const uint32_t t2 = port_rt_get_counter_value();
  // Unsigned: a wrap of the counter between two calls does no harm.
  const uint32_t us = (t1 - tickAdcIsr - 1) / kCyclesPerUs + 1;
  tickAdcIsr = t2;
  return static_cast<float>(us) / 1000.0f;
}
