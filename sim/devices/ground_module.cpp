/*
 * Turns floor reflectance and ambient light into the register block a controller would present.
 * Nothing runs on a timer: the start of a bus transfer checks whether a new measuring period has
 * begun and, if so, converts all sensors and rewrites the whole block. Inputs come from the
 * provider when one is set, otherwise from the fixed values.
 */
#include "devices/ground_module.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

namespace {

constexpr Access kRO = Access::kReadOnly;

// Offset of each value's high byte in the block, as the module lays it out.
constexpr std::array<std::uint8_t, GroundModule::kSensors> kDeltaAt = {0x00, 0x02, 0x04, 0x0D,
                                                                       0x0F};
constexpr std::array<std::uint8_t, GroundModule::kSensors> kAmbientAt = {0x06, 0x08, 0x0A, 0x11,
                                                                         0x13};
constexpr std::uint8_t kSequence = 0x0C;

void check_sensor(int sensor) {
  if (sensor < 0 || sensor >= GroundModule::kSensors)
    throw std::invalid_argument("ground: no such sensor");
}

}  // namespace

std::span<const GroundModule::Def> GroundModule::table() {
  static constexpr auto kTable = std::to_array<Def>({
      {0x00, "DELTA0_H", 0, kRO},   {0x01, "DELTA0_L", 0, kRO},   {0x02, "DELTA1_H", 0, kRO},
      {0x03, "DELTA1_L", 0, kRO},   {0x04, "DELTA2_H", 0, kRO},   {0x05, "DELTA2_L", 0, kRO},
      {0x06, "AMBIENT0_H", 0, kRO}, {0x07, "AMBIENT0_L", 0, kRO}, {0x08, "AMBIENT1_H", 0, kRO},
      {0x09, "AMBIENT1_L", 0, kRO}, {0x0A, "AMBIENT2_H", 0, kRO}, {0x0B, "AMBIENT2_L", 0, kRO},
      {0x0C, "SEQUENCE", 0, kRO},   {0x0D, "DELTA3_H", 0, kRO},   {0x0E, "DELTA3_L", 0, kRO},
      {0x0F, "DELTA4_H", 0, kRO},   {0x10, "DELTA4_L", 0, kRO},   {0x11, "AMBIENT3_H", 0, kRO},
      {0x12, "AMBIENT3_L", 0, kRO}, {0x13, "AMBIENT4_H", 0, kRO}, {0x14, "AMBIENT4_L", 0, kRO},
  });
  return kTable;
}

// regs_ is handed log_, which the class declares earlier and which is therefore constructed first.
GroundModule::GroundModule(Clock clock) : clock_(std::move(clock)), regs_(*this, log_, table()) {}

void GroundModule::set_reflectance(int sensor, double reflectance) {
  check_sensor(sensor);
  // Written as a negated range test so that NaN is rejected too.
  if (!(reflectance >= 0.0 && reflectance <= 1.0))
    throw std::invalid_argument("ground: reflectance outside 0..1");
  fixed_[static_cast<std::size_t>(sensor)].reflectance = reflectance;
}

void GroundModule::set_ambient_lux(int sensor, double lux) {
  check_sensor(sensor);
  if (!(lux >= 0.0)) throw std::invalid_argument("ground: negative ambient light");
  fixed_[static_cast<std::size_t>(sensor)].ambient_lux = lux;
}

std::uint16_t GroundModule::ambient_counts(const Reading& r) {
  const double lux = std::max(0.0, r.ambient_lux);
  // For example 500 lux gives 500 / 2000 * 1023 = 255.75, which rounds to 256; the cap below holds
  // brighter light at 1023.
  const double counts = std::round(lux / kAmbientSaturationLux * kFullScale);
  return static_cast<std::uint16_t>(std::min<double>(counts, kFullScale));
}

std::uint16_t GroundModule::delta_counts(const Reading& r) {
  const double reflectance = std::clamp(r.reflectance, 0.0, 1.0);
  // At 1000 lux the ambient count is 512, leaving 511, so a reflectance of 0.8 yields 511 instead
  // of 800. At saturation the headroom, and so the delta, is 0.
  const double headroom = kFullScale - ambient_counts(r);
  return static_cast<std::uint16_t>(std::min(std::round(reflectance * kWhiteCounts), headroom));
}

void GroundModule::begin_transfer() {
  const vm::Time now = clock_();
  const std::uint64_t current = now / kMeasurePeriod;
  // Transfers at 32 and 37 ms both fall in period 3 and share one measurement; one at 40 ms takes
  // a new one. measured_ is needed because measurement_ starts at 0, which is also the number of
  // the first period.
  if (!measured_ || current != measurement_) {
    measurement_ = current;
    measured_ = true;
    measure(now);
  }
}

// The controller latches a whole measurement into its registers at once.
void GroundModule::measure(vm::Time at) {
  auto put16 = [this](std::uint8_t addr, std::uint16_t value) {
    regs_.set(addr, static_cast<std::uint8_t>(value >> 8));
    regs_.set(static_cast<std::uint8_t>(addr + 1), static_cast<std::uint8_t>(value & 0xFF));
  };
  for (int i = 0; i < kSensors; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const Reading r = provider_ ? provider_(i, at) : fixed_[s];
    put16(kDeltaAt[s], delta_counts(r));
    put16(kAmbientAt[s], ambient_counts(r));
  }
  // Only the low byte is shown, so 256 reads as 0. The number comes from elapsed time, so it skips
  // ahead over periods in which no transfer began.
  regs_.set(kSequence, static_cast<std::uint8_t>(measurement_));
}

}  // namespace sim
