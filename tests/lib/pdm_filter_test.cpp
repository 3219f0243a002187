// The PDM decimation filter, measured from its output: sine waves through a
// second-order sigma-delta modulator (what a PDM microphone does) give the
// passband ripple, the stopband attenuation at and above the output's Nyquist
// frequency and at aliasing frequencies, the high-pass and its DC rejection,
// the group delay, the volume; then call boundaries, interleaved channels,
// output strides and saturation.
#include "pdm_filter/pdm_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

namespace {

// Rates at the nominal setting: 64 PDM bits per output sample.
constexpr double kOutRate = 16000.0;
constexpr double kPdmRate = 64 * kOutRate;
constexpr int kBitsPerCall = 8 * kPdmFilterInputBytes;
constexpr double kFullScale = 32768.0;  // output of full-scale PDM at volume 1

using Signal = std::function<double(double seconds)>;
using Bits = std::vector<uint8_t>;  // one microphone's PDM bytes, bit 0 first

Signal tone(double hz, double amplitude) {
  return [=](double t) { return amplitude * std::sin(2 * std::numbers::pi * hz * t); };
}

// Second-order sigma-delta (Boser-Wooley: two integrators, each half
// weighted, one-bit quantiser): its quantisation noise rises at 40 dB per
// decade, as a PDM microphone's does. Its own response to the tone does not
// matter: the reference is measured in the bits it makes.
Bits modulate(const Signal& signal, int calls) {
  Bits out(static_cast<size_t>(calls) * kPdmFilterInputBytes, 0);
  double i1 = 0.0, i2 = 0.0;
  for (size_t n = 0; n < out.size() * 8; ++n) {
    const bool one = i2 >= 0.0;
    const double v = one ? 1.0 : -1.0;
    i2 += 0.5 * (i1 - v);
    i1 += 0.5 * (signal(static_cast<double>(n) / kPdmRate) - v);
    if (one) out[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
  }
  return out;
}

// A stream of a repeating byte.
Bits pattern(uint8_t byte, int calls) { return Bits(static_cast<size_t>(calls) * kPdmFilterInputBytes, byte); }

int bit(const Bits& b, size_t n) { return (b[n / 8] >> (n % 8)) & 1; }

struct Settings {
  uint16_t fs = 16000;
  float lp_hz = 8000;
  float hp_hz = 10;
};

// The firmware's settings unless told otherwise.
PDMFilter_InitStruct make_filter(const Settings& s = {}, uint16_t in = 1, uint16_t out = 1) {
  PDMFilter_InitStruct f{};
  f.Fs = s.fs;
  f.LP_HZ = s.lp_hz;
  f.HP_HZ = s.hp_hz;
  f.In_MicChannels = in;
  f.Out_MicChannels = out;
  PDM_Filter_Init(&f);
  return f;
}

// One microphone's stream through one filter, call after call.
std::vector<int16_t> run(const Bits& pdm, uint16_t volume, const Settings& s = {}) {
  PDMFilter_InitStruct f = make_filter(s);
  std::vector<int16_t> pcm(pdm.size() / 8);
  Bits block(kPdmFilterInputBytes);
  uint16_t out[kPdmFilterOutputSamples];
  for (size_t c = 0; c < pdm.size() / kPdmFilterInputBytes; ++c) {
    std::copy_n(pdm.begin() + static_cast<long>(c * kPdmFilterInputBytes), kPdmFilterInputBytes, block.begin());
    PDM_Filter_64_LSB(block.data(), out, volume, &f);
    for (int n = 0; n < kPdmFilterOutputSamples; ++n)
      pcm[c * kPdmFilterOutputSamples + n] = static_cast<int16_t>(out[n]);
  }
  return pcm;
}

// Least-squares fit of a cos(w n) + b sin(w n) + c over `count` values:
// amplitude and phase (x = A cos(w n + phase)) at one frequency.
struct Fit {
  double amplitude, phase, offset;
};
Fit fit(const std::function<double(size_t)>& value, size_t from, size_t count, double cycles_per_value) {
  double m[3][3] = {}, r[3] = {};
  for (size_t i = 0; i < count; ++i) {
    const double w = 2 * std::numbers::pi * cycles_per_value * static_cast<double>(from + i);
    const double basis[3] = {std::cos(w), std::sin(w), 1.0};
    const double x = value(from + i);
    for (int j = 0; j < 3; ++j) {
      r[j] += basis[j] * x;
      for (int k = 0; k < 3; ++k) m[j][k] += basis[j] * basis[k];
    }
  }
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double sol[3];
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t[j][k] = k == c ? r[j] : m[j][k];
    sol[c] = det(t) / d;
  }
  return {std::hypot(sol[0], sol[1]), std::atan2(-sol[1], sol[0]), sol[2]};
}

// The tone's amplitude in the PDM stream itself, over the bits that the
// output window [from, from + count) was computed from.
Fit fit_pdm(const Bits& pdm, size_t from, size_t count, double hz) {
  return fit([&](size_t n) { return bit(pdm, n) ? 1.0 : -1.0; }, from * 64, count * 64, hz / kPdmRate);
}

Fit fit_pcm(const std::vector<int16_t>& pcm, size_t from, size_t count, double hz) {
  return fit([&](size_t n) { return static_cast<double>(pcm[n]); }, from, count, hz / kOutRate);
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

// Where a tone at `hz` lands at the output rate.
double alias(double hz) { return std::abs(hz - std::round(hz / kOutRate) * kOutRate); }

// The output over the input tone, in dB, for the firmware's settings unless
// given: 0.6 s of sound, the last 0.5 s measured. The reference is the tone
// as it is in the bits, so the modulator's own response does not count.
double response_db(double hz, double amplitude, uint16_t volume, const Settings& s = {}) {
  const int calls = 600;
  const Bits pdm = modulate(tone(hz, amplitude), calls);
  const std::vector<int16_t> pcm = run(pdm, volume, s);
  const size_t from = 1600, count = 8000;
  const double in = fit_pdm(pdm, from, count, hz).amplitude;
  const double out = fit_pcm(pcm, from, count, alias(hz)).amplitude;
  return db(out / (in * kFullScale * volume));
}

TEST(PdmFilter, PassbandIsFlatFrom100HzTo6kHz) {
  double lo = 0, hi = 0;
  for (double hz : {100.0, 200.0, 500.0, 1000.0, 2000.0, 3000.0, 4000.0, 4500.0, 5000.0, 5500.0, 5800.0, 6000.0}) {
    const double r = response_db(hz, 0.5, 1);
    std::printf("passband %6.0f Hz: %+.4f dB\n", hz, r);
    EXPECT_NEAR(r, 0.0, 0.1) << hz << " Hz";
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  std::printf("passband ripple 100 Hz..6 kHz: %+.4f .. %+.4f dB\n", lo, hi);
}

// Above the output's Nyquist frequency (8 kHz): a sweep to 16 kHz (the final
// FIR's stopband, folding over the whole audio band), then the frequencies
// that fold onto it at each decimation: 16 and 32 kHz multiples (final FIR),
// 64 kHz multiples (half-band and sinc), and far up where the modulator's
// noise is.
TEST(PdmFilter, StopbandAttenuatesEverythingThatWouldFold) {
  std::vector<double> tones;
  for (double hz = 8100; hz < 16000; hz += 300) tones.push_back(hz);
  for (double hz : {17000.0, 23000.0, 31000.0, 33000.0, 41000.0, 47000.0, 57000.0, 63000.0, 65000.0, 73000.0,
                    100000.0, 127000.0, 129000.0, 191000.0, 250000.0, 383000.0})
    tones.push_back(hz);
  double worst = 1e9;
  for (double hz : tones) {
    const double a = -response_db(hz, 0.5, 16);
    std::printf("stopband %7.0f Hz (lands at %5.0f Hz): %.1f dB\n", hz, alias(hz), a);
    EXPECT_GE(a, 84.0) << hz << " Hz";
    worst = std::min(worst, a);
  }
  std::printf("stopband attenuation: at least %.1f dB\n", worst);
}

// The transition band between the passband and 8 kHz: falling steeply, so
// that what folds back from just above 8 kHz is already far down.
TEST(PdmFilter, TransitionBandFallsTowardsNyquist) {
  double previous = 0;
  for (double hz : {6500.0, 7000.0, 7500.0, 7900.0}) {
    const double r = response_db(hz, 0.5, 1);
    std::printf("transition %4.0f Hz: %+.1f dB\n", hz, r);
    EXPECT_LT(r, previous) << hz;
    previous = r;
  }
  EXPECT_LT(response_db(7000, 0.5, 1), -6.0);
  EXPECT_LT(response_db(7900, 0.5, 1), -60.0);
}

// First-order high-pass: |H| = f / sqrt(f^2 + fc^2), -3 dB at HP_HZ.
TEST(PdmFilter, HighPassCornerIsWhereItIsSet) {
  struct Case {
    float hp_hz;
    double hz;
  };
  for (const Case c : {Case{10, 5}, Case{10, 10}, Case{10, 20}, Case{10, 50}, Case{10, 200}, Case{40, 40},
                       Case{40, 10}}) {
    const double expected = db(c.hz / std::hypot(c.hz, c.hp_hz));
    const double r = response_db(c.hz, 0.5, 1, {.hp_hz = c.hp_hz});
    std::printf("high-pass at %.0f Hz, %3.0f Hz tone: %+.3f dB (first order: %+.3f dB)\n", c.hp_hz, c.hz, r,
                expected);
    EXPECT_NEAR(r, expected, 0.1) << c.hp_hz << " Hz corner, " << c.hz << " Hz tone";
  }
}

// A constant level decays to nothing: under one LSB on average at the
// firmware's volume after 0.3 s. From the modulator (with its noise) and as
// exact patterns: three ones in four (+0.5) and one in four (-0.5), where
// the output must end exactly at 0, no rounding residue left behind.
TEST(PdmFilter, DcIsRemoved) {
  for (double level : {0.5, 0.25, 0.01, -0.25, -0.5}) {
    const std::vector<int16_t> pcm = run(modulate([=](double) { return level; }, 1000), 4);
    const size_t from = 4800;  // 0.3 s
    double sum = 0, squares = 0;
    for (size_t i = from; i < pcm.size(); ++i) {
      const double v = pcm[i];
      sum += v;
      squares += v * v;
    }
    const double n = static_cast<double>(pcm.size() - from), mean = sum / n;
    std::printf("DC %+.2f (%+.0f LSB unfiltered): mean %+.3f LSB, rms %.2f LSB after 0.3 s\n", level,
                std::clamp(level * kFullScale * 4, -32768.0, 32767.0), mean, std::sqrt(squares / n));
    EXPECT_LT(std::abs(mean), 1.0) << level;
  }
  for (uint8_t byte : {0x77, 0x11}) {
    const std::vector<int16_t> pcm = run(pattern(byte, 500), 4);
    EXPECT_TRUE(std::all_of(pcm.end() - 3200, pcm.end(), [](int16_t v) { return v == 0; })) << int{byte};
  }
}

// Silence with the bit at `at` flipped: an impulse of two LSB of the PDM
// stream, sharp to the bit. Output sample j is computed when bit 64 j + 63
// has arrived; the delay is from the impulse to the output's centroid (a
// band-limited pulse's samples have their centroid at its centre).
double impulse_delay_bits(size_t at) {
  Bits b = pattern(0x55, 40);
  b[at / 8] ^= static_cast<uint8_t>(1u << (at % 8));
  const std::vector<int16_t> pcm = run(b, 16, {.hp_hz = 0});
  double sum = 0, moment = 0;
  for (size_t j = 0; j < pcm.size(); ++j) {
    sum += pcm[j];
    moment += pcm[j] * (static_cast<double>(j) * 64 + 63);
  }
  return moment / sum - static_cast<double>(at);
}

TEST(PdmFilter, GroupDelayFromAnImpulseIsTheSameAtEveryBitPhase) {
  const double first = impulse_delay_bits(10 * kBitsPerCall);
  for (size_t offset : {0, 1, 17, 32, 63, 64 * 7 + 5, 64 * 15 + 40, 1023}) {
    const double d = impulse_delay_bits(10 * kBitsPerCall + offset);
    std::printf("impulse at bit %4zu of a call: delay %.2f bits = %.4f output samples = %.1f us\n", offset, d,
                d / 64, d / kPdmRate * 1e6);
    EXPECT_NEAR(d, first, 0.5) << offset;
  }
  // Linear phase: the delay is the filter's centre, 18.6 output samples.
  EXPECT_NEAR(first / 64, 18.59, 0.02);
}

// The filter's phase at a tone: the output's phase, referred to the bit its
// sample 0 was computed at (bit 63), less the input's.
double phase_at(double hz) {
  const Bits pdm = modulate(tone(hz, 0.5), 300);
  const std::vector<int16_t> pcm = run(pdm, 1, {.hp_hz = 0});
  const double out = fit_pcm(pcm, 800, 4000, hz).phase - 2 * std::numbers::pi * hz / kPdmRate * 63;
  return out - fit_pdm(pdm, 800, 4000, hz).phase;
}

// The phase slope between tones 50 Hz apart is the group delay there: the
// same across the passband (linear phase), and the same as the impulse's.
TEST(PdmFilter, GroupDelayIsFlatAcrossThePassband) {
  const double impulse = impulse_delay_bits(10 * kBitsPerCall);
  for (double hz : {300.0, 1000.0, 2500.0, 4000.0, 5000.0, 5900.0}) {
    const double slope = std::remainder(phase_at(hz + 50) - phase_at(hz), 2 * std::numbers::pi);
    const double delay = -slope / (2 * std::numbers::pi * 50) * kPdmRate;
    std::printf("group delay at %4.0f Hz: %.2f bits\n", hz, delay);
    EXPECT_NEAR(delay, impulse, 0.5) << hz << " Hz";
  }
}

TEST(PdmFilter, VolumeScalesLinearly) {
  struct Case {
    uint16_t volume;
    double amplitude;
  };
  for (const Case c : {Case{1, 0.5}, Case{2, 0.25}, Case{4, 0.1}, Case{4, 0.01}, Case{8, 0.05}, Case{16, 0.05},
                       Case{64, 0.01}}) {
    const double r = response_db(1000, c.amplitude, c.volume);
    std::printf("volume %2u, amplitude %.2f: gain %+.4f dB from %u x full scale\n", c.volume, c.amplitude, r,
                c.volume);
    EXPECT_NEAR(r, 0.0, 0.05) << "volume " << c.volume;
  }
}

TEST(PdmFilter, VolumeZeroIsSilence) {
  const std::vector<int16_t> pcm = run(modulate(tone(1000, 0.5), 50), 0);
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; }));
}

// All ones is full-scale positive, all zeros full-scale negative: at the
// 16-bit rails, whatever the volume; the high-pass then brings them to
// exactly 0, whatever the volume.
TEST(PdmFilter, ConstantBitsSettleAtTheRails) {
  struct Case {
    uint8_t byte;
    uint16_t volume;
    float hp_hz;
    int16_t settled;  // after 0.5 s
  };
  for (const Case c : {Case{0xFF, 1, 0, 32767}, Case{0x00, 1, 0, -32768}, Case{0xFF, 65535, 0, 32767},
                       Case{0x00, 65535, 0, -32768}, Case{0xFF, 4, 10, 0}, Case{0x00, 4, 10, 0},
                       Case{0xFF, 65535, 10, 0}, Case{0x00, 65535, 10, 0}}) {
    SCOPED_TRACE(testing::Message() << "byte " << int{c.byte} << ", volume " << c.volume << ", HP " << c.hp_hz);
    const std::vector<int16_t> pcm = run(pattern(c.byte, 500), c.volume, {.hp_hz = c.hp_hz});
    const int16_t rail = c.byte ? 32767 : -32768;
    // On its way the output reaches the rail and stays there a while.
    EXPECT_GE(std::count(pcm.begin(), pcm.end(), rail), 16);
    EXPECT_EQ(pcm.back(), c.settled);
  }
}

// At any volume the output is the volume-1 output times the volume, clipped
// at the rails: never wrapped to the other sign. Input: bursts of +0.5 and
// -0.5 (three ones in four, one in four), with the FIRs' ringing.
TEST(PdmFilter, LoudInputClipsInsteadOfWrapping) {
  Bits b;
  for (int burst = 0; burst < 8; ++burst) {
    const Bits part = pattern(burst % 2 ? 0x11 : 0x77, 3 + burst);
    b.insert(b.end(), part.begin(), part.end());
  }
  for (float hp : {0.0f, 10.0f}) {
    const std::vector<int16_t> unit = run(b, 1, {.hp_hz = hp});
    for (uint16_t volume : {2, 3, 100, 4000, 65535}) {
      const std::vector<int16_t> loud = run(b, volume, {.hp_hz = hp});
      const double slack = volume / 2.0 + 0.5;  // the volume-1 output's rounding, scaled
      int clipped = 0;
      for (size_t j = 0; j < loud.size(); ++j) {
        const double expected = static_cast<double>(volume) * unit[j];
        if (expected > 32767 + slack) {
          EXPECT_EQ(loud[j], 32767) << j;
        } else if (expected < -32768 - slack) {
          EXPECT_EQ(loud[j], -32768) << j;
        } else {
          EXPECT_NEAR(loud[j], expected, slack) << j;
        }
        clipped += loud[j] == 32767 || loud[j] == -32768;
      }
      std::printf("high-pass %2.0f Hz, volume %5u: %d of %zu samples clipped\n", hp, volume, clipped, loud.size());
      if (volume >= 4000) {
        EXPECT_GT(clipped, 0);
      }
    }
  }
}

// The same sound with its call boundaries 512 bits later comes out the same,
// sample for sample: what is kept between calls is exactly what one long run
// would have.
TEST(PdmFilter, CallBoundariesLeaveNoTrace) {
  const Bits pdm = modulate([](double t) { return 0.4 * std::sin(2 * std::numbers::pi * 1234 * t) +
                                                  0.2 * std::sin(2 * std::numbers::pi * 5321 * t); },
                            301);
  const Bits shifted(pdm.begin() + kPdmFilterInputBytes / 2, pdm.end() - kPdmFilterInputBytes / 2);
  for (float hp : {0.0f, 10.0f}) {
    const std::vector<int16_t> a = run(pdm, 4, {.hp_hz = hp});
    const std::vector<int16_t> b = run(shifted, 4, {.hp_hz = hp});
    // b's sample j is a's sample j + 8, once both have forgotten their start:
    // the FIRs after 40 samples, the high-pass after 0.2 s.
    const size_t from = hp > 0 ? 3200 : 40;
    int worst = 0;
    for (size_t j = from; j < b.size(); ++j) worst = std::max(worst, std::abs(a[j + 8] - b[j]));
    std::printf("high-pass %.0f Hz: largest difference %d LSB\n", hp, worst);
    EXPECT_LE(worst, hp > 0 ? 1 : 0);
  }
}

// The MSB-first entry is the LSB-first one on bytes whose bits come the
// other way round, with two channels interleaved as the firmware has them.
TEST(PdmFilter, MsbFirstIsLsbFirstOnMirroredBytes) {
  const Bits pdm = modulate([](double t) { return 0.3 * std::sin(2 * std::numbers::pi * 1500 * t); }, 60);
  const auto mirrored = [](uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((b >> i) & 1) << (7 - i));
    return r;
  };
  PDMFilter_InitStruct lsb = make_filter({}, 2, 2), msb = make_filter({}, 2, 2);
  uint8_t in_lsb[2 * kPdmFilterInputBytes], in_msb[2 * kPdmFilterInputBytes];
  uint16_t out_lsb[2 * kPdmFilterOutputSamples], out_msb[2 * kPdmFilterOutputSamples];
  for (size_t c = 0; c < pdm.size() / kPdmFilterInputBytes; ++c) {
    for (int k = 0; k < kPdmFilterInputBytes; ++k) {
      const uint8_t b = pdm[c * kPdmFilterInputBytes + static_cast<size_t>(k)];
      in_lsb[2 * k] = b;
      in_msb[2 * k] = mirrored(b);
      in_lsb[2 * k + 1] = in_msb[2 * k + 1] = 0xA5;  // the other microphone: not read
    }
    std::fill(std::begin(out_lsb), std::end(out_lsb), 0x5A5A);
    std::fill(std::begin(out_msb), std::end(out_msb), 0x5A5A);
    PDM_Filter_64_LSB(in_lsb, out_lsb, 4, &lsb);
    PDM_Filter_64_MSB(in_msb, out_msb, 4, &msb);
    for (int n = 0; n < 2 * kPdmFilterOutputSamples; ++n) ASSERT_EQ(out_lsb[n], out_msb[n]) << c << " " << n;
    EXPECT_EQ(0x5A5A, out_msb[1]) << "the other channel's slots are left alone";
  }
}

// No click: a pure tone's residue after a sine fit is the modulator's noise,
// no larger next to the call boundaries than inside the calls.
TEST(PdmFilter, NoClickAtCallBoundaries) {
  const double hz = 1234;  // no whole number of periods per call
  const std::vector<int16_t> pcm = run(modulate(tone(hz, 0.5), 400), 1);
  const size_t from = 1600, count = pcm.size() - from;
  const Fit f = fit_pcm(pcm, from, count, hz);
  double edge = 0, inside = 0, worst = 0;
  int edges = 0, insides = 0;
  for (size_t j = from; j < pcm.size(); ++j) {
    const double model = f.amplitude * std::cos(2 * std::numbers::pi * hz / kOutRate * static_cast<double>(j) +
                                                f.phase) + f.offset;
    const double e = pcm[j] - model;
    const size_t n = j % kPdmFilterOutputSamples;
    if (n == 0 || n == kPdmFilterOutputSamples - 1) edge += e * e, ++edges;
    else inside += e * e, ++insides;
    worst = std::max(worst, std::abs(e));
  }
  const double edge_rms = std::sqrt(edge / edges), inside_rms = std::sqrt(inside / insides);
  std::printf("residue: %.2f LSB rms at call edges, %.2f inside, worst %.1f; SINAD %.1f dB\n", edge_rms,
              inside_rms, worst, db(f.amplitude / std::sqrt(2) / inside_rms));
  EXPECT_LT(edge_rms, 1.3 * inside_rms);
  EXPECT_LT(worst, 10 * inside_rms);
}

// The firmware's layout: two microphones' bytes interleaved in, their
// samples interleaved out, one filter each; each hears only its own tone and
// writes only its own slots.
TEST(PdmFilter, TwoInterleavedChannelsStayApart) {
  const int calls = 400;
  const double hz[2] = {1100, 2900};  // not harmonics of each other
  const Bits mic[2] = {modulate(tone(hz[0], 0.2), calls), modulate(tone(hz[1], 0.2), calls)};
  PDMFilter_InitStruct f[2] = {make_filter({}, 2, 2), make_filter({}, 2, 2)};
  std::vector<int16_t> pcm[2];
  for (int c = 0; c < calls; ++c) {
    uint8_t in[2 * kPdmFilterInputBytes];
    for (int k = 0; k < kPdmFilterInputBytes; ++k)
      for (int m = 0; m < 2; ++m) in[2 * k + m] = mic[m][static_cast<size_t>(c * kPdmFilterInputBytes + k)];
    uint16_t out[2 * kPdmFilterOutputSamples + 4];
    std::fill(std::begin(out), std::end(out), 0xA5A5);
    PDM_Filter_64_LSB(in, out, 4, &f[0]);
    for (int n = 0; n < kPdmFilterOutputSamples; ++n) ASSERT_EQ(out[2 * n + 1], 0xA5A5) << "first filter wrote slot " << 2 * n + 1;
    PDM_Filter_64_LSB(in + 1, out + 1, 4, &f[1]);
    for (int k = 2 * kPdmFilterOutputSamples; k < 2 * kPdmFilterOutputSamples + 4; ++k) ASSERT_EQ(out[k], 0xA5A5);
    for (int n = 0; n < kPdmFilterOutputSamples; ++n)
      for (int m = 0; m < 2; ++m) pcm[m].push_back(static_cast<int16_t>(out[2 * n + m]));
  }
  for (int m = 0; m < 2; ++m) {
    const double own = fit_pcm(pcm[m], 1600, 4000, hz[m]).amplitude;
    const double other = fit_pcm(pcm[m], 1600, 4000, hz[1 - m]).amplitude;
    std::printf("channel %d: own tone %.0f LSB, the other's %.3f LSB (%.1f dB)\n", m, own, other, db(other / own));
    EXPECT_NEAR(db(own / (0.2 * 4 * kFullScale)), 0.0, 0.05) << m;
    EXPECT_LT(db(other / own), -90.0) << m;
  }
}

// Any number of interleaved input channels and any output stride: the
// samples land every Out_MicChannels-th slot and nowhere else, the same
// values as with one channel in and out.
TEST(PdmFilter, StridesInAndOut) {
  struct Case {
    uint16_t in, out;
  };
  const int calls = 20;
  const Bits mine = modulate(tone(1500, 0.3), calls);
  const std::vector<int16_t> alone = run(mine, 4);
  for (const Case c : {Case{1, 1}, Case{1, 2}, Case{2, 1}, Case{2, 2}, Case{4, 4}, Case{3, 5}, Case{0, 0}}) {
    SCOPED_TRACE(testing::Message() << "in " << c.in << ", out " << c.out);
    const int in_stride = std::max<int>(c.in, 1), out_stride = std::max<int>(c.out, 1);
    PDMFilter_InitStruct f = make_filter({}, c.in, c.out);
    for (int call = 0; call < calls; ++call) {
      // Exactly as long as the channel needs, so a read past it is caught
      // by the sanitizers' build; the other channels' bytes are all ones.
      std::vector<uint8_t> in(static_cast<size_t>((kPdmFilterInputBytes - 1) * in_stride + 1), 0xFF);
      for (int k = 0; k < kPdmFilterInputBytes; ++k)
        in[static_cast<size_t>(k * in_stride)] = mine[static_cast<size_t>(call * kPdmFilterInputBytes + k)];
      std::vector<uint16_t> out(static_cast<size_t>((kPdmFilterOutputSamples - 1) * out_stride + 1 + 8), 0xA5A5);
      PDM_Filter_64_LSB(in.data(), out.data(), 4, &f);
      for (size_t k = 0; k < out.size(); ++k) {
        if (k % static_cast<size_t>(out_stride) == 0 && k < static_cast<size_t>(kPdmFilterOutputSamples * out_stride))
          ASSERT_EQ(static_cast<int16_t>(out[k]), alone[static_cast<size_t>(call * kPdmFilterOutputSamples) + k / static_cast<size_t>(out_stride)]);
        else
          ASSERT_EQ(out[k], 0xA5A5) << "slot " << k;
      }
    }
  }
}

// LP_HZ below Fs / 2 adds a second-order Butterworth low-pass (bilinear):
// |H|^2 = 1 / (1 + (tan(pi f / Fs) / tan(pi fc / Fs))^4). At Fs / 2 or above,
// or 0, the decimator's own band edge is the only low-pass.
TEST(PdmFilter, LowPassBelowNyquistIsButterworth) {
  struct Case {
    float lp_hz;
    double hz;
  };
  for (const Case c : {Case{2000, 500}, Case{2000, 2000}, Case{2000, 4000}, Case{4000, 4000}, Case{4000, 1000},
                       Case{500, 2000}, Case{8000, 5000}, Case{12000, 5000}, Case{0, 5000}}) {
    double expected = 0;
    if (c.lp_hz > 0 && c.lp_hz < 8000) {
      const double ratio = std::tan(std::numbers::pi * c.hz / kOutRate) / std::tan(std::numbers::pi * c.lp_hz / kOutRate);
      expected = db(1.0 / std::sqrt(1.0 + std::pow(ratio, 4)));
    }
    const double r = response_db(c.hz, 0.5, 1, {.lp_hz = c.lp_hz});
    std::printf("low-pass at %5.0f Hz, %4.0f Hz tone: %+.3f dB (Butterworth: %+.3f dB)\n", c.lp_hz, c.hz, r, expected);
    EXPECT_NEAR(r, expected, 0.1) << c.lp_hz << " Hz, " << c.hz << " Hz tone";
  }
}

// Settings that turn stages off rather than break them: no sample rate, or
// cut-offs outside 0..Fs/2, leave the decimator alone (DC passes).
TEST(PdmFilter, CutOffsOutsideTheBandAreOff) {
  for (const Settings s : {Settings{.fs = 0}, Settings{.hp_hz = 0}, Settings{.hp_hz = -5},
                           Settings{.hp_hz = 9000}, Settings{.lp_hz = 0, .hp_hz = 0}}) {
    const std::vector<int16_t> pcm = run(pattern(0x77, 200), 1, s);
    EXPECT_NEAR(pcm.back(), 16384, 16384 * 0.01) << s.fs << " " << s.lp_hz << " " << s.hp_hz;
  }
}

}  // namespace
