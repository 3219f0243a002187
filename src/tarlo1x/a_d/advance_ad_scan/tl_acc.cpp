/*
 * Scales offset-corrected IMU counts into small axis values, derives a spherical view from them
 * and shows the direction on the ring LEDs. Each spherical query samples the axes anew, so two
 * queries may describe different moments. Only the LED display keeps state: the angle it last
 * showed.
 */
#include "tarlo1x/a_d/advance_ad_scan/tl_acc.h"

#include <cmath>
#include <cstdint>

#include "sensors/imu.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_led.h"

namespace {

// The first generation's radians-to-degrees factor, kept for its results.
constexpr float kDegrees = 57.29747f;
constexpr int kOneG = 16384;

int angle_mem = 0;

// About -3/64 of v, with arithmetic shifts.
int first_generation(int v) { return (v >> 6) - (v >> 4); }

struct Spheric {
  int x, y, z;
  float inclination;
  float orientation;
};

Spheric spheric(void) {
  Spheric s;
  s.x = tl_get_acc(0);
  s.y = tl_get_acc(1);
  s.z = tl_get_acc(2);
  const float h = sqrtf(static_cast<float>(s.x * s.x + s.y * s.y));
  // With the whole vector on +z, h is 0 and atan2f gives 90 degrees, so the inclination is about
  // 0; with z negative it comes to about 180.
  s.inclination = 90.0f - atan2f(static_cast<float>(s.z), h) * kDegrees;
  // Near the vertical the horizontal part is too short to give a steady direction, so the
  // orientation is fixed at 0.
  if (s.inclination < 5.0f || s.inclination > 160.0f)
    s.orientation = 0.0f;
  else
    s.orientation = atan2f(static_cast<float>(s.x), static_cast<float>(s.y)) * kDegrees + 180.0f;
  return s;
}

}  // namespace

int tl_get_acc(unsigned int captor) {
  int v;
  if (captor == 0)
    v = get_acc(0) - get_acc_offset(0);
  else if (captor == 1)
    v = get_acc_offset(1) - get_acc(1);
  else
    // The z offset measured by the calibration holds gravity; put it back.
    v = get_acc(static_cast<uint8_t>(captor)) - get_acc_offset(static_cast<uint8_t>(captor)) - kOneG;
  // On a level floor after calibration the difference is 0, so v is -16384 and the result is -256
  // + 1024 = 768.
  return first_generation(v);
}

int tl_get_acc_filtered(unsigned int captor, unsigned int filter_size) {
  const int r = get_acc_filtered(static_cast<uint8_t>(captor), static_cast<uint8_t>(filter_size));
  // The shifts below are subtracted the other way round from first_generation, so x and z are
  // negated here and y is not; the signs then agree with tl_get_acc.
  const int u = captor == 1 ? r : -r;
  return (u >> 4) - (u >> 6) + 2048;
}

void tl_acc_calibr(void) { calibrate_acc(); }

TypeAccSpheric tl_read_acc_spheric(void) {
  const Spheric s = spheric();
  TypeAccSpheric out;
  out.acceleration = sqrtf(static_cast<float>(s.x * s.x + s.y * s.y + s.z * s.z));
  out.orientation = s.orientation;
  out.inclination = s.inclination;
  return out;
}

float tl_read_orientation(void) { return spheric().orientation; }

void tl_display_angle(void) {
  const float a = tl_read_orientation();
  // The cast drops the fraction, so the LED changes only from a difference of 6 degrees on. A step
  // across north, such as 359 to 1, counts as 358 and redraws.
  const int d = static_cast<int>(static_cast<float>(angle_mem) - a);
  if (d <= 5 && d >= -5) return;
  tl_led_clear();
  unsigned int led;
  // Sectors of 45 degrees centred on multiples of 45, with LED numbers falling as the angle grows:
  // 90 degrees lights LED 6. The first sector spans 0, hence the "or".
  if (a > 337.5f || a <= 22.5f) led = 0;
  else if (a <= 67.5f) led = 7;
  else if (a <= 112.5f) led = 6;
  else if (a <= 157.5f) led = 5;
  else if (a <= 202.5f) led = 4;
  else if (a <= 247.5f) led = 3;
  else if (a <= 292.5f) led = 2;
  else led = 1;
  tl_set_led(led, 1);
  angle_mem = static_cast<int>(a);
}
