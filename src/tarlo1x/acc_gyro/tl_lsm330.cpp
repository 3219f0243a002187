/*
 * Remaps the IMU's gyroscope axes and subtracts the stored offsets; the mirrored axis gets its
 * sign from swapped operands, offset minus reading.
 */
#include "tarlo1x/acc_gyro/tl_lsm330.h"

#include <cstdint>

#include "sensors/imu.h"

int getXAxisGyro(void) { return get_gyro_offset(1) - get_gyro(1); }
int getYAxisGyro(void) { return get_gyro(0) - get_gyro_offset(0); }
int getZAxisGyro(void) { return get_gyro(2) - get_gyro_offset(2); }

// Takes all three axes from one get_gyro_all call, with the same mapping as the single getters.
void getAllAxesGyro(int* x, int* y, int* z) {
  int16_t raw[3];
  get_gyro_all(raw);
  *x = get_gyro_offset(1) - raw[1];
  *y = raw[0] - get_gyro_offset(0);
  *z = raw[2] - get_gyro_offset(2);
}

signed char getTemperature(void) {
  const float t = get_temperature();
  // Beyond int's range the conversion would be undefined; no sensor reads so.
  if (!(t > -2147483520.0f && t < 2147483520.0f)) return 0;
  // The step through int truncates first and then wraps: 25.9 gives 25, 130 gives -126.
  return static_cast<signed char>(static_cast<int>(t));
}
