// Sound in the arena: point sources radiating pressure waves that fall off
// as 1/r and arrive r / c later, summed at any point of the floor. The
// microphones ask it for the pressure at their position; anything that
// makes sound (the arena's sources, the robot's own speaker) adds a source.
//
// A source is a signal, the pressure in pascals it gives at 1 m, as a
// function of its emission time; the field delays and scales it for each
// listening point. Sources fixed to the robot's body (its speaker) move
// with the pose the caller gives.
//
//   world::SoundField& field = board.sound_field();
//   field.add_body_source({-20, 0}, speaker_signal);  // body frame, mm
//
// where `speaker_signal` is a SoundSignal whose at(t) the speaker model
// answers from the samples it was given (at most 20 ms of delay is ever
// asked back, the arena being at most a few metres).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm_time.h"
#include "world/arena.h"
#include "world/geometry.h"

namespace world {

inline constexpr double kSpeedOfSound = 343.0;  // m/s, air at 20 degrees C
inline constexpr double kReferencePa = 20e-6;   // 0 dB SPL

// Pressure in pascals at 1 m from the source, by emission time in seconds
// (which may be a little negative just after power-on: silence there).
class SoundSignal {
 public:
  virtual ~SoundSignal() = default;
  virtual double at(double seconds) const = 0;
  // Adds gain * at(t0 + k * dt) to out[k] for k < n; signals that can do
  // it faster than one at() per point override it.
  virtual void render(double t0, double dt, std::size_t n, double gain, double* out) const;
};

// An RMS sound pressure level in dB SPL as pascals RMS.
double spl_to_pa(double db);

std::unique_ptr<SoundSignal> tone_signal(double hz, double db_at_1m);
// White noise, band-limited to 20 kHz, from a seeded generator: the same
// signal wherever and whenever it is heard.
std::unique_ptr<SoundSignal> noise_signal(double db_at_1m, std::uint64_t seed);
// A WAV file (PCM 8, 16, 24 or 32 bits, or 32-bit float; channels mixed),
// played in a loop from power-on; its full scale is a sine of `db_at_1m`.
// Null with a reason in `error` when the file cannot be used.
std::unique_ptr<SoundSignal> wav_signal(const std::string& path, double db_at_1m, std::string* error);

class SoundField {
 public:
  // Closer than this a source is heard as at this distance.
  static constexpr double kMinDistance = 10;  // mm

  // A source at a fixed point of the arena (mm).
  void add_source(Vec2 at, std::unique_ptr<SoundSignal> signal);
  // A source fixed to the robot's body (body frame, mm).
  void add_body_source(Vec2 body_point, std::unique_ptr<SoundSignal> signal);
  // The arena's sources; false with a reason when one cannot be used.
  bool add_arena_sources(const Arena& arena, std::uint64_t seed, std::string* error);

  // Pressure (Pa) at a point of the arena at time t, the robot being at
  // `robot` (for the body's own sources).
  double pressure(Vec2 at, const Pose& robot, vm::Time t) const;
  // The same at the times t0 + k * dt (ns) for k < n, added to out[k]; the
  // sources' distances are taken at t0 (the robot moves little in a block).
  void render(Vec2 at, const Pose& robot, double t0, double dt, std::size_t n, double* out) const;
  bool silent() const { return sources_.empty(); }

 private:
  struct Source {
    Vec2 at;
    bool on_body;
    std::unique_ptr<SoundSignal> signal;
  };
  std::vector<Source> sources_;
};

}  // namespace world
