// The two stepper motors: four coil phases each on GPIOE, stepped from the
// period interrupts of their timers (left: PWMD4, right: PWMD3). Speeds in
// steps per second (two half-steps a step), limited to +-1100; positions in
// steps.
#pragma once

#include <stdint.h>

#include "hal.h"

#define MOTOR_SPEED_LIMIT 1100

// Direction of a motor, kept in one byte.
enum : uint8_t { HALT = 0, FORWARD = 1, BACKWARD = 2 };

struct stepper_motor_s {
  uint8_t direction;   // HALT, FORWARD or BACKWARD
  uint8_t step_index;  // row of the step table applied last
  int32_t count;       // half-steps, forward positive
  void (*update)(const uint8_t* out);
  void (*enable_power_save)(void);
  void (*disable_power_save)(void);
  PWMDriver* timer;
  int desired_speed;  // last speed accepted, after clamping
};

extern struct stepper_motor_s left_motor;
extern struct stepper_motor_s right_motor;

void motors_init(void);

// The public speed commands: while obstacle avoidance is on, they set its
// target speeds instead of driving the motor.
void left_motor_set_speed(int speed);
void right_motor_set_speed(int speed);

// Drives a motor directly.
void motor_set_speed(struct stepper_motor_s* m, int speed);

int32_t left_motor_get_pos(void);
int32_t right_motor_get_pos(void);
void left_motor_set_pos(int32_t counter_value);
void right_motor_set_pos(int32_t counter_value);
