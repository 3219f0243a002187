// The wheels in the first generation's terms: speeds in steps per second,
// positions in steps.
#pragma once

void tl_init_motors(void);
// The speed is narrowed to 16 bits (two's complement); the motors limit it.
void tl_set_speed_left(int motor_speed);
void tl_set_speed_right(int motor_speed);
int tl_get_steps_left(void);
int tl_get_steps_right(void);
// Overwrite the step counters.
void tl_set_steps_left(int set_steps);
void tl_set_steps_right(int set_steps);
