// The ring LEDs in first-generation numbering: 0 to 7 around the robot,
// even numbers the red LEDs, odd numbers the RGB LEDs (which this interface
// lights in red only). Values: 0 off, 1 on, 2 or more toggles.
#pragma once

// 8 or more: the same value for all eight LEDs, 0 to 7 in order.
void tl_set_led(unsigned int led_number, unsigned int value);
void tl_led_clear(void);
void tl_set_body_led(unsigned int value);
void tl_set_front_led(unsigned int value);
