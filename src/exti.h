// External interrupts of the board, broadcast as event flags.
#pragma once

#include "hal.h"

#define EXTI_EVENT_IMU_INT 1    // rising edge on GPIOD pin 15
#define EXTI_EVENT_REMOTE_INT 2 // either edge on GPIOD pin 3 (IR receiver)

extern event_source_t exti_events;

void exti_start(void);
void gpio_exti_callback(EXTDriver* extp, expchannel_t channel);
