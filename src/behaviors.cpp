#include "behaviors.h"

#include "ch.h"
#include "motors.h"
#include "sensors/proximity.h"

namespace {

constexpr systime_t kPeriod = MS2ST(20);
// Readings at or below this are noise, not an obstacle.
constexpr int16_t kNoiseFloor = 4;

volatile uint8_t oa_enabled = 0;
volatile int32_t target_speed_left = 0;
volatile int32_t target_speed_right = 0;

THD_WORKING_AREA(behaviors_thd_wa, 128);

// Sensors 0 and 7 look ahead, 2 and 5 to the sides, 3 and 4 behind: an
// obstacle in front slows both wheels, one on a side turns away from it.
void avoidance_speeds(const int16_t p[PROXIMITY_NB_CHANNELS], int32_t target_left, int32_t target_right,
                      int32_t* left_speed, int32_t* right_speed) {
  const int32_t sum_sensors_x =
      -p[0] - (p[1] >> 1) + (p[3] - (p[3] >> 2)) + (p[4] - (p[4] >> 2)) - (p[6] >> 1) - p[7];
  const int32_t sum_sensors_y =
      (p[0] >> 1) + (p[1] >> 1) + p[2] + (p[3] >> 1) - (p[4] >> 1) - p[5] - (p[6] >> 1) - (p[7] >> 1);
  const int32_t x = sum_sensors_x >> 1;
  const int32_t y = 4 * sum_sensors_y;
  *left_speed = target_left >= 0 ? target_left + x - y : target_left - x - y;
  *right_speed = target_right >= 0 ? target_right + x + y : target_right - x + y;
}

THD_FUNCTION(behaviors_thd, arg) {
  (void)arg;
  chRegSetThreadName("behaviors_thd");
  while (!chThdShouldTerminateX()) {
    const systime_t time = chVTGetSystemTime();
    if (oa_enabled) {
      int16_t prox_values_temp[PROXIMITY_NB_CHANNELS];
      for (unsigned int i = 0; i < PROXIMITY_NB_CHANNELS; ++i) {
        const auto v = static_cast<int16_t>(get_calibrated_prox(i));
        prox_values_temp[i] = v > kNoiseFloor ? v : 0;
      }
      int32_t left_speed, right_speed;
      avoidance_speeds(prox_values_temp, target_speed_left, target_speed_right, &left_speed, &right_speed);
      // Directly, not through the public commands, which would come back here.
      motor_set_speed(&left_motor, static_cast<int>(left_speed));
      motor_set_speed(&right_motor, static_cast<int>(right_speed));
    }
    chThdSleepUntilWindowed(time, time + kPeriod);
  }
}

}  // namespace

void behaviors_start(void) {
  oa_enabled = 0;
  chThdCreateStatic(behaviors_thd_wa, sizeof(behaviors_thd_wa), NORMALPRIO, behaviors_thd, NULL);
}

void enable_obstacle_avoidance(void) { oa_enabled = 1; }
void disable_obstacle_avoidance(void) { oa_enabled = 0; }
uint8_t obstacle_avoidance_enabled(void) { return oa_enabled; }

void obstacle_avoidance_set_speed_left(int32_t speed) { target_speed_left = speed; }
void obstacle_avoidance_set_speed_right(int32_t speed) { target_speed_right = speed; }
