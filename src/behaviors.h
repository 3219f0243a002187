// Obstacle avoidance: while on, the wheels follow the target speeds plus a
// correction from the proximity sensors, fifty times a second.
#pragma once

#include <stdint.h>

void behaviors_start(void);

void enable_obstacle_avoidance(void);
void disable_obstacle_avoidance(void);
uint8_t obstacle_avoidance_enabled(void);

// The targets, set by the public speed commands while the behaviour is on.
void obstacle_avoidance_set_speed_left(int32_t speed);
void obstacle_avoidance_set_speed_right(int32_t speed);
