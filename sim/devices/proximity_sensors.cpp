/*
 * Turns the state of the world and of four emitter pins into ADC counts. The constructor puts a
 * watcher on each emitter pin, which notes when the level last changed, and a source on each
 * sensor's ADC channel, which calls sample(). A sample starts from the ambient count, takes off
 * the reflection scaled by how far the emitter has risen, then any foreign light, and adds noise
 * last.
 */
#include "devices/proximity_sensors.h"

#include <algorithm>
#include <cmath>

#include "cpu.h"

namespace sim {
namespace {

constexpr double kMaxCount = 4095;

double radians(double deg) { return deg * world::kPi / 180; }

}  // namespace

// Sensors i and i + 4 share an emitter pin in kProximitySensors, so the first four rows are enough
// to set up the emitters.
int ProximitySensors::emitter_index(int sensor) { return sensor % 4; }

ProximitySensors::ProximitySensors(vm::PinBus& pins, vm::AnalogInputs& analog,
                                   const world::World& world, std::uint32_t seed)
    : pins_(pins), world_(world), noise_(seed) {
  const std::weak_ptr<bool> alive = alive_;
  for (int g = 0; g < 4; ++g) {
    const ProximitySensorSite& s = kProximitySensors[static_cast<std::size_t>(g)];
    Emitter& e = emitters_[static_cast<std::size_t>(g)];
    // An emitter already on here keeps since = 0, so it counts as lit from time 0.
    e.on = pins_.level(s.emitter_port, s.emitter_pad);
    pins_.watch(s.emitter_port, s.emitter_pad, [&e, alive](bool level) {
      // A repeated level must not move `since`, or the rise would start again.
      if (alive.expired() || level == e.on) return;
      e.on = level;
      e.since = vm::cpu().now();
    });
  }
  for (int i = 0; i < static_cast<int>(kProximitySensors.size()); ++i) {
    analog.connect(kProximitySensors[static_cast<std::size_t>(i)].adc_channel,
                   [this, i, alive](vm::Time at) -> std::uint16_t {
                     return alive.expired() ? 0 : sample(i, at);
                   });
  }
}

ProximitySensors::~ProximitySensors() { alive_.reset(); }

double ProximitySensors::ambient_count() const {
  return std::max(0.0, kDarkCount - world_.ambient_lux() * kCountsPerLux);
}

double ProximitySensors::reflection(int i) const {
  const double angle = radians(kProximitySensors.at(static_cast<std::size_t>(i)).angle_deg);
  const world::Vec2 at = world::unit(angle) * world::body::kRadius;
  double sum = 0;
  for (std::size_t k = 0; k < kBeamOffsetsDeg.size(); ++k) {
    const auto hit = world_.cast_from_body(at, angle + radians(kBeamOffsetsDeg[k]), kMaxRange);
    if (!hit) continue;
    const double fall = hit->distance / kReflectionHalfDistance;
    // The weights add up to 1. A white surface met head-on by all five rays at 8 mm gives fall = 1
    // and so 3700 / 2 = 1850 counts.
    sum += kBeamWeights[k] * hit->surface->ir * hit->cos_incidence / (1 + fall * fall);
  }
  return kReflectionAtContact * sum;
}

double ProximitySensors::emitter_light(int i, vm::Time at) const {
  const Emitter& e = emitters_.at(static_cast<std::size_t>(emitter_index(i)));
  if (!e.on || at < e.since) return 0;
  // A linear rise: 5 us after switch-on gives 0.25.
  return std::min(1.0, static_cast<double>(at - e.since) / static_cast<double>(kEmitterRise));
}

std::uint16_t ProximitySensors::sample(int i, vm::Time at) {
  const double light = emitter_light(i, at);
  double count = ambient_count() - (light > 0 ? light * reflection(i) : 0);
  if (foreign_) count -= foreign_(i, at);
  // Triangular noise from two raw draws: the engine's output is fixed by the
  // standard, unlike its distributions.
  const double u =
      (static_cast<double>(noise_()) + static_cast<double>(noise_())) / 4294967296.0 - 1;
  count += u * kNoiseCounts;
  // Clamped before the narrowing cast, which would wrap a negative count to a large one.
  const auto v = static_cast<std::uint16_t>(std::lround(std::clamp(count, 0.0, kMaxCount)));
  last_.at(static_cast<std::size_t>(i)) = v;
  return v;
}

}  // namespace sim
