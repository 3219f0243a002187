// The LED service on the booted robot, seen on the pins: red LEDs lit when
// low, body and front LEDs lit when high, toggles acting on what the pin
// shows, and the RGB requests kept for the SPI link.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "board.h"
#include "hal.h"
#include "harness/robot.h"
#include "leds.h"

using harness::kMillisecond;
using harness::Robot;

namespace {

// A pin and its polarity. The same test code can then serve LEDs wired either way round, because
// `lit` and `force` consult `lit_when_high` instead of assuming a level.
struct Led {
  const char* name;
  int port, pad;
  bool lit_when_high;
};

// The order matters: tests cast an index into this array to `led_name_t`, so entry i must be the
// LED that `set_led` drives for the number i.
constexpr std::array<Led, 4> kRed = {{{"LED1", vm::kPortD, 5, false},
                                      {"LED3", vm::kPortD, 6, false},
                                      {"LED5", vm::kPortD, 10, false},
                                      {"LED7", vm::kPortD, 11, false}}};
constexpr Led kBody = {"body", vm::kPortB, 2, true};
constexpr Led kFront = {"front", vm::kPortD, 14, true};

// Compares the level with the polarity. A low pin on LED1 gives false == false, so it counts as
// lit, while a low body pin counts as dark.
bool lit(const Led& l) { return vm::board().pins.level(l.port, l.pad) == l.lit_when_high; }

// Drives the output latch behind the service's back.
void force(const Led& l, bool on) {
  stm32_gpio_t* port = mcu::gpio_regs(l.port);
  const auto bit = static_cast<uint16_t>(1U << l.pad);
  // Setting the pin lights an active-high LED and darkens an active-low one, so equal flags mean
  // set: a red LED forced off goes high. Only the bit written to the set or clear half acts, so
  // the port's other pins keep their state.
  if (on == l.lit_when_high) port->BSRR.H.set = bit;
  else port->BSRR.H.clear = bit;
}

// Each test gets its own robot, run for 200 ms before the body so that the firmware has started
// before the LED functions are called directly.
class Leds : public ::testing::Test {
 protected:
  void SetUp() override { r.run_for(200 * kMillisecond); }
  Robot r;
};

TEST_F(Leds, AllStartDark) {
  for (const Led& l : kRed) EXPECT_FALSE(lit(l)) << l.name;
  EXPECT_FALSE(lit(kBody));
  EXPECT_FALSE(lit(kFront));
}

TEST_F(Leds, SetLedDrivesEachRedPinLowToLight) {
  for (std::size_t i = 0; i < kRed.size(); ++i) {
    set_led(static_cast<led_name_t>(i), 1);
    // The LEDs stay lit as the loop advances, so after step i exactly entries 0 to i must be lit.
    // At i = 1, LED1 and LED3 are lit and the other two dark, which also exposes a call that
    // disturbs a neighbour's pin.
    for (std::size_t j = 0; j < kRed.size(); ++j) EXPECT_EQ(j <= i, lit(kRed[j])) << kRed[j].name;
    EXPECT_FALSE(vm::board().pins.level(kRed[i].port, kRed[i].pad));
  }
  for (std::size_t i = 0; i < kRed.size(); ++i) {
    set_led(static_cast<led_name_t>(i), 0);
    EXPECT_FALSE(lit(kRed[i])) << kRed[i].name;
    EXPECT_TRUE(vm::board().pins.level(kRed[i].port, kRed[i].pad));
  }
}

TEST_F(Leds, ANumberOfNumLedOrAboveActsOnAllFourAndTogglesFollowEachPin) {
  set_led(NUM_LED, 1);
  for (const Led& l : kRed) EXPECT_TRUE(lit(l)) << l.name;
  // Make the four differ, then toggle them all: each inverts its own pin.
  force(kRed[1], false);
  force(kRed[3], false);
  set_led(static_cast<led_name_t>(7), 2);
  // Before the toggle the four are lit, dark, lit, dark. A common toggle based on one LED's state
  // would leave them all equal instead of swapped.
  const bool expected[4] = {false, true, false, true};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(expected[i], lit(kRed[i])) << kRed[i].name;
}

struct SwitchCase {
  const char* name;
  void (*set)(unsigned int);
  const Led* led;
};

// GoogleTest finds this overload by argument lookup and shows the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class OnePinLeds : public Leds, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(OnePinLeds, OnOffAndAToggleThatActsOnWhatThePinShows) {
  const SwitchCase& c = GetParam();
  c.set(1);
  EXPECT_TRUE(lit(*c.led));
  EXPECT_TRUE(vm::board().pins.level(c.led->port, c.led->pad));
  c.set(0);
  EXPECT_FALSE(lit(*c.led));
  // No shadow copy: a toggle inverts the pin even when someone else set it.
  force(*c.led, true);
  c.set(2);
  EXPECT_FALSE(lit(*c.led));
  // 7 toggles just as 2 does, so the LED left dark by the previous call lights again.
  c.set(7);
  EXPECT_TRUE(lit(*c.led));
  // Twice leaves it as it was.
  c.set(2);
  c.set(2);
  EXPECT_TRUE(lit(*c.led));
}

INSTANTIATE_TEST_SUITE_P(BodyAndFront, OnePinLeds,
                         ::testing::Values(SwitchCase{"body", &set_body_led, &kBody},
                                           SwitchCase{"front", &set_front_led, &kFront}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Leds, ClearLedsDarkensRedAndRgbButLeavesBodyAndFront) {
  set_led(NUM_LED, 1);
  set_body_led(1);
  set_front_led(1);
  // Nonzero in all three colours, so the zeros expected below can only come from `clear_leds`.
  set_rgb_led(LED6, 7, 8, 9);
  clear_leds();
  for (const Led& l : kRed) EXPECT_FALSE(lit(l)) << l.name;
  EXPECT_TRUE(lit(kBody));
  EXPECT_TRUE(lit(kFront));
  uint8_t rgb[12];
  get_all_rgb_state(rgb);
  for (uint8_t b : rgb) EXPECT_EQ(0, b);
}

TEST_F(Leds, RgbRequestsAreKeptInLedAndColourOrder) {
  // LED8 is set before LED2 to show that position depends on the LED and not on call order: LED2
  // fills bytes 0 to 2 and LED8 bytes 9 to 11.
  set_rgb_led(LED8, 1, 2, 3);
  set_rgb_led(LED2, 4, 5, 6);
  uint8_t rgb[12];
  get_all_rgb_state(rgb);
  EXPECT_EQ(4, rgb[0]);
  EXPECT_EQ(5, rgb[1]);
  EXPECT_EQ(6, rgb[2]);
  EXPECT_EQ(1, rgb[9]);
  EXPECT_EQ(2, rgb[10]);
  EXPECT_EQ(3, rgb[11]);
}

TEST_F(Leds, ToggleRgbSetsTheIntensityOnADarkColourAndClearsALitOne) {
  toggle_rgb_led(LED4, GREEN_LED, 50);
  uint8_t rgb[12];
  get_all_rgb_state(rgb);
  EXPECT_EQ(50, rgb[4]);
  // The intensity is ignored when the colour is already lit: the byte goes from 50 to 0, not to
  // 80.
  toggle_rgb_led(LED4, GREEN_LED, 80);
  get_all_rgb_state(rgb);
  EXPECT_EQ(0, rgb[4]);
  for (uint8_t b : rgb) EXPECT_EQ(0, b);
}

TEST_F(Leds, RgbArgumentsOutOfRangeWriteNothing) {
  set_rgb_led(LED2, 1, 1, 1);
  set_rgb_led(static_cast<rgb_led_name_t>(4), 9, 9, 9);
  set_rgb_led(static_cast<rgb_led_name_t>(7), 9, 9, 9);
  // Colour 3 is the first past the three valid ones. Unchecked, an index of 3 * LED + colour would
  // land on byte 3, the first colour of LED4.
  toggle_rgb_led(LED2, static_cast<color_led_name_t>(3), 9);
  toggle_rgb_led(static_cast<rgb_led_name_t>(4), RED_LED, 9);
  uint8_t rgb[13];
  // A guard byte after the 12 that hold four LEDs of three colours; it must survive the copy.
  rgb[12] = 0xAA;
  get_all_rgb_state(rgb);
  const uint8_t expected[13] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(expected[i], rgb[i]) << "byte " << i;
}

}  // namespace
