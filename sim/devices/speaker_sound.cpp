/*
 * Turns converter levels into sound pressure and keeps each change of it as a step in a fixed
 * ring, so that a listener can ask what was playing a little earlier. The newest step goes in at
 * the end of the ring, and readers bisect for the step in force at their time, which works only
 * while times are fed in growing order. A small wrapper shares ownership, so the sound field may
 * outlive the device's own pointer.
 */
#include "devices/speaker_sound.h"

#include <cmath>

namespace sim {

SpeakerSound::SpeakerSound() : ring_(kHistory) {}

double SpeakerSound::pressure(bool enabled, unsigned level) {
  if (!enabled) return 0;
  static const double peak = std::sqrt(2.0) * world::spl_to_pa(kFullScaleDb);
  // Level 2048 is the zero line: 3072 gives half the peak and 0 gives minus the peak.
  return (static_cast<double>(level) - 2048.0) / 2048.0 * peak;
}

void SpeakerSound::set(double seconds, double pa) {
  if (count_ > 0) {
    Change& last = ring_[(first_ + count_ - 1) % kHistory];
    if (last.pa == pa) return;
    if (last.t == seconds) {
      last.pa = pa;
      return;
    }
  }
  if (count_ == kHistory) {
    // The oldest change makes room, and times before the oldest one left then read as silence.
    first_ = (first_ + 1) % kHistory;
    --count_;
  }
  ring_[(first_ + count_) % kHistory] = {seconds, pa};
  ++count_;
}

long SpeakerSound::find(double t) const {
  if (count_ == 0 || change(0).t > t) return -1;
  std::size_t lo = 0, hi = count_ - 1;
  while (lo < hi) {
    // Rounding up keeps the loop moving: with lo 0 and hi 1, rounding down would pick 0 again and
    // again.
    const std::size_t mid = (lo + hi + 1) / 2;
    if (change(mid).t <= t) lo = mid;
    else hi = mid - 1;
  }
  return static_cast<long>(lo);
}

double SpeakerSound::at(double seconds) const {
  const long i = find(seconds);
  return i < 0 ? 0 : change(static_cast<std::size_t>(i)).pa;
}

void SpeakerSound::render(double t0, double dt, std::size_t n, double gain, double* out) const {
  long i = find(t0);
  // Silent from t0 on (it never played, or its last change was to silence):
  // nothing to add, and the microphones ask for every block.
  const std::size_t next = static_cast<std::size_t>(i + 1);
  if (next == count_ && (i < 0 || change(static_cast<std::size_t>(i)).pa == 0)) return;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = t0 + static_cast<double>(k) * dt;
    while (static_cast<std::size_t>(i + 1) < count_ && change(static_cast<std::size_t>(i + 1)).t <= t) ++i;
    if (i >= 0) out[k] += gain * change(static_cast<std::size_t>(i)).pa;
  }
}

namespace {
class Shared final : public world::SoundSignal {
 public:
  explicit Shared(std::shared_ptr<const SpeakerSound> s) : s_(std::move(s)) {}
  double at(double seconds) const override { return s_->at(seconds); }
  void render(double t0, double dt, std::size_t n, double gain, double* out) const override {
    s_->render(t0, dt, n, gain, out);
  }

 private:
  std::shared_ptr<const SpeakerSound> s_;
};
}  // namespace

std::unique_ptr<world::SoundSignal> shared_sound(std::shared_ptr<const SpeakerSound> sound) {
  return std::make_unique<Shared>(std::move(sound));
}

}  // namespace sim
