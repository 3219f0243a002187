// The robot's single-cell lithium battery as the ADC sees it on ADC123_IN1
// (PA1) through the board's divider: 819.2 counts per volt of battery. The
// cell's open-circuit voltage falls from full (4.2 V) to empty (3.4 V) as
// charge is drawn, linearly over its capacity; the terminal voltage sags by
// the current through the internal resistance. The robot draws a base
// current and more for each motor coil phase driven.
#pragma once

#include <cstdint>
#include <random>

#include "board.h"
#include "vm_time.h"

namespace sim {

class StepperMotors;

class Battery {
 public:
  static constexpr int kAdcChannel = 1;
  static constexpr double kCountsPerVolt = 819.2;
  static constexpr double kFull = 4.2, kEmpty = 3.4;  // open-circuit volts
  static constexpr double kCapacityAh = 1.8;
  static constexpr double kInternalOhm = 0.12;
  static constexpr double kBaseAmp = 0.12;      // processor, sensors, co-processor
  static constexpr double kPhaseAmp = 0.1;      // each energised motor coil phase
  static constexpr double kNoiseCounts = 1.5;   // ADC and supply noise, one sigma

  // `volts`: the open-circuit voltage at power-on.
  Battery(vm::AnalogInputs& analog, const StepperMotors* motors, double volts, std::uint64_t seed);
  Battery(const Battery&) = delete;
  Battery& operator=(const Battery&) = delete;

  // Test face: the open-circuit voltage from now on (charge drawn resets).
  void set_voltage(double volts);
  // The terminal voltage at `at`, as the ADC would sample it (no noise).
  double terminal_volts(vm::Time at);

 private:
  std::uint16_t sample(vm::Time at);
  double current() const;

  const StepperMotors* motors_;
  double volts_at_start_;
  double drawn_ah_ = 0;
  vm::Time last_ = 0;
  std::mt19937 rng_;
  std::normal_distribution<double> noise_{0.0, kNoiseCounts};
};

}  // namespace sim
