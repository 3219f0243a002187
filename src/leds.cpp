#include "leds.h"

#include <cstring>

#include "board_tarlo2.h"
#include "hal.h"
#include "spi_comm.h"

namespace {

struct Pin {
  ioportid_t port;
  uint32_t pad;
  bool lit_when_high;
};

const Pin kRedLeds[NUM_LED] = {
    {GPIOD, GPIOD_LED1, false},
    {GPIOD, GPIOD_LED3, false},
    {GPIOD, GPIOD_LED5, false},
    {GPIOD, GPIOD_LED7, false},
};

// The pin's output register is the only record of an LED's state, so a
// toggle always acts on what the pin shows.
void apply(const Pin& pin, unsigned int value) {
  if (value >= 2) {
    palTogglePad(pin.port, pin.pad);
  } else if ((value == 1) == pin.lit_when_high) {
    palSetPad(pin.port, pin.pad);
  } else {
    palClearPad(pin.port, pin.pad);
  }
}

// Copied whole by the SPI link thread at every exchange, without a lock.
uint8_t rgb_led[NUM_RGB_LED][NUM_COLOR_LED] = {};

void enable_rgb_setting(void) {
  if (spi_rgb_setting_is_enabled() == 0) spi_rgb_setting_enable();
}

}  // namespace

void set_led(led_name_t led_number, unsigned int value) {
  if (static_cast<unsigned>(led_number) < NUM_LED) {
    apply(kRedLeds[led_number], value);
    return;
  }
  for (const Pin& pin : kRedLeds) apply(pin, value);
}

void set_body_led(unsigned int value) { apply({GPIOB, GPIOB_LED_BODY, true}, value); }

void set_front_led(unsigned int value) { apply({GPIOD, GPIOD_LED_FRONT, true}, value); }

void set_rgb_led(rgb_led_name_t led_number, uint8_t red_val, uint8_t green_val, uint8_t blue_val) {
  if (static_cast<unsigned>(led_number) >= NUM_RGB_LED) return;
  enable_rgb_setting();
  rgb_led[led_number][RED_LED] = red_val;
  rgb_led[led_number][GREEN_LED] = green_val;
  rgb_led[led_number][BLUE_LED] = blue_val;
}

void toggle_rgb_led(rgb_led_name_t led_number, color_led_name_t led, uint8_t intensity) {
  if (static_cast<unsigned>(led_number) >= NUM_RGB_LED || static_cast<unsigned>(led) >= NUM_COLOR_LED) return;
  enable_rgb_setting();
  uint8_t& v = rgb_led[led_number][led];
  v = v != 0 ? 0 : intensity;
}

void clear_leds(void) {
  for (int position = 0; position < 4; ++position) {
    set_led(static_cast<led_name_t>(position), 0);
    set_rgb_led(static_cast<rgb_led_name_t>(position), 0, 0, 0);
  }
}

void get_all_rgb_state(uint8_t* values) {
  if (values == nullptr) return;
  std::memcpy(values, rgb_led, sizeof rgb_led);
}
