// The LEDs: four red ring LEDs, the body and front LEDs on this processor's
// pins, and the four RGB ring LEDs of the radio co-processor, whose
// requested colours are kept here for the SPI link to send.
#pragma once

#include <cstdint>

typedef enum { LED1 = 0, LED3 = 1, LED5 = 2, LED7 = 3, NUM_LED = 4 } led_name_t;
typedef enum { LED2 = 0, LED4 = 1, LED6 = 2, LED8 = 3, NUM_RGB_LED = 4 } rgb_led_name_t;
typedef enum { RED_LED = 0, GREEN_LED = 1, BLUE_LED = 2, NUM_COLOR_LED = 3 } color_led_name_t;

// `value`: 0 off, 1 on, 2 or more toggles. A red LED number of NUM_LED or
// above acts on all four.
void set_led(led_name_t led_number, unsigned int value);
void set_body_led(unsigned int value);
void set_front_led(unsigned int value);
// RGB requests; an LED or colour out of range is ignored.
void set_rgb_led(rgb_led_name_t led_number, uint8_t red_val, uint8_t green_val, uint8_t blue_val);
void toggle_rgb_led(rgb_led_name_t led_number, color_led_name_t led, uint8_t intensity);
// Red and RGB LEDs off; the body and front LEDs stay as they are.
void clear_leds(void);
// The 12 requested intensities, LED2 red first.
void get_all_rgb_state(uint8_t* values);
