// Sound in the arena: the sources an arena file places, and the field they
// make: level falling as 1/r, arrival r / c later, sources on the body
// moving with it, WAV files looped, noise at its level, and what is refused.
#include "world/sound_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "world/arena_file.h"

namespace world {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(ArenaSounds, AreReadWithTheirLevelsAndFiles) {
  const ArenaResult r = parse_arena(
      "arena 1000 800\ntone 100 200 1000\ntone 1 2 440 80.5\nnoise 5 6 50\nsound 7 8 file=beep.wav\n"
      "sound 9 9 60 file=/abs/x.wav\n",
      "arenas/room.arena");
  ASSERT_TRUE(r.arena) << r.error;
  const auto& s = r.arena->sounds;
  ASSERT_EQ(5u, s.size());
  EXPECT_EQ(SoundSpec::Kind::kTone, s[0].kind);
  EXPECT_EQ(1000, s[0].hz);
  EXPECT_EQ(SoundSpec::kDefaultDb, s[0].db);
  EXPECT_EQ(100, s[0].at.x);
  EXPECT_EQ(80.5, s[1].db);
  EXPECT_EQ(SoundSpec::Kind::kNoise, s[2].kind);
  EXPECT_EQ(50, s[2].db);
  EXPECT_EQ(SoundSpec::Kind::kWav, s[3].kind);
  EXPECT_EQ("arenas/beep.wav", s[3].file);  // beside the arena file
  EXPECT_EQ("/abs/x.wav", s[4].file);
  EXPECT_EQ(60, s[4].db);
}

TEST(ArenaSounds, MistakesAreRefusedWithTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"arena 9 9\nsound 1 1\n", "t:2: 'sound' needs file=PATH (a WAV file)"},
      {"arena 9 9\ntone 1 1 0\n", "t:2: tone frequency must be positive"},
      {"arena 9 9\ntone 1 1 200000\n", "t:2: tone frequency must be at most 100000 Hz"},
      {"arena 9 9\nnoise 1 1 140\n", "t:2: sound level must lie between -20 and 130 dB SPL"},
      {"arena 9 9\ntone 1 1 100 file=a.wav\n", "t:2: unknown option 'file' for 'tone'"},
      {"arena 9 9\nsound 1 1 file=a.wav file=b.wav\n", "t:2: option 'file' given twice"},
      {"arena 9 9\ntone 1 1\n", "t:2: 'tone' takes X Y HZ [DB], got 2 numbers"},
  };
  for (const auto& c : cases) {
    const ArenaResult r = parse_arena(c.text, "t");
    EXPECT_FALSE(r.arena) << c.text;
    EXPECT_EQ(c.error, r.error);
  }
}

// Peak and phase of a 1 kHz field at a point over one period, sampled.
struct Seen {
  double peak;
  vm::Time first_rise;  // first upward zero crossing after t0
};
Seen look(const SoundField& f, Vec2 at, const Pose& robot, vm::Time t0) {
  Seen s{0, 0};
  double last = f.pressure(at, robot, t0);
  for (vm::Time t = t0 + 1000; t < t0 + 2000000; t += 1000) {
    const double p = f.pressure(at, robot, t);
    s.peak = std::max(s.peak, std::abs(p));
    if (s.first_rise == 0 && last < 0 && p >= 0) s.first_rise = t;
    last = p;
  }
  return s;
}

TEST(SoundField, LevelFallsAsOneOverDistanceAndArrivesLater) {
  SoundField f;
  f.add_source({0, 0}, tone_signal(1000, 94));  // 1 Pa RMS at 1 m
  const Pose robot;
  const Seen near = look(f, {250, 0}, robot, 100000000);
  const Seen far = look(f, {1000, 0}, robot, 100000000);
  EXPECT_NEAR(std::numbers::sqrt2 * spl_to_pa(94), far.peak, 0.01);
  EXPECT_NEAR(4.0, near.peak / far.peak, 0.01);
  // 750 mm more at 343 m/s: 2.187 ms, i.e. 2.187 periods; the crossing
  // moves by its fraction of a period.
  const double delay_us = 750e-3 / kSpeedOfSound * 1e6;
  const double seen_us = std::fmod(static_cast<double>(far.first_rise - near.first_rise) / 1000 + 10000, 1000);
  EXPECT_NEAR(std::fmod(delay_us, 1000), seen_us, 2);
  // Block rendering gives the same values as point by point.
  std::vector<double> block(64, 0);
  f.render({1000, 0}, robot, 1e8, 32000, block.size(), block.data());
  for (std::size_t k = 0; k < block.size(); ++k)
    EXPECT_NEAR(f.pressure({1000, 0}, robot, 100000000 + 32000 * k), block[k], 1e-9) << k;
}

TEST(SoundField, ABodySourceMovesWithTheRobot) {
  SoundField f;
  f.add_body_source({-20, 0}, tone_signal(1000, 80));
  const Pose here{100, 100, 0}, turned{100, 100, kPi / 2};
  // 120 mm in front of the robot facing +x; behind it once turned.
  const double ahead = look(f, {200, 100}, here, 50000000).peak;
  const double now_at_side = look(f, {200, 100}, turned, 50000000).peak;
  EXPECT_NEAR(std::hypot(100.0, 20.0) / 120.0, ahead / now_at_side, 0.01);
  EXPECT_NEAR(0, f.pressure({0, 0}, here, 0), 1e-12) << "nothing before power-on";
}

std::string wav_file(const std::string& name, int channels, int bits, const std::vector<int32_t>& samples,
                     std::uint32_t rate = 8000) {
  const std::string path = testing::TempDir() + name;
  std::vector<unsigned char> d;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  const auto u16 = [&](unsigned v) {
    d.push_back(static_cast<unsigned char>(v));
    d.push_back(static_cast<unsigned char>(v >> 8));
  };
  const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size()) * static_cast<std::uint32_t>(bits / 8);
  for (char c : std::string("RIFF")) d.push_back(static_cast<unsigned char>(c));
  u32(36 + bytes);
  for (char c : std::string("WAVEfmt ")) d.push_back(static_cast<unsigned char>(c));
  u32(16);
  u16(1);
  u16(static_cast<unsigned>(channels));
  u32(rate);
  u32(rate * static_cast<std::uint32_t>(channels * bits / 8));
  u16(static_cast<unsigned>(channels * bits / 8));
  u16(static_cast<unsigned>(bits));
  for (char c : std::string("data")) d.push_back(static_cast<unsigned char>(c));
  u32(bytes);
  for (int32_t s : samples)
    for (int b = 0; b < bits / 8; ++b) d.push_back(static_cast<unsigned char>(s >> (8 * b)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), static_cast<long>(d.size()));
  return path;
}

TEST(SoundSignals, AWavFileIsMixedToOneChannelLoopedAndInterpolated) {
  std::string error;
  // Stereo 16-bit: left full scale, right silent, mixed to half.
  const std::string path = wav_file("four.wav", 2, 16, {32767, 0, -32768, 0, 32767, 0, 0, 0});
  auto s = wav_signal(path, 94, &error);
  ASSERT_TRUE(s) << error;
  const double full = spl_to_pa(94) * std::numbers::sqrt2;  // a full-scale sine of 94 dB SPL (1.0024 Pa RMS)
  EXPECT_NEAR(0.5 * full, s->at(0), 1e-3);
  EXPECT_NEAR(-0.5 * full, s->at(1.0 / 8000), 1e-3);
  EXPECT_NEAR(0, s->at(0.5 / 8000), 1e-3);            // halfway: interpolated
  EXPECT_NEAR(s->at(1.0 / 8000), s->at(5.0 / 8000), 1e-9);  // four frames, looped
  EXPECT_NEAR(0.25 * full, s->at(3.5 / 8000), 1e-3);  // the last frame to the first
  // 8-bit unsigned and 24-bit files too.
  EXPECT_TRUE(wav_signal(wav_file("u8.wav", 1, 8, {255, 0, 128}), 70, &error)) << error;
  auto s24 = wav_signal(wav_file("s24.wav", 1, 24, {0x7FFFFF, -0x800000}), 94, &error);
  ASSERT_TRUE(s24) << error;
  EXPECT_NEAR(full, s24->at(0), 1e-3);
}

TEST(SoundSignals, UnusableFilesAreRefusedWithTheReason) {
  const std::string dir = testing::TempDir();
  std::ofstream(dir + "text.wav") << "not a wav file at all";
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {dir + "none.wav", "cannot open sound file"},
      {dir + "text.wav", "not a WAV file"},
      {wav_file("empty.wav", 1, 16, {}), "WAV file without samples"},
      {wav_file("twelve.wav", 1, 12, {1, 2}), "WAV encoding not supported (PCM 8 to 32 bits or 32-bit float)"},
      {wav_file("slow.wav", 1, 16, {1, 2}, 10), "WAV file with a bad format"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(wav_signal(c.path, 70, &error)) << c.path;
    EXPECT_EQ(c.path + ": " + c.why, error);
  }
}

TEST(SoundSignals, NoiseHasItsLevelAndIsTheSameWhereverHeard) {
  auto n = noise_signal(94, 7);
  double sum = 0, sq = 0;
  const int count = 96000;
  for (int k = 0; k < count; ++k) {
    const double v = n->at(k / 48000.0);
    sum += v;
    sq += v * v;
  }
  EXPECT_NEAR(0, sum / count, 0.01);
  EXPECT_NEAR(spl_to_pa(94), std::sqrt(sq / count), 0.02);
  EXPECT_EQ(n->at(0.123), noise_signal(94, 7)->at(0.123));
  EXPECT_NE(n->at(0.123), noise_signal(94, 8)->at(0.123));
}

}  // namespace
}  // namespace world
