/*
 * Models battery voltage at the moment the ADC samples it. Each sample first adds the charge drawn
 * since the last one, then subtracts the discharge and the resistive drop from the starting
 * voltage. The result is scaled to counts with noise.
 */
#include "devices/battery.h"

#include <algorithm>
#include <cmath>

#include "devices/device_support.h"
#include "devices/stepper_motors.h"

namespace sim {

Battery::Battery(vm::AnalogInputs& analog, const StepperMotors* motors, double volts, std::uint64_t seed)
    : motors_(motors), volts_at_start_(volts), rng_(seed32(seed) ^ 0xba77e41U) {
  // The callback holds this object's address, so the battery must outlive its use by the analog
  // inputs.
  analog.connect(kAdcChannel, [this](vm::Time at) { return sample(at); });
}

void Battery::set_voltage(double volts) {
  volts_at_start_ = volts;
  drawn_ah_ = 0;
}

double Battery::current() const {
  return kBaseAmp + (motors_ != nullptr ? kPhaseAmp * motors_->energised_phases() : 0.0);
}

double Battery::terminal_volts(vm::Time at) {
  // The current drawn since the last sample is the one flowing now: the
  // load changes slowly against the samples.
  const double amps = current();
  // 3.6e12 is the nanoseconds in an hour. The guard keeps the unsigned difference from wrapping
  // when a time is not later than the last.
  if (at > last_) drawn_ah_ += amps * static_cast<double>(at - last_) / 3.6e12;
  last_ = std::max(last_, at);
  const double used = drawn_ah_ / kCapacityAh * (kFull - kEmpty);
  return std::max(0.0, volts_at_start_ - used - amps * kInternalOhm);
}

std::uint16_t Battery::sample(vm::Time at) {
  const double counts = terminal_volts(at) * kCountsPerVolt + noise_(rng_);
  // A battery voltage of 5 V would give 4096, one past the 12-bit range.
  return static_cast<std::uint16_t>(std::clamp(std::lround(counts), 0L, 4095L));
}

}  // namespace sim
