// The eight infrared proximity sensors: phototransistors on ADC1 inputs,
// each beside an emitter; one emitter output lights two sensors. A sample
// reads the room's light and, while the sensor's emitter is lit, the
// emitter's light reflected by the nearest surface in the sensor's
// direction. More light pulls the phototransistor's output down: brighter
// rooms and closer surfaces give lower counts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

#include "board_interface.h"
#include "world/world.h"

namespace sim {

struct ProximitySensorSite {
  int adc_channel;
  int emitter_port, emitter_pad;
  // Where it looks: degrees from straight ahead, counter-clockwise seen from
  // above. The ring is denser at the front; sensors 0-3 are on the right.
  double angle_deg;
};

inline constexpr std::array<ProximitySensorSite, 8> kProximitySensors = {{
    {12, vm::kPortB, 12, -17},  // 0 front, right of centre
    {13, vm::kPortB, 14, -49},  // 1 front right
    {14, vm::kPortE, 2, -90},   // 2 right
    {15, vm::kPortE, 3, -150},  // 3 back right
    {9, vm::kPortB, 12, 150},   // 4 back left
    {8, vm::kPortB, 14, 90},    // 5 left
    {10, vm::kPortE, 2, 49},    // 6 front left
    {11, vm::kPortE, 3, 17},    // 7 front, left of centre
}};

class ProximitySensors {
 public:
  // Output in the dark, and how fast light pulls it down.
  static constexpr double kDarkCount = 3950;
  static constexpr double kCountsPerLux = 0.5;
  // Reflection of a head-on white (ir = 1) surface at contact, and the
  // distance at which it has fallen to half.
  static constexpr double kReflectionAtContact = 3700;
  static constexpr double kReflectionHalfDistance = 8;  // mm
  static constexpr double kMaxRange = 150;              // mm: nothing comes back from further
  // The emitter beam, sampled by rays across its width (degrees, weights).
  static constexpr std::array<double, 5> kBeamOffsetsDeg = {-24, -12, 0, 12, 24};
  static constexpr std::array<double, 5> kBeamWeights = {1.0 / 9, 2.0 / 9, 3.0 / 9, 2.0 / 9,
                                                         1.0 / 9};
  // An emitter reaches full light this long after it is switched on.
  static constexpr vm::Time kEmitterRise = 20 * vm::kMicrosecond;
  // Peak of the triangular sample noise, counts.
  static constexpr double kNoiseCounts = 3;

  ProximitySensors(vm::PinBus& pins, vm::AnalogInputs& analog, const world::World& world,
                   std::uint32_t seed);
  ~ProximitySensors();
  ProximitySensors(const ProximitySensors&) = delete;
  ProximitySensors& operator=(const ProximitySensors&) = delete;

  // ---- Test face, without noise.
  // Output with the room's light only.
  double ambient_count() const;
  // How far the lit emitter pulls sensor `i` down now.
  double reflection(int i) const;
  // Fraction of full light sensor i's emitter gives at time `at`.
  double emitter_light(int i, vm::Time at) const;

  // One conversion of sensor i at time `at`, as the ADC reads it.
  std::uint16_t sample(int i, vm::Time at);
  // The last conversion of sensor i.
  std::uint16_t last_sample(int i) const { return last_.at(static_cast<std::size_t>(i)); }

  // Light from elsewhere (other robots' emitters) on sensor i at a time, in
  // counts it pulls the output down, added to the room's and the reflection.
  using ForeignLight = std::function<double(int sensor, vm::Time at)>;
  void set_foreign_light(ForeignLight f) { foreign_ = std::move(f); }

 private:
  struct Emitter {
    bool on = false;
    vm::Time since = 0;
  };
  static int emitter_index(int sensor);

  vm::PinBus& pins_;
  const world::World& world_;
  std::mt19937 noise_;
  std::array<Emitter, 4> emitters_{};
  std::array<std::uint16_t, 8> last_{};
  ForeignLight foreign_;
  // ADC sources and pin watchers outlive us in the board: they check this.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
