// The whole firmware hearing the world: a tone in front of the robot comes
// out of all four microphones' PCM with the levels and delays the geometry
// gives, the DC removed; a tone above the filter's band is attenuated;
// silence stays near zero; a buffer completes every 10.24 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio/microphone.h"
#include "audio/play_melody.h"
#include "devices/board_microphones.h"
#include "harness/robot.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

constexpr double kRate = 15625;  // PCM samples per second per microphone
constexpr double kDistance = 300;  // mm in front of the robot's centre

std::string arena_with(const std::string& sound_lines) {
  const std::string path = testing::TempDir() + "mic_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".arena";
  std::ofstream(path) << "arena 1000 800\nstart 300 400 0\n" << sound_lines;
  return path;
}

// The PCM the firmware produced: every completed buffer once, in order.
struct Capture {
  std::array<std::vector<double>, 4> ch;
  std::vector<Time> completed;  // virtual time each new buffer was seen
};

// `skip` counts from the start of acquisition (main starts the
// microphones after the services before them, some seconds after reset).
Capture capture(Robot& robot, Time skip, Time length) {
  EXPECT_TRUE(robot.run_until([] { return I2SD2.state == I2S_ACTIVE; }, 3 * kSecond));
  robot.run_for(skip);
  Capture c;
  int16_t* last = mic_get_buffer_ptr();
  const Time end = robot.now() + length;
  while (robot.now() < end) {
    robot.run_for(kMillisecond);
    int16_t* p = mic_get_buffer_ptr();
    if (p == last) continue;
    last = p;
    c.completed.push_back(robot.now());
    for (int i = 0; i < 640; ++i) c.ch[static_cast<std::size_t>(i % 4)].push_back(p[i]);
  }
  return c;
}

std::complex<double> goertzel(const std::vector<double>& x, double hz) {
  std::complex<double> s = 0;
  for (std::size_t n = 0; n < x.size(); ++n)
    s += x[n] * std::polar(1.0, -2 * std::numbers::pi * hz * static_cast<double>(n) / kRate);
  return s * (2.0 / static_cast<double>(x.size()));
}

double mean(const std::vector<double>& x) {
  double s = 0;
  for (double v : x) s += v;
  return s / static_cast<double>(x.size());
}

double rms(const std::vector<double>& x) {
  const double m = mean(x);
  double s = 0;
  for (double v : x) s += (v - m) * (v - m);
  return std::sqrt(s / static_cast<double>(x.size()));
}

double distance_to(int mic) {
  const auto p = sim::BoardMicrophones::kPositions[static_cast<std::size_t>(mic)];
  return std::hypot(kDistance - p.x, p.y);
}

sim::BoardOptions with_arena(const std::string& lines) {
  sim::BoardOptions o;
  o.world_file = arena_with(lines);
  return o;
}

TEST(Microphones, ToneInFrontIsHeardWithTheGeometrysLevelsAndDelays) {
  Robot robot(with_arena("tone 600 400 1000 70\n"));
  const Capture c = capture(robot, 500 * kMillisecond, 1200 * kMillisecond);
  ASSERT_GE(c.ch[0].size(), 15000u);
  std::array<std::complex<double>, 4> z;
  for (int m = 0; m < 4; ++m) {
    const auto& x = c.ch[static_cast<std::size_t>(m)];
    z[static_cast<std::size_t>(m)] = goertzel(x, 1000);
    const double amp = std::abs(z[static_cast<std::size_t>(m)]);
    // The tone carries most of the power: rms of a sine is amp / sqrt 2.
    EXPECT_NEAR(rms(x), amp / std::numbers::sqrt2, 0.05 * amp) << "mic " << m;
    EXPECT_LT(std::abs(mean(x)), 0.01 * amp) << "mic " << m;
    std::printf("mic %d: amplitude %.1f, phase %.4f rad, mean %.2f\n", m, amp,
                std::arg(z[static_cast<std::size_t>(m)]), mean(x));
  }
  // The expected amplitude: 70 dB SPL at 1 m, 1/r, the microphone's
  // sensitivity (28.28 Pa full scale) and the firmware's volume 4.
  const double pa_1m = 20e-6 * std::pow(10.0, 70.0 / 20) * std::numbers::sqrt2;
  for (int m = 0; m < 4; ++m) {
    const double expected = pa_1m * 1000 / distance_to(m) / sim::Mp45dt02Array::kFullScalePa * 4 * 32768;
    EXPECT_NEAR(std::abs(z[static_cast<std::size_t>(m)]), expected, 0.03 * expected) << "mic " << m;
  }
  // Relative to the back microphone (2): level ratio and lead.
  for (int m : {0, 1, 3}) {
    const double ratio = std::abs(z[static_cast<std::size_t>(m)]) / std::abs(z[2]);
    EXPECT_NEAR(ratio, distance_to(2) / distance_to(m), 0.01) << "mic " << m;
    const double lead = std::arg(z[static_cast<std::size_t>(m)] / z[2]) / (2 * std::numbers::pi * 1000);
    const double expected = (distance_to(2) - distance_to(m)) * 1e-3 / 343.0;
    std::printf("mic %d leads the back one by %.1f us (geometry %.1f us)\n", m, lead * 1e6, expected * 1e6);
    EXPECT_NEAR(lead, expected, 4e-6) << "mic " << m;
  }
}

TEST(Microphones, TheToneRunsOnAcrossBlockAndBufferBoundaries) {
  // What is left after taking the tone out is the microphones' noise, no
  // larger at the 1.024 ms blocks' and the 10.24 ms buffers' edges than
  // between them: no click where the receivers' halves or the buffers meet.
  Robot robot(with_arena("tone 600 400 1000 70\n"));
  const Capture c = capture(robot, 500 * kMillisecond, 1000 * kMillisecond);
  for (int m = 0; m < 4; ++m) {
    const auto& x = c.ch[static_cast<std::size_t>(m)];
    const std::complex<double> z = goertzel(x, 1000);
    const double dc = mean(x);
    double all = 0, edges = 0, buffer_edges = 0;
    int n_edges = 0, n_buffer_edges = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
      const double tone = std::real(z * std::polar(1.0, 2 * std::numbers::pi * 1000 * static_cast<double>(n) / kRate));
      const double r = (x[n] - dc - tone) * (x[n] - dc - tone);
      all += r;
      if (n % 16 == 0 || n % 16 == 15) {
        edges += r;
        ++n_edges;
      }
      if (n % 160 == 0 || n % 160 == 159) {
        buffer_edges += r;
        ++n_buffer_edges;
      }
    }
    const double rms_all = std::sqrt(all / static_cast<double>(x.size()));
    std::printf("mic %d: residue %.1f LSB RMS, %.1f at block edges, %.1f at buffer edges\n", m, rms_all,
                std::sqrt(edges / n_edges), std::sqrt(buffer_edges / n_buffer_edges));
    EXPECT_LT(rms_all, 20) << "mic " << m;
    EXPECT_LT(std::sqrt(edges / n_edges), 1.5 * rms_all) << "mic " << m;
    EXPECT_LT(std::sqrt(buffer_edges / n_buffer_edges), 1.5 * rms_all) << "mic " << m;
  }
}

TEST(Microphones, ToneAboveTheBandIsAttenuated) {
  // 10 kHz folds onto 5625 Hz at 15625 samples/s if it gets through.
  const double db = 90;
  Robot robot(with_arena("tone 600 400 10000 90\n"));
  const Capture c = capture(robot, 300 * kMillisecond, 1200 * kMillisecond);
  const double pa_1m = 20e-6 * std::pow(10.0, db / 20) * std::numbers::sqrt2;
  for (int m = 0; m < 4; ++m) {
    const double unattenuated = pa_1m * 1000 / distance_to(m) / sim::Mp45dt02Array::kFullScalePa * 4 * 32768;
    const double alias = std::abs(goertzel(c.ch[static_cast<std::size_t>(m)], kRate - 10000));
    const double att = 20 * std::log10(unattenuated / alias);
    std::printf("mic %d: 10 kHz attenuated by %.1f dB\n", m, att);
    EXPECT_GT(att, 82) << "mic " << m;
  }
}

TEST(Microphones, SilenceGivesNearZeroVolume) {
  // The tone above gives volumes near 2800; silence leaves the
  // microphones' self-noise and the modulators' quantisation noise, some
  // 10 LSB RMS (-70 dB from the firmware's full scale).
  Robot robot(with_arena(""));
  ASSERT_TRUE(robot.run_until([] { return I2SD2.state == I2S_ACTIVE; }, 3 * kSecond));
  // Past the high-pass filter's settling from power-on (10 Hz: 16 ms a time
  // constant).
  robot.run_for(500 * kMillisecond);
  std::array<uint16_t, 4> loudest{};
  for (int b = 0; b < 50; ++b) {
    robot.run_for(10240 * harness::kMicrosecond);
    for (uint8_t m = 0; m < 4; ++m) loudest[m] = std::max(loudest[m], mic_get_volume(m));
  }
  for (uint8_t m = 0; m < 4; ++m) {
    std::printf("mic %d: loudest volume %u\n", m, loudest[m]);
    EXPECT_LT(loudest[m], 200) << "mic " << int(m);
  }
  const Capture c = capture(robot, 0, 500 * kMillisecond);
  for (int m = 0; m < 4; ++m) {
    EXPECT_LT(rms(c.ch[static_cast<std::size_t>(m)]), 20) << "mic " << m;
    EXPECT_LT(std::abs(mean(c.ch[static_cast<std::size_t>(m)])), 1) << "mic " << m;
  }
}

TEST(Microphones, ABufferCompletesEvery10_24Ms) {
  Robot robot(with_arena("tone 600 400 440 60\n"));
  const Capture c = capture(robot, 100 * kMillisecond, 300 * kMillisecond);
  ASSERT_GE(c.completed.size(), 25u);
  // Seen at whole milliseconds: the mean period over the run.
  const double period = static_cast<double>(c.completed.back() - c.completed.front()) /
                        static_cast<double>(c.completed.size() - 1);
  EXPECT_NEAR(period, 10.24e6, 0.05e6);
  EXPECT_TRUE(mic_buffer_is_ready());
  EXPECT_EQ(mic_buffer_get_size(), 1280);
}

TEST(Microphones, KeepHearingWhileTheSpeakerPlays) {
  // The speaker's converter and the microphones' receivers each have
  // their own DMA streams: a melody neither halts nor stops acquisition.
  Robot robot(with_arena(""));
  ASSERT_TRUE(robot.run_until([] { return I2SD2.state == I2S_ACTIVE; }, 3 * kSecond));
  robot.machine().spawn([] { playMelody(MARIO, ML_SIMPLE_PLAY, nullptr); });
  ASSERT_TRUE(robot.run_until([] { return DACD2.state == DAC_ACTIVE; }, 500 * kMillisecond));
  const Capture c = capture(robot, 100 * kMillisecond, 500 * kMillisecond);
  ASSERT_FALSE(robot.machine().halted()) << robot.machine().halt_reason();
  EXPECT_GE(c.completed.size(), 45u);
}

}  // namespace

