// The optional ground-sensor module: five infrared floor sensors behind a
// controller of its own, at 7-bit address 0x60.
//
// The controller measures all five sensors every kMeasurePeriod, each once
// with its emitter off (ambient) and once with it on; the difference is the
// reflection ("delta"). Counts are 10-bit and grow with light. A bright
// ambient leaves less headroom for the reflection: the sum of the two cannot
// exceed the converter's full scale.
//
// Register map (all read-only, 16-bit values most significant byte first):
//
//   0x00-0x05  DELTA0..DELTA2        0x0D-0x10  DELTA3, DELTA4
//   0x06-0x0B  AMBIENT0..AMBIENT2    0x11-0x14  AMBIENT3, AMBIENT4
//   0x0C       SEQUENCE: number of the measurement shown, modulo 256
//
// A burst read from 0x00 auto-increments through the 21 bytes; every byte of
// one transfer comes from the same measurement. Addresses from 0x15 up are
// unassigned.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "devices/device_support.h"
#include "devices/register_bank.h"

namespace sim {

class GroundModule final : public RegisterPointerDevice {
 public:
  static constexpr std::uint8_t kAddress = 0x60;
  static constexpr int kSensors = 5;
  static constexpr vm::Time kMeasurePeriod = 10 * vm::kMillisecond;
  static constexpr std::uint16_t kFullScale = 1023;
  // Reflection count of a perfectly white floor in the dark.
  static constexpr double kWhiteCounts = 1000.0;
  // Ambient light that just saturates the sensor.
  static constexpr double kAmbientSaturationLux = 2000.0;

  // What one sensor sees of the floor.
  struct Reading {
    double reflectance = 0;  // 0 black .. 1 white
    double ambient_lux = 0;
  };
  using Provider = std::function<Reading(int sensor, vm::Time at)>;

  explicit GroundModule(Clock clock = cpu_clock());

  // ---- Test face.
  // An unfitted module answers nothing on the bus.
  void set_fitted(bool fitted) { fitted_ = fitted; }
  bool fitted() const { return fitted_; }
  // Fixed inputs, used while no provider is set. Out-of-range values are a
  // test set-up error (std::invalid_argument).
  void set_reflectance(int sensor, double reflectance);
  void set_ambient_lux(int sensor, double lux);
  // Inputs from the world; values out of range are clipped.
  void set_provider(Provider provider) { provider_ = std::move(provider); }

  // The counts of a reading, as the controller converts it.
  static std::uint16_t ambient_counts(const Reading& r);
  static std::uint16_t delta_counts(const Reading& r);

  DeviceLog& log() { return log_; }
  void set_trace_registers(bool on) { regs_.set_trace(on); }

 private:
  using Def = RegisterDef<GroundModule>;
  static std::span<const Def> table();

  bool present() const override { return fitted_; }
  void begin_transfer() override;
  std::uint8_t read_register(std::uint8_t reg) override { return regs_.read(reg); }
  void write_register(std::uint8_t reg, std::uint8_t value) override { regs_.write(reg, value); }

  void measure(vm::Time at);

  Clock clock_;
  DeviceLog log_{"ground"};
  RegisterBank<GroundModule> regs_;
  bool fitted_ = true;
  std::array<Reading, kSensors> fixed_{};
  Provider provider_;
  std::uint64_t measurement_ = 0;
  bool measured_ = false;
};

}  // namespace sim
