#include "devices/mp45dt02.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {
constexpr std::int32_t kOne = 1 << 24;  // Q24
// A little past the sampling instant: data a microphone drives stays on
// the line until shortly after its clock edge.
constexpr double kHold = 1;  // ns
typedef std::int32_t Lanes __attribute__((vector_size(16)));
static_assert(Mp45dt02Array::kMics == 4);

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Bit m set where lane m is all ones.
inline std::uint8_t lane_bits(Lanes v) {
#if defined(__SSE__)
  typedef float Floats __attribute__((vector_size(16)));
  return static_cast<std::uint8_t>(__builtin_ia32_movmskps(reinterpret_cast<Floats>(v)));
#else
  return static_cast<std::uint8_t>((v[0] & 1) | (v[1] & 2) | (v[2] & 4) | (v[3] & 8));
#endif
}
}  // namespace

Mp45dt02Array::Mp45dt02Array(Render render, std::uint64_t seed)
    : render_(std::move(render)), noise_(seed * 0x9E3779B97F4A7C15ull | 1) {}

void Mp45dt02Array::restart(std::int64_t cycle, const vm::ClockNet& clock) {
  // Microphones just clocked again start from rest.
  started_ = true;
  clock_edge_ = clock.edge;
  clock_period_ = clock.period;
  a_.fill(0);
  b_.fill(0);
  done_ = cycle - 1;
  grid_first_ = floor_div(cycle, kPressureEvery);
  grid_.clear();
}

void Mp45dt02Array::render_grid() {
  // The next kGridBlock points after those held.
  const std::int64_t g0 = grid_first_ + static_cast<std::int64_t>(grid_.size());
  const double dt = clock_period_ * kPressureEvery;
  const double t0 = static_cast<double>(clock_edge_) + static_cast<double>(g0) * dt;
  // Self-noise: the sum of four uniform draws (the four 16-bit parts of
  // one), near Gaussian, with kNoisePa RMS over 20 kHz at the rate it is
  // drawn.
  const double draw_rate = 1e9 / dt;
  const double noise_rms = kNoisePa * std::sqrt(draw_rate / 2 / 20000) * std::sqrt(3.0);
  const std::size_t base = grid_.size();
  grid_.resize(base + kGridBlock);
  scratch_.assign(kGridBlock, 0);
  for (int m = 0; m < kMics; ++m) {
    std::fill(scratch_.begin(), scratch_.end(), 0.0);
    render_(m, t0, dt, kGridBlock, scratch_.data());
    for (int k = 0; k < kGridBlock; ++k) {
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 7;
      noise_ ^= noise_ << 17;
      const std::uint64_t r = noise_;
      const double sum = static_cast<double>((r & 0xFFFF) + (r >> 16 & 0xFFFF) + (r >> 32 & 0xFFFF) + (r >> 48));
      const double n = (sum - 2 * 65535.0) / 65536.0;
      // The modulator saturates beyond full scale; keep it stable.
      const double x = std::clamp((scratch_[static_cast<std::size_t>(k)] + n * noise_rms) / kFullScalePa, -0.9, 0.9);
      grid_[base + static_cast<std::size_t>(k)][static_cast<std::size_t>(m)] =
          static_cast<std::int32_t>(std::floor(x * kOne + 0.5));
    }
  }
}

void Mp45dt02Array::run_to(std::int64_t last) {
  // Boser-Wooley: two half-weighted integrators, a one-bit quantiser,
  //   bit = i2 >= 0, v = bit ? +1 : -1, i2 += (i1 - v) / 2, i1 += (x - v) / 2,
  // run as a = 2 i1, b = 4 i2 (the same signs): a += x - v, b += a - 2 v,
  // all additions, so that each step waits on one compare, one and, one
  // subtraction.
  Lanes a = {a_[0], a_[1], a_[2], a_[3]};
  Lanes b = {b_[0], b_[1], b_[2], b_[3]};
  const Lanes one = {kOne, kOne, kOne, kOne};
  const Lanes two = one + one;
  const Lanes four = two + two;
  while (done_ < last) {
    const std::int64_t c = done_ + 1;
    const std::int64_t g = floor_div(c, kPressureEvery);
    // Points g and g + 1; when the second is missing, drop those before g
    // and render more.
    while (g + 1 >= grid_first_ + static_cast<std::int64_t>(grid_.size())) {
      const std::int64_t drop = std::clamp<std::int64_t>(g - grid_first_, 0, static_cast<std::int64_t>(grid_.size()));
      grid_.erase(grid_.begin(), grid_.begin() + static_cast<std::ptrdiff_t>(drop));
      grid_first_ += drop;
      if (grid_.empty()) grid_first_ = g;
      render_grid();
    }
    const auto& pa = grid_[static_cast<std::size_t>(g - grid_first_)];
    const auto& pb = grid_[static_cast<std::size_t>(g - grid_first_ + 1)];
    const Lanes xa = {pa[0], pa[1], pa[2], pa[3]};
    const Lanes xb = {pb[0], pb[1], pb[2], pb[3]};
    const Lanes dx = (xb - xa) / kPressureEvery;
    const std::int64_t within = c - g * kPressureEvery;
    // x + 1, stepping along the interpolation.
    Lanes x1 = xa + dx * static_cast<std::int32_t>(within) + one;
    const std::int64_t end = std::min(last, (g + 1) * kPressureEvery - 1);
    for (std::int64_t k = c; k <= end; ++k) {
      const Lanes high = b >= 0;  // -1 where the bit is 1
      // b + a - 2 v = (b + a + 2) - 4 [bit]; a + x - v = (a + x + 1) - 2 [bit]
      b = (b + a + two) - (high & four);
      a = (a + x1) - (high & two);
      x1 += dx;
      ring_[static_cast<std::size_t>(k) % kKept] = lane_bits(high);
    }
    cycles_run_ += static_cast<std::uint64_t>(end - c + 1);
    done_ = end;
  }
  for (int m = 0; m < kMics; ++m) {
    a_[static_cast<std::size_t>(m)] = a[m];
    b_[static_cast<std::size_t>(m)] = b[m];
  }
}

void Mp45dt02Array::bits(std::int64_t first, std::int64_t last, const vm::ClockNet& clock, std::uint8_t* out) {
  if (!started_ || clock.edge != clock_edge_ || clock.period != clock_period_ || first > done_ + 1 ||
      first <= done_ - static_cast<std::int64_t>(kKept) || last - first >= static_cast<std::int64_t>(kKept))
    restart(first, clock);
  run_to(last);
  // From the ring, in one or two pieces.
  std::size_t from = static_cast<std::size_t>(first) % kKept;
  std::size_t n = static_cast<std::size_t>(last - first + 1);
  while (n > 0) {
    const std::size_t piece = std::min(n, kKept - from);
    std::memcpy(out, ring_.data() + from, piece);
    out += piece;
    n -= piece;
    from = 0;
  }
}

void Mp45dt02Line::sample(vm::Time first, double period, std::size_t bits, std::uint8_t* out) {
  std::memset(out, 0, (bits + 7) / 8);
  if (!clock_.running || clock_.period <= 0 || bits == 0) return;
  const auto cycle_at = [&](double t, bool& low_half) {
    const double u = (t + kHold - static_cast<double>(clock_.edge)) / clock_.period;
    const auto c = static_cast<std::int64_t>(std::floor(u));
    low_half = u - static_cast<double>(c) >= 0.5;
    return c;
  };
  bool low_half = false, last_low = false;
  const std::int64_t c0 = cycle_at(static_cast<double>(first), low_half);
  const std::int64_t c1 = cycle_at(static_cast<double>(first) + static_cast<double>(bits - 1) * period, last_low);
  cycles_.resize(static_cast<std::size_t>(c1 - c0 + 1));
  mics_.bits(c0, c1, clock_, cycles_.data());
  const bool alternating = std::abs(2 * period - clock_.period) < 1e-6;
  if (alternating) {
    // Two bits a cycle, the high half's first, four cycles a byte; a block
    // that begins in a low half is the same stream one bit on.
    std::array<std::uint8_t, 16> pair{};
    for (unsigned m = 0; m < 16; ++m)
      pair[m] = static_cast<std::uint8_t>(((m >> high_) & 1u) << 1 | ((m >> low_) & 1u));
    const bool skip = low_half;
    const std::size_t need = (bits + (skip ? 1 : 0) + 7) / 8;
    cycles_.resize(std::max(cycles_.size(), 4 * need), 0);
    aligned_.resize(need + 1);
    const std::uint8_t* m = cycles_.data();
    for (std::size_t i = 0; i < need; ++i, m += 4)
      aligned_[i] = static_cast<std::uint8_t>(pair[m[0] & 15] << 6 | pair[m[1] & 15] << 4 | pair[m[2] & 15] << 2 |
                                              pair[m[3] & 15]);
    aligned_[need] = 0;
    const std::size_t bytes = (bits + 7) / 8;
    if (!skip) {
      std::memcpy(out, aligned_.data(), bytes);
    } else {
      for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(aligned_[i] << 1 | aligned_[i + 1] >> 7);
    }
    // Bits past the block in its last byte read as 0.
    if (bits % 8 != 0) out[bytes - 1] = static_cast<std::uint8_t>(out[bytes - 1] & (0xFF00u >> (bits % 8)));
    return;
  }
  for (std::size_t k = 0; k < bits; ++k) {
    const std::int64_t c = cycle_at(static_cast<double>(first) + static_cast<double>(k) * period, low_half);
    const unsigned b = cycles_[static_cast<std::size_t>(c - c0)] >> (low_half ? low_ : high_);
    out[k / 8] = static_cast<std::uint8_t>(out[k / 8] | (b & 1u) << (7 - k % 8));
  }
}

}  // namespace sim
