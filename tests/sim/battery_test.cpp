// The battery model: the counts the ADC sees from the cell's voltage, the
// sag under load and the slow fall as charge is drawn.
#include <gtest/gtest.h>

#include "board.h"
#include "devices/battery.h"
#include "harness/robot.h"
#include "motors.h"
#include "sensors/battery_level.h"

using harness::kSecond;
using sim::Battery;

namespace {

TEST(Battery, TheCellFallsWithTheChargeDrawnAndSagsUnderItsCurrent) {
  vm::AnalogInputs analog;
  Battery b(analog, nullptr, 4.0, 1);
  // At rest the base current already drops a little across the cell.
  EXPECT_NEAR(4.0 - Battery::kBaseAmp * Battery::kInternalOhm, b.terminal_volts(0), 1e-9);
  // An hour at the base current uses its share of the capacity.
  const double hour = b.terminal_volts(3600 * kSecond);
  const double used = Battery::kBaseAmp / Battery::kCapacityAh * (Battery::kFull - Battery::kEmpty);
  EXPECT_NEAR(4.0 - used - Battery::kBaseAmp * Battery::kInternalOhm, hour, 1e-9);
  // The ADC sees 819.2 counts a volt, give or take its noise.
  const double counts = analog.sample(Battery::kAdcChannel, 3600 * kSecond);
  EXPECT_NEAR(hour * Battery::kCountsPerVolt, counts, 6.0);
  b.set_voltage(3.0);
  EXPECT_NEAR((3.0 - Battery::kBaseAmp * Battery::kInternalOhm) * Battery::kCountsPerVolt,
              analog.sample(Battery::kAdcChannel, 3601 * kSecond), 6.0);
}

TEST(Battery, TheFirmwareSeesTheVoltageFallWhileTheMotorsRun) {
  sim::BoardOptions o;
  o.battery_volts = 4.1;
  harness::Robot r(o);
  r.run_for(5 * kSecond);
  const double resting = get_battery_raw();
  EXPECT_NEAR((4.1 - Battery::kBaseAmp * Battery::kInternalOhm) * Battery::kCountsPerVolt, resting, 4.0);
  EXPECT_NEAR((resting / Battery::kCountsPerVolt - 3.4) / 0.8 * 100.0, get_battery_percentage(), 0.2);
  r.machine().spawn([] {
    left_motor_set_speed(800);
    right_motor_set_speed(800);
  });
  r.run_for(5 * kSecond);
  // Coils driven: a sag of tens of counts through the internal resistance.
  EXPECT_LT(get_battery_raw(), resting - 15);
}

}  // namespace
