// The user button, as the radio co-processor reports it.
#pragma once

#include <cstdint>

uint8_t button_get_state(void);
void button_set_state(uint8_t state);
uint8_t button_is_pressed(void);
