// MP45DT02 MEMS microphones: the sound pressure at each one's port turned
// into a 1-bit PDM stream, one bit per cycle of its clock, by a
// second-order sigma-delta modulator (quantisation noise rising at 40 dB
// per decade), with the chip's sensitivity (-26 dBFS for 94 dB SPL, a
// 1 kHz sine of 1 Pa RMS) and self-noise (61 dB SNR: 33 dB SPL equivalent
// input noise over 20 kHz).
//
// The board's microphones share one clock, so they are run together
// (Mp45dt02Array): the four modulators step side by side, in blocks of
// cycles, as the data lines are read; the pressure is rendered every 32
// cycles (31.25 kHz at the 1 MHz clock) and interpolated between.
//
// Two microphones share a data line (Mp45dt02Line): the one with L/R high
// drives it while the clock is high, the other while it is low, so a
// receiver sampling at twice the microphones' clock reads their bits in
// turn. Unclocked, the microphones are powered down and nobody drives the
// line (it reads 0).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board_interface.h"

namespace sim {

class Mp45dt02Array {
 public:
  static constexpr int kMics = 4;
  // A full-scale PDM stream (all ones) is this peak pressure.
  static constexpr double kFullScalePa = 28.28;  // 94 dB SPL (1.0024 Pa RMS) at -26 dBFS
  static constexpr double kNoisePa = 0.9e-3;     // RMS over 20 kHz
  static constexpr int kPressureEvery = 32;      // cycles

  // `render(mic, t0, dt, n, out)` adds the pressure (Pa) at microphone
  // `mic` at the times t0 + k * dt (ns) to out[k], k < n.
  using Render = std::function<void(int mic, double t0, double dt, std::size_t n, double* out)>;
  Mp45dt02Array(Render render, std::uint64_t seed);

  // The microphones' bits of clock cycle `cycle` (counted from
  // `clock.edge`), bit m for microphone m, for the cycles first..last, read
  // in increasing order (a line may go back a little: the other line's
  // block of the same cycles came first).
  void bits(std::int64_t first, std::int64_t last, const vm::ClockNet& clock, std::uint8_t* out);

  // Cycles run so far, for tests.
  std::uint64_t cycles_run() const { return cycles_run_; }

 private:
  static constexpr std::size_t kKept = 1 << 13;  // cycles of bits kept for the other line
  static constexpr int kGridBlock = 64;          // pressure points rendered at a time

  void restart(std::int64_t cycle, const vm::ClockNet& clock);
  void run_to(std::int64_t last);
  void render_grid();

  Render render_;
  std::uint64_t noise_;
  vm::Time clock_edge_ = 0;
  double clock_period_ = 0;
  bool started_ = false;
  // Modulator state, Q24, one lane per microphone: twice the first
  // integrator, four times the second.
  std::array<std::int32_t, kMics> a_{}, b_{};
  std::int64_t done_ = 0;  // the last cycle run
  // Pressure points (share of full scale, Q24): grid_[k] at cycle
  // (grid_first_ + k) * kPressureEvery.
  std::int64_t grid_first_ = 0;
  std::vector<std::array<std::int32_t, kMics>> grid_;
  std::vector<double> scratch_;
  std::array<std::uint8_t, kKept> ring_{};  // bits of cycle c at ring_[c % kKept]
  std::uint64_t cycles_run_ = 0;
};

class Mp45dt02Line final : public vm::BitLine {
 public:
  Mp45dt02Line(Mp45dt02Array& mics, int lr_high, int lr_low, const vm::ClockNet& clock)
      : mics_(mics), high_(lr_high), low_(lr_low), clock_(clock) {}
  void sample(vm::Time first, double period, std::size_t bits, std::uint8_t* out) override;

 private:
  Mp45dt02Array& mics_;
  int high_, low_;
  const vm::ClockNet& clock_;
  std::vector<std::uint8_t> cycles_, aligned_;
};

}  // namespace sim
