// The speaker as a sound source of the arena: the converter's output while
// the stage is on, as the pressure the speaker gives at 1 m, kept for the
// last few hundred milliseconds so that listeners further away (later) can
// still hear what it played.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "world/sound_field.h"

namespace sim {

class SpeakerSound final : public world::SoundSignal {
 public:
  // A full-scale sine from the 12-bit converter: 75 dB SPL at 1 m, what a
  // small speaker behind a robot's grille gives.
  static constexpr double kFullScaleDb = 75;
  static constexpr std::size_t kHistory = 1 << 16;  // changes kept

  SpeakerSound();
  // The pressure from `seconds` on; times only grow.
  void set(double seconds, double pa);
  // The pressure of a 12-bit level, or silence while the stage is off.
  static double pressure(bool enabled, unsigned level);

  double at(double seconds) const override;
  void render(double t0, double dt, std::size_t n, double gain, double* out) const override;

 private:
  struct Change {
    double t;
    double pa;
  };
  // The index of the last change at or before `t` (ring positions from the
  // oldest kept), or -1 when there is none.
  long find(double t) const;
  const Change& change(std::size_t i) const { return ring_[(first_ + i) % kHistory]; }

  std::vector<Change> ring_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

// What the sound field holds of it: the speaker and the field end in either
// order.
std::unique_ptr<world::SoundSignal> shared_sound(std::shared_ptr<const SpeakerSound> sound);

}  // namespace sim
