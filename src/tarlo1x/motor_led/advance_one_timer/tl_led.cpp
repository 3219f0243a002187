/*
 * Splits the ring numbering over two LED drivers, one for the red LEDs and one for the RGB LEDs,
 * and passes the body and front LEDs straight through.
 */
#include "tarlo1x/motor_led/advance_one_timer/tl_led.h"

#include "leds.h"

namespace {

// The red an RGB LED shows when a first-generation caller switches it on.
constexpr uint8_t kRed = 10;
constexpr unsigned int kRingLeds = 8;

void set_one(unsigned int led_number, unsigned int value) {
  // Halving gives the index within each kind: 6 is red LED 3, 7 is RGB LED 3.
  if (led_number % 2 == 0) {
    set_led(static_cast<led_name_t>(led_number / 2), value);
    return;
  }
  const auto n = static_cast<rgb_led_name_t>(led_number / 2);
  if (value == 0)
    set_rgb_led(n, 0, 0, 0);
  else if (value == 1)
    set_rgb_led(n, kRed, 0, 0);
  else
    toggle_rgb_led(n, RED_LED, kRed);
}

}  // namespace

void tl_set_led(unsigned int led_number, unsigned int value) {
  if (led_number < kRingLeds) {
    set_one(led_number, value);
    return;
  }
  // Each LED is handled on its own, so a toggle value acts on every LED separately.
  for (unsigned int n = 0; n < kRingLeds; ++n) set_one(n, value);
}

void tl_led_clear(void) { clear_leds(); }
void tl_set_body_led(unsigned int value) { set_body_led(value); }
void tl_set_front_led(unsigned int value) { set_front_led(value); }
