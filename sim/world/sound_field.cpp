/*
 * Computes the sound pressure at a point from tones, noise and WAV recordings placed in the arena
 * or on the robot. Each source pairs a position with a signal that gives the pressure at 1 m for a
 * time in seconds. The field finds the distance, delays the signal by the time sound needs to
 * travel it, scales it by the distance and sums over the sources. One path does this for a single
 * instant, the other for a block of evenly spaced points; the block path adds to the caller's
 * buffer, which must therefore be set beforehand.
 */
#include "world/sound_field.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <numbers>

namespace world {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

class Tone final : public SoundSignal {
 public:
  Tone(double hz, double amplitude) : w_(kTwoPi * hz), a_(amplitude) {}
  // Nothing sounds before time 0, so a source stays silent at a distance until its first sound has
  // arrived.
  double at(double s) const override { return s < 0 ? 0 : a_ * std::sin(w_ * s); }
  // A rotating phasor: two sines per block instead of one per point.
  void render(double t0, double dt, std::size_t n, double gain, double* out) const override {
    // Such a block may cross time 0 midway, so it goes point by point through at(), which tests
    // each time.
    if (t0 < 0) return SoundSignal::render(t0, dt, n, gain, out);
    // The imaginary part is the sine at t0, and each product with r advances it by dt. Rounding
    // errors build up within one block only, since the next starts afresh from its own t0.
    std::complex<double> z = std::polar(a_ * gain, w_ * t0);
    const std::complex<double> r = std::polar(1.0, w_ * dt);
    for (std::size_t k = 0; k < n; ++k) {
      out[k] += z.imag();
      z *= r;
    }
  }

 private:
  double w_, a_;
};

// A sampled signal, looped, read with linear interpolation.
class Table final : public SoundSignal {
 public:
  Table(std::vector<float> samples, double rate, double gain)
      : samples_(std::move(samples)), rate_(rate), gain_(gain) {}
  double at(double s) const override {
    if (s < 0 || samples_.empty()) return 0;
    const double x = s * rate_;
    const double whole = std::floor(x);
    const auto n = samples_.size();
    // Folding before the cast keeps the index in the table however long the loop has run. With 4
    // samples, x = 9.25 gives i = 1 and f = 0.25: three quarters of sample 1 and one quarter of
    // sample 2.
    const std::size_t i = static_cast<std::size_t>(std::fmod(whole, static_cast<double>(n)));
    const double f = x - whole;
    return gain_ * (samples_[i] * (1 - f) + samples_[(i + 1) % n] * f);
  }
  void render(double t0, double dt, std::size_t n, double gain, double* out) const override {
    // at() returns 0 for an empty table, whereas the fmod below would give NaN for a length of 0.
    if (t0 < 0 || samples_.empty()) return SoundSignal::render(t0, dt, n, gain, out);
    const double len = static_cast<double>(samples_.size());
    double x = std::fmod(t0 * rate_, len);
    const double step = dt * rate_;
    const double g = gain * gain_;
    for (std::size_t k = 0; k < n; ++k) {
      const auto i = static_cast<std::size_t>(x);
      const double f = x - static_cast<double>(i);
      out[k] += g * (samples_[i] * (1 - f) + samples_[i + 1 == samples_.size() ? 0 : i + 1] * f);
      x += step;
      if (x >= len) x -= len;
    }
  }

 private:
  std::vector<float> samples_;
  double rate_, gain_;
};

// Reads a little-endian number from its highest byte down: 44 AC 00 00 gives 0xAC44, or 44100. At
// most 4 bytes fit the result.
std::uint32_t le(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// Adds to out, so that several sources can share one buffer. Each time is computed from k, so no
// error builds up along the block.
void SoundSignal::render(double t0, double dt, std::size_t n, double gain, double* out) const {
  for (std::size_t k = 0; k < n; ++k) out[k] += gain * at(t0 + static_cast<double>(k) * dt);
}

// Every 20 dB is a factor of ten: 0 dB gives kReferencePa and 40 dB a hundred times that.
double spl_to_pa(double db) { return kReferencePa * std::pow(10.0, db / 20); }

std::unique_ptr<SoundSignal> tone_signal(double hz, double db) {
  // db sets the RMS pressure, and the peak of a sine is sqrt 2 times its RMS.
  return std::make_unique<Tone>(hz, spl_to_pa(db) * std::numbers::sqrt2);
}

std::unique_ptr<SoundSignal> noise_signal(double db, std::uint64_t seed) {
  // Two seconds at 48 kHz of uniform noise (RMS 1 / sqrt 3), looped.
  constexpr std::size_t kRate = 48000;
  std::vector<float> s(2 * kRate);
  // The same seed gives the same noise. The + 1 keeps a seed of 0 from starting the shifts at 0, a
  // state they could never leave.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (float& v : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The top 53 bits fit a double exactly. Divided by 2 to the power 53 they span 0 to 1, then -1
    // to 1.
    v = static_cast<float>(static_cast<double>(x >> 11) / 9007199254740992.0 * 2 - 1);
  }
  // Linear interpolation halves the power near the top of the band;
  // the RMS set is that of the table.
  return std::make_unique<Table>(std::move(s), kRate, spl_to_pa(db) * std::sqrt(3.0));
}

std::unique_ptr<SoundSignal> wav_signal(const std::string& path, double db, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::unique_ptr<SoundSignal> {
    if (error != nullptr) *error = path + ": " + why;
    return nullptr;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open sound file");
  std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kMaxBytes = 256u << 20;
  if (d.size() > kMaxBytes) return fail("sound file is too large");
  if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
    return fail("not a WAV file");
  unsigned format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t data_bytes = 0;
  // Each chunk is a four-byte name, a four-byte size and a body. Chunks may come in any order, and
  // unknown ones are skipped.
  for (std::size_t pos = 12; pos + 8 <= d.size();) {
    const std::uint32_t size = le(&d[pos + 4], 4);
    const std::size_t body = pos + 8;
    // A file cut short may hold less than the chunk claims; only the bytes present count.
    const std::size_t avail = std::min<std::size_t>(size, d.size() - body);
    if (std::memcmp(&d[pos], "fmt ", 4) == 0 && avail >= 16) {
      format = le(&d[body], 2);
      channels = le(&d[body + 2], 2);
      rate = le(&d[body + 4], 4);
      bits = le(&d[body + 14], 2);
      // Here the real code is the first two bytes of the subformat, 24 bytes into the chunk, so 26
      // must be present.
      if (format == 0xFFFE && avail >= 26) format = le(&d[body + 24], 2);  // extensible: its subformat
    } else if (std::memcmp(&d[pos], "data", 4) == 0) {
      data = &d[body];
      data_bytes = avail;
    }
    // Bodies are padded to an even length that size does not include: a body of 5 bytes takes up
    // 6.
    pos = body + size + (size & 1);
  }
  if (format == 0 || data == nullptr) return fail("WAV file without its format or data chunk");
  const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = format == 3 && bits == 32;
  if (!pcm && !flt) return fail("WAV encoding not supported (PCM 8 to 32 bits or 32-bit float)");
  if (channels == 0 || channels > 16 || rate < 1000 || rate > 384000) return fail("WAV file with a bad format");
  const unsigned bytes = bits / 8;
  // An incomplete last frame is dropped: 10 bytes of 16-bit stereo make 2 frames.
  const std::size_t frames = data_bytes / (bytes * channels);
  if (frames == 0) return fail("WAV file without samples");
  std::vector<float> s(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    double sum = 0;
    for (unsigned c = 0; c < channels; ++c) {
      const unsigned char* p = data + (f * channels + c) * bytes;
      double v;
      if (flt) {
        float x;
        // Copied because p need not be aligned for a float.
        std::memcpy(&x, p, 4);
        v = std::isfinite(x) ? std::clamp<double>(x, -1, 1) : 0;
      } else if (bits == 8) {
        // 8-bit samples are unsigned with silence at 128, so 0 gives -1 and 255 gives 127 / 128.
        v = (p[0] - 128) / 128.0;
      } else {
        // Moved to the top of the word, the sample's sign bit becomes the word's and one divisor
        // serves every width: the 16-bit value 0x8000 becomes 0x80000000, which is -1.
        const std::uint32_t u = le(p, static_cast<int>(bytes)) << (32 - bits);
        v = static_cast<std::int32_t>(u) / 2147483648.0;
      }
      sum += v;
    }
    s[f] = static_cast<float>(sum / channels);
  }
  // db is the level of a full-scale sine; a quieter recording plays below it.
  return std::make_unique<Table>(std::move(s), rate, spl_to_pa(db) * std::numbers::sqrt2);
}

void SoundField::add_source(Vec2 at, std::unique_ptr<SoundSignal> signal) {
  sources_.push_back({at, false, std::move(signal)});
}

// The point is in the robot's own frame, x along its heading, and is turned and moved by the pose
// given to each query.
void SoundField::add_body_source(Vec2 body_point, std::unique_ptr<SoundSignal> signal) {
  sources_.push_back({body_point, true, std::move(signal)});
}

bool SoundField::add_arena_sources(const Arena& arena, std::uint64_t seed, std::string* error) {
  for (const SoundSpec& s : arena.sounds) {
    std::unique_ptr<SoundSignal> sig;
    switch (s.kind) {
      case SoundSpec::Kind::kTone: sig = tone_signal(s.hz, s.db); break;
      // The number of sources so far varies the seed, so two noise lines do not play identical
      // samples.
      case SoundSpec::Kind::kNoise: sig = noise_signal(s.db, seed + sources_.size()); break;
      case SoundSpec::Kind::kWav: sig = wav_signal(s.file, s.db, error); break;
    }
    if (!sig) return false;
    add_source(s.at, std::move(sig));
  }
  return true;
}

double SoundField::pressure(Vec2 at, const Pose& robot, vm::Time t) const {
  const double seconds = static_cast<double>(t) * 1e-9;
  const double c = std::cos(robot.heading), s = std::sin(robot.heading);
  double p = 0;
  for (const Source& src : sources_) {
    Vec2 from = src.at;
    if (src.on_body) from = {robot.x + c * src.at.x - s * src.at.y, robot.y + s * src.at.x + c * src.at.y};
    // The lower bound keeps the gain finite when source and listener coincide.
    const double r = std::max(std::hypot(at.x - from.x, at.y - from.y), kMinDistance);
    // r is in millimetres, so the delay needs r * 1e-3 metres, and the gain is 1 at 1 m and 0.5 at
    // 2000 mm.
    p += src.signal->at(seconds - r * 1e-3 / kSpeedOfSound) * (1000.0 / r);
  }
  return p;
}

void SoundField::render(Vec2 at, const Pose& robot, double t0, double dt, std::size_t n, double* out) const {
  const double c = std::cos(robot.heading), s = std::sin(robot.heading);
  for (const Source& src : sources_) {
    Vec2 from = src.at;
    if (src.on_body) from = {robot.x + c * src.at.x - s * src.at.y, robot.y + s * src.at.x + c * src.at.y};
    const double r = std::max(std::hypot(at.x - from.x, at.y - from.y), kMinDistance);
    // t0 and dt are in nanoseconds, and r * 1e6 puts the delay in them too. One distance serves
    // the whole block, so robot and listener count as standing still for its length.
    src.signal->render((t0 - r * 1e6 / kSpeedOfSound) * 1e-9, dt * 1e-9, n, 1000.0 / r, out);
  }
}

}  // namespace world
