// Tones and melodies on the booted robot, heard on the speaker: the WAV the
// speaker model records (measured by us and by sox), the converter's
// conversions and the output stage's enable pin PD7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "audio/audio_thread.h"
#include "audio/play_melody.h"
#include "board_interface.h"
#include "cpu.h"
#include "dma_model.h"
#include "harness/fat_tools.h"
#include "harness/robot.h"
#include "harness/sound.h"

using harness::kMillisecond;
using harness::kSecond;

namespace {

bool stage_on() { return !vm::board_interface().pins.level(vm::kPortD, 7); }

class Speaker : public ::testing::Test {
 protected:
  static sim::BoardOptions options(const std::string& wav) {
    sim::BoardOptions o;
    o.speaker_file = wav;
    return o;
  }
  // Past the camera's one-second wake-up: the speaker and melody player started.
  void SetUp() override { r.run_for(3 * kSecond); }
  // Runs `body` as a firmware thread and waits for it to return.
  void guest(std::function<void()> body, vm::Time limit = 60 * kSecond) {
    bool done = false;
    r.machine().spawn([&done, body] {
      body();
      done = true;
    });
    ASSERT_TRUE(r.run_until([&] { return done; }, limit));
  }
  harness::Wav finish() {
    r.board().speaker().finish(r.now());
    harness::Wav w;
    EXPECT_TRUE(harness::read_wav(wav_path, &w));
    return w;
  }

  harness::TempDir dir;
  std::string wav_path = dir.path("speaker.wav");
  harness::Robot r{options(wav_path)};
};

TEST_F(Speaker, A440HzToneSoundsAtTheTimersIntervalAndAnEighthOfFullScale) {
  harness::DacTap tap;
  guest([] {
    dac_play(440);
    chThdSleepMilliseconds(1000);
    dac_stop();
  });
  const harness::Wav w = finish();
  // 84 MHz / 530 ticks per sample, 360 samples a period.
  const double expected = 84e6 / (530.0 * 360.0);
  EXPECT_EQ(158491u, w.rate);
  EXPECT_NEAR(expected, harness::zero_crossing_hz(w, w.rate / 10, w.rate * 9 / 10), 0.02);
  // The table: 1792 to 2303 around mid-scale.
  ASSERT_GT(tap.conversions().size(), 100000u);
  auto [lo, hi] = std::minmax_element(tap.conversions().begin() + 10, tap.conversions().end(),
                                      [](const auto& a, const auto& b) { return a.value < b.value; });
  EXPECT_EQ(1792, lo->value);
  EXPECT_EQ(2303, hi->value);
  const harness::SoxStat s = harness::sox_stat(wav_path, 0.1, 0.8);
  ASSERT_TRUE(s.ok);
  std::printf("440 Hz tone: %.4f Hz by zero crossings (expected %.4f); sox: rough %.0f Hz, max %.6f, rms %.6f\n",
              harness::zero_crossing_hz(w, w.rate / 10, w.rate * 9 / 10), expected, s.rough_frequency,
              s.maximum_amplitude, s.rms_amplitude);
  EXPECT_NEAR(440, s.rough_frequency, 8);
  EXPECT_NEAR(255.5 * 16 / 32768, s.maximum_amplitude, 0.002);
  EXPECT_NEAR(255.5 * 16 / 32768 / std::sqrt(2.0), s.rms_amplitude, 0.002);
  EXPECT_FALSE(stage_on());
}

TEST_F(Speaker, ASecondToneChangesOnlyThePitch) {
  bool stage_went_off = false;
  vm::board_interface().pins.watch(vm::kPortD, 7, [&](bool high) { stage_went_off = stage_went_off || high; });
  harness::DacTap tap;
  guest([] {
    dac_play(440);
    chThdSleepMilliseconds(500);
    dac_play(880);
    chThdSleepMilliseconds(500);
    dac_stop();
  });
  const harness::Wav w = finish();
  // The stage stayed on until the stop, and the table went on from where
  // it was: no conversion jumps by more than a step of the faster sine.
  EXPECT_TRUE(stage_went_off);  // by dac_stop only
  const auto& c = tap.conversions();
  int biggest = 0;
  for (std::size_t i = 11; i + 1 < c.size(); ++i) biggest = std::max(biggest, std::abs(c[i + 1].value - c[i].value));
  EXPECT_LE(biggest, 5);
  const double rate = w.rate;
  EXPECT_NEAR(84e6 / (530.0 * 360.0), harness::zero_crossing_hz(w, 0.05 * rate, 0.45 * rate), 0.05);
  EXPECT_NEAR(84e6 / (265.0 * 360.0), harness::zero_crossing_hz(w, 0.55 * rate, 0.95 * rate), 0.1);
}

TEST_F(Speaker, StopLeavesTheOutputStageOffAndTheRecordingSilent) {
  guest([] {
    dac_play(1000);
    chThdSleepMilliseconds(200);
    dac_stop();
    chThdSleepMilliseconds(300);
  });
  EXPECT_TRUE(vm::board_interface().pins.level(vm::kPortD, 7));
  const harness::Wav w = finish();
  const std::size_t stop = static_cast<std::size_t>(0.21 * w.rate);
  ASSERT_GT(w.samples.size(), stop + 1000);
  EXPECT_TRUE(std::all_of(w.samples.begin() + static_cast<long>(stop), w.samples.end(), [](int16_t s) { return s == 0; }));
  // A tone of 0 Hz is silence, not a halt.
  guest([] { dac_play(0); });
  EXPECT_FALSE(r.machine().halted());
  EXPECT_FALSE(stage_on());
}

TEST_F(Speaker, AFailingDmaStreamHaltsWithDacFailure) {
  r.machine().spawn([] { dac_play(440); });
  r.run_for(100 * kMillisecond);
  ASSERT_TRUE(stage_on());
  // The speaker's samples come on DMA1 stream 6.
  vm::cpu().as_model([] { mcu::dma(1).stream(6).inject_transfer_error(); });
  r.run_for(10 * kMillisecond);
  ASSERT_TRUE(r.machine().halted());
  EXPECT_EQ("DAC failure", r.machine().halt_reason());
}

// The instants PD7 went low and high, as (on, off) pairs.
std::vector<std::pair<vm::Time, vm::Time>> notes_heard(std::vector<vm::Time>* edges) {
  std::vector<std::pair<vm::Time, vm::Time>> out;
  for (std::size_t i = 0; i + 1 < edges->size(); i += 2) out.push_back({(*edges)[i], (*edges)[i + 1]});
  return out;
}

class Melodies : public Speaker {
 protected:
  void SetUp() override {
    Speaker::SetUp();
    vm::board_interface().pins.watch(vm::kPortD, 7, [this](bool) { edges.push_back(r.now()); });
  }
  std::vector<vm::Time> edges;
};

const uint16_t kNotes[] = {440, 0, 660};
const float kTempo[] = {4, 4, 8};
melody_t kThree = {kNotes, kTempo, 3};

TEST_F(Melodies, NotesLastTheirTempoAndRestAPauseOfOnePointThreeTimesIt) {
  vm::Time start = 0;
  guest([&] {
    start = r.now();
    playMelody(EXTERNAL_SONG, ML_SIMPLE_PLAY, &kThree);
    waitMelodyHasFinished();
  });
  const auto notes = notes_heard(&edges);
  ASSERT_EQ(2u, notes.size());
  const double ms = 1e6;
  // 250 ms, then 325 ms of pause; the rest 250 + 325 ms; then 125 ms.
  EXPECT_NEAR(250, (notes[0].second - notes[0].first) / ms, 1.5);
  EXPECT_NEAR(250 + 325 + 250 + 325, (notes[1].first - notes[0].first) / ms, 3);
  EXPECT_NEAR(125, (notes[1].second - notes[1].first) / ms, 1.5);
  EXPECT_NEAR(1150 + 125 + 162, (r.now() - start) / ms, 20);
}

TEST_F(Melodies, InvalidChoicesDoNothing) {
  guest([] {
    playMelody(NB_SONGS, ML_SIMPLE_PLAY, nullptr);
    playMelody(EXTERNAL_SONG, ML_SIMPLE_PLAY, nullptr);
    playMelody(static_cast<song_selection_t>(40), ML_FORCE_CHANGE, nullptr);
    waitMelodyHasFinished();
    chThdSleepMilliseconds(1000);
  });
  EXPECT_TRUE(edges.empty());
}

TEST_F(Melodies, OptionsWhileAMelodyPlays) {
  // Simple play is dropped; wait-and-change follows the end; force-change
  // follows the current note.
  struct Case {
    play_melody_option_t option;
    double second_starts_ms;  // after the first melody started
  } const kCases[] = {{ML_SIMPLE_PLAY, -1}, {ML_WAIT_AND_CHANGE, 3 * 575 - 0.0}, {ML_FORCE_CHANGE, 575}};
  static const uint16_t kLong[] = {262, 294, 330};
  static const float kQuarter[] = {4, 4, 4};
  static melody_t first = {kLong, kQuarter, 3};
  static const uint16_t kHigh[] = {1000};
  static const float kEighth[] = {8};
  static melody_t second = {kHigh, kEighth, 1};
  for (const Case& c : kCases) {
    edges.clear();
    harness::DacTap tap;
    vm::Time t0 = 0;
    guest([&] {
      playMelody(EXTERNAL_SONG, ML_SIMPLE_PLAY, &first);
      t0 = r.now();
      chThdSleepMilliseconds(100);
      playMelody(EXTERNAL_SONG, c.option, &second);
      waitMelodyHasFinished();
      chThdSleepMilliseconds(50);
    });
    const auto notes = notes_heard(&edges);
    if (c.second_starts_ms < 0) {
      EXPECT_EQ(3u, notes.size()) << c.option;
      continue;
    }
    ASSERT_FALSE(notes.empty()) << c.option;
    EXPECT_NEAR(c.second_starts_ms, (notes.back().first - t0) / 1e6, 3) << c.option;
    EXPECT_NEAR(125, (notes.back().second - notes.back().first) / 1e6, 1.5) << c.option;
    EXPECT_EQ(c.option == ML_FORCE_CHANGE ? 2u : 4u, notes.size()) << c.option;
  }
}

TEST_F(Melodies, EveryBuiltInMelodyPlaysToItsEndInTune) {
  harness::DacTap tap;
  // Where each melody's conversions and stage edges begin.
  std::vector<std::size_t> conv_from, edge_from;
  guest([&] {
    for (int m = 0; m < NB_SONGS; ++m) {
      conv_from.push_back(tap.conversions().size());
      edge_from.push_back(edges.size());
      playMelody(static_cast<song_selection_t>(m), ML_WAIT_AND_CHANGE, nullptr);
      waitMelodyHasFinished();
    }
    conv_from.push_back(tap.conversions().size());
    edge_from.push_back(edges.size());
  }, 600 * kSecond);
  ASSERT_EQ(static_cast<std::size_t>(NB_SONGS) + 1, conv_from.size());
  EXPECT_FALSE(stage_on());
  const auto& c = tap.conversions();
  for (int m = 0; m < NB_SONGS; ++m) {
    EXPECT_GE(edge_from[m + 1] - edge_from[m], 8u) << m;  // four notes at least
    ASSERT_GT(conv_from[m + 1] - conv_from[m], 1000u) << m;
    // Notes between about 90 and 1050 Hz: a table period of 360 samples
    // at 84 MHz / interval.
    vm::Time shortest = ~vm::Time{0}, longest = 0;
    for (std::size_t i = conv_from[m] + 1; i < conv_from[m + 1]; ++i) {
      const vm::Time d = c[i].at - c[i - 1].at;
      if (d > 100 * harness::kMicrosecond) continue;  // between notes
      shortest = std::min(shortest, d);
      longest = std::max(longest, d);
    }
    const double highest = 1e9 / (static_cast<double>(shortest) * 360), lowest = 1e9 / (static_cast<double>(longest) * 360);
    EXPECT_LE(highest, 1055) << m;  // the highest note, 1047 Hz, plays at 1051
    EXPECT_GE(lowest, 90) << m;
  }
}

}  // namespace
