// The decimation chain described in pdm_filter.h. Data between stages is in
// int32 with full scale (all PDM bits one) at 2^24, leaving seven bits of
// headroom for the FIRs' overshoot; products and sums are int64.
#include "pdm_filter/pdm_filter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <utility>

#include "pdm_filter/pdm_filter_taps.h"

namespace {

using pdm_filter_taps::kFinal;
using pdm_filter_taps::kFraction;
using pdm_filter_taps::kHalfBand;

constexpr int kSincOrder = 5;
constexpr int kSincDecimation = 16;
constexpr int kSincTaps = kSincOrder * (kSincDecimation - 1) + 1;
constexpr int kSincWindowBytes = 10;
constexpr int kSincFullScaleBits = 20;  // 16^5: the taps' sum
constexpr int kLineFullScaleBits = 24;
constexpr int kOutputFullScaleBits = 15;
constexpr int kGainBits = 15;  // the high-pass gain's fraction

constexpr int kHistoryBytes = kSincWindowBytes - 2;
constexpr int kHalfBandHistory = static_cast<int>(kHalfBand.size()) - 1;
constexpr int kFinalHistory = static_cast<int>(kFinal.size()) - 1;
constexpr int kHalfBandPairs = (kHalfBandHistory + 2) / 4;  // non-zero taps on each side

static_assert(kSincWindowBytes * 8 >= kSincTaps);
static_assert(kSincDecimation == 2 * 8, "one sinc output per two new bytes");
static_assert(sizeof PDMFilter_State{}.pdm == kHistoryBytes + kPdmFilterInputBytes);
static_assert(sizeof PDMFilter_State{}.quarter / sizeof(int32_t) == kHalfBandHistory + 4 * kPdmFilterOutputSamples);
static_assert(sizeof PDMFilter_State{}.half / sizeof(int32_t) == kFinalHistory + 2 * kPdmFilterOutputSamples);
static_assert(kPdmFilterInputBytes == 8 * kPdmFilterOutputSamples, "64 bits per output sample");

// The sinc^5 impulse response: five length-16 boxcars convolved.
constexpr std::array<int32_t, kSincTaps> sinc_taps() {
  std::array<int32_t, kSincTaps> taps{};
  taps[0] = 1;
  int length = 1;
  for (int stage = 0; stage < kSincOrder; ++stage) {
    std::array<int32_t, kSincTaps> next{};
    for (int i = 0; i < length; ++i)
      for (int j = 0; j < kSincDecimation; ++j) next[i + j] += taps[i];
    taps = next;
    length += kSincDecimation - 1;
  }
  return taps;
}

// Table j, indexed by byte j of the ten-byte window (0 the oldest), holds that
// byte's share of one sinc output, each bit counting +1 or -1. The unused
// window bits are the oldest, so the filter ends at the newest bit.
using SincTable = std::array<std::array<int32_t, 256>, kSincWindowBytes>;
constexpr SincTable make_sinc_table() {
  const std::array<int32_t, kSincTaps> taps = sinc_taps();
  constexpr int kUnused = kSincWindowBytes * 8 - kSincTaps;
  SincTable table{};
  for (int j = 0; j < kSincWindowBytes; ++j) {
    for (int value = 0; value < 256; ++value) {
      int32_t sum = 0;
      for (int bit = 0; bit < 8; ++bit) {
        const int position = 8 * j + bit - kUnused;
        if (position >= 0) sum += ((value >> bit) & 1) ? taps[position] : -taps[position];
      }
      table[j][value] = sum;
    }
  }
  return table;
}
constexpr SincTable kSincTable = make_sinc_table();

constexpr bool taps_sum_to_full_scale() {
  int64_t sum = 0;
  for (int32_t t : sinc_taps()) sum += t;
  return sum == int64_t{1} << kSincFullScaleBits;
}
static_assert(taps_sum_to_full_scale());

// The FIR stages fold symmetric taps: the tables must be what the code assumes.
constexpr bool half_band_shaped() {
  constexpr int centre = kHalfBandHistory / 2;
  if (kHalfBand[centre] != int32_t{1} << (kFraction - 1)) return false;
  for (int k = 0; k < static_cast<int>(kHalfBand.size()); ++k) {
    if (kHalfBand[k] != kHalfBand[kHalfBandHistory - k]) return false;
    if (k != centre && k % 2 != 0 && kHalfBand[k] != 0) return false;
  }
  return true;
}
static_assert(half_band_shaped());
static_assert(kHalfBandHistory / 2 % 2 == 1, "the centre sits at an odd index, the other taps at even ones");

constexpr bool final_symmetric() {
  for (size_t k = 0; k < kFinal.size(); ++k)
    if (kFinal[k] != kFinal[kFinal.size() - 1 - k]) return false;
  return true;
}
static_assert(final_symmetric());
static_assert(kFinal.size() % 2 == 0);

constexpr int64_t round_shift(int64_t value, int bits) {
  return (value + (int64_t{1} << (bits - 1))) >> bits;
}

template <size_t... J>
int32_t sinc_output(const uint8_t* window, std::index_sequence<J...>) {
  return (kSincTable[J][window[J]] + ...);
}

template <size_t... K>
int64_t half_band_sum(const int32_t* x, std::index_sequence<K...>) {
  constexpr int centre = kHalfBandHistory / 2;
  return int64_t{kHalfBand[centre]} * x[centre] +
         ((int64_t{kHalfBand[2 * K]} * (int64_t{x[2 * K]} + x[kHalfBandHistory - 2 * K])) + ...);
}

template <size_t... K>
int64_t final_sum(const int32_t* x, std::index_sequence<K...>) {
  return ((int64_t{kFinal[K]} * (int64_t{x[K]} + x[kFinalHistory - K])) + ...);
}

// Shifts the newest `history` values of a delay line to its front.
template <typename T, size_t N>
void keep_history(T (&line)[N], int history) {
  std::copy(line + N - history, line + N, line);
}

int32_t high_pass(PDMFilter_State& s, int32_t x) {
  const int64_t acc = (int64_t{x} - s.hp_x1) * (int64_t{1} << kFraction) + int64_t{s.hp_a} * s.hp_w1 + s.hp_residue;
  const int32_t w = static_cast<int32_t>(acc >> kFraction);
  s.hp_residue = acc - int64_t{w} * (int64_t{1} << kFraction);
  s.hp_x1 = x;
  s.hp_w1 = w;
  return w;
}

int32_t low_pass(PDMFilter_State& s, int32_t x) {
  const int64_t acc = int64_t{s.lp_b0} * x + int64_t{s.lp_b1} * s.lp_x1 + int64_t{s.lp_b2} * s.lp_x2 -
                      int64_t{s.lp_a1} * s.lp_y1 - int64_t{s.lp_a2} * s.lp_y2 + s.lp_residue;
  const int32_t y = static_cast<int32_t>(acc >> kFraction);
  s.lp_residue = acc - int64_t{y} * (int64_t{1} << kFraction);
  s.lp_x2 = s.lp_x1;
  s.lp_x1 = x;
  s.lp_y2 = s.lp_y1;
  s.lp_y1 = y;
  return y;
}

// Clamped: a cut-off a hair below Fs / 2 puts a biquad coefficient at 2.0.
int32_t to_fraction(double value) {
  const double scaled = std::round(value * static_cast<double>(int64_t{1} << kFraction));
  return static_cast<int32_t>(std::clamp(scaled, double{INT32_MIN}, double{INT32_MAX}));
}

// A cut-off acts only strictly between 0 and the output's Nyquist frequency.
bool in_band(float hz, uint16_t fs) { return fs > 0 && hz > 0.0f && hz < fs / 2.0f; }

}  // namespace

void PDM_Filter_Init(PDMFilter_InitStruct* Filter) {
  PDMFilter_State& s = Filter->InternalFilter;
  s = PDMFilter_State{};
  s.in_stride = std::max<uint16_t>(Filter->In_MicChannels, 1);
  s.out_stride = std::max<uint16_t>(Filter->Out_MicChannels, 1);
  // Silence is alternating bits: every sinc output over it is exactly 0.
  std::fill(std::begin(s.pdm), std::end(s.pdm), uint8_t{0x55});

  s.hp_on = in_band(Filter->HP_HZ, Filter->Fs);
  s.hp_gain = 1 << kGainBits;
  if (s.hp_on) {
    // Bilinear one-pole high-pass: -3 dB at HP_HZ, unity at Nyquist.
    const double t = std::tan(std::numbers::pi * Filter->HP_HZ / Filter->Fs);
    const double a = (1.0 - t) / (1.0 + t);
    s.hp_a = to_fraction(a);
    s.hp_gain = static_cast<int32_t>(std::lround((1.0 + a) / 2.0 * (1 << kGainBits)));
  }

  s.lp_on = in_band(Filter->LP_HZ, Filter->Fs);
  if (s.lp_on) {
    // Bilinear second-order Butterworth: -3 dB at LP_HZ, unity at DC.
    const double k = std::tan(std::numbers::pi * Filter->LP_HZ / Filter->Fs);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    s.lp_b0 = to_fraction(k * k * norm);
    s.lp_b1 = to_fraction(2.0 * k * k * norm);
    s.lp_b2 = s.lp_b0;
    s.lp_a1 = to_fraction(2.0 * (k * k - 1.0) * norm);
    s.lp_a2 = to_fraction((1.0 - std::numbers::sqrt2 * k + k * k) * norm);
  }
}

namespace {
constexpr uint8_t reversed(unsigned b) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
  return static_cast<uint8_t>(r);
}
template <std::size_t... I>
constexpr std::array<uint8_t, 256> reversal_table(std::index_sequence<I...>) {
  return {reversed(I)...};
}
constexpr std::array<uint8_t, 256> kReversed = reversal_table(std::make_index_sequence<256>{});

void filter_bytes(uint16_t* dataOut, uint16_t MicGain, PDMFilter_InitStruct* Filter);

// One call's bytes into the delay line, eight at a time (a loop of 16
// rather than 128 turns).
template <typename F, size_t... J>
void copy_eight(const uint8_t* data, uint16_t stride, uint8_t* out, F f, std::index_sequence<J...>) {
  ((out[J] = f(data[J * stride])), ...);
}
template <typename F>
void copy_bytes(const uint8_t* data, uint16_t stride, uint8_t* out, F f) {
  for (int k = 0; k < kPdmFilterInputBytes; k += 8)
    copy_eight(data + k * stride, stride, out + k, f, std::make_index_sequence<8>{});
}
}  // namespace

void PDM_Filter_64_LSB(uint8_t* data, uint16_t* dataOut, uint16_t MicGain, PDMFilter_InitStruct* Filter) {
  PDMFilter_State& s = Filter->InternalFilter;
  copy_bytes(data, s.in_stride, &s.pdm[kHistoryBytes], [](uint8_t b) { return b; });
  filter_bytes(dataOut, MicGain, Filter);
}

void PDM_Filter_64_MSB(uint8_t* data, uint16_t* dataOut, uint16_t MicGain, PDMFilter_InitStruct* Filter) {
  PDMFilter_State& s = Filter->InternalFilter;
  copy_bytes(data, s.in_stride, &s.pdm[kHistoryBytes], [](uint8_t b) { return kReversed[b]; });
  filter_bytes(dataOut, MicGain, Filter);
}

namespace {
void filter_bytes(uint16_t* dataOut, uint16_t MicGain, PDMFilter_InitStruct* Filter) {
  PDMFilter_State& s = Filter->InternalFilter;

  // 64 kHz: one output per two bytes over the last ten.
  for (int k = 0; k < 4 * kPdmFilterOutputSamples; ++k)
    s.quarter[kHalfBandHistory + k] = sinc_output(&s.pdm[2 * k], std::make_index_sequence<kSincWindowBytes>{});

  // 32 kHz: every other output of the half-band, rescaled to the line's full scale.
  constexpr int kHalfBandShift = kFraction + kSincFullScaleBits - kLineFullScaleBits;
  for (int m = 0; m < 2 * kPdmFilterOutputSamples; ++m) {
    const int64_t acc = half_band_sum(&s.quarter[2 * m + 1], std::make_index_sequence<kHalfBandPairs>{});
    s.half[kFinalHistory + m] = static_cast<int32_t>(round_shift(acc, kHalfBandShift));
  }

  // 16 kHz: the final FIR, the cut-offs, the volume.
  const int64_t scale = int64_t{MicGain} * s.hp_gain;
  constexpr int kOutputShift = kLineFullScaleBits + kGainBits - kOutputFullScaleBits;
  for (int n = 0; n < kPdmFilterOutputSamples; ++n) {
    int32_t y = static_cast<int32_t>(
        round_shift(final_sum(&s.half[2 * n + 1], std::make_index_sequence<kFinal.size() / 2>{}), kFraction));
    if (s.hp_on) y = high_pass(s, y);
    if (s.lp_on) y = low_pass(s, y);
    const int64_t out = std::clamp<int64_t>(round_shift(y * scale, kOutputShift), INT16_MIN, INT16_MAX);
    dataOut[n * s.out_stride] = static_cast<uint16_t>(static_cast<int16_t>(out));
  }

  keep_history(s.pdm, kHistoryBytes);
  keep_history(s.quarter, kHalfBandHistory);
  keep_history(s.half, kFinalHistory);
}
}  // namespace
