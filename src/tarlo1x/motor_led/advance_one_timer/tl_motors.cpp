/*
 * Forwards wheel speeds and step counters to the left and right motor drivers, keeping no state of
 * its own.
 */
#include "tarlo1x/motor_led/advance_one_timer/tl_motors.h"

#include <cstdint>

#include "motors.h"

// The motors are started by main.
void tl_init_motors(void) {}

// The cast keeps the low 16 bits, so 40000 would arrive as -25536; callers should stay within the
// int16_t range.
void tl_set_speed_left(int motor_speed) { left_motor_set_speed(static_cast<int16_t>(motor_speed)); }
void tl_set_speed_right(int motor_speed) { right_motor_set_speed(static_cast<int16_t>(motor_speed)); }

int tl_get_steps_left(void) { return left_motor_get_pos(); }
int tl_get_steps_right(void) { return right_motor_get_pos(); }

void tl_set_steps_left(int set_steps) { left_motor_set_pos(set_steps); }
void tl_set_steps_right(int set_steps) { right_motor_set_pos(set_steps); }
