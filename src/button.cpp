#include "button.h"

// Written by the SPI link thread only; a single byte, read without a lock.
static uint8_t button_state = 0;

uint8_t button_get_state(void) { return button_state; }

void button_set_state(uint8_t state) { button_state = state; }

uint8_t button_is_pressed(void) { return button_state == 1 ? 1 : 0; }
