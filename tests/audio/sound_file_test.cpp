// WAV playback from the SD card on the booted robot: a card image made by
// mkfs.fat and filled by mcopy (files made here and by sox), played by the
// sound-file thread and heard at the converter and in the speaker's
// recording, which sox measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "audio/play_sound_file.h"
#include "board_interface.h"
#include "fat.h"
#include "harness/sim_process.h"
#include "harness/fat_tools.h"
#include "harness/robot.h"
#include "harness/sound.h"

using harness::kMillisecond;
using harness::kSecond;

namespace {

std::vector<int16_t> repeat(std::vector<int16_t> pattern, std::size_t n) {
  std::vector<int16_t> out;
  while (out.size() < n) out.push_back(pattern[out.size() % pattern.size()]);
  return out;
}

std::vector<int16_t> ramp(std::size_t n) {
  std::vector<int16_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<int16_t>((i * 97) % 20000 - 10000));
  return out;
}

// The files on the card, by name.
std::map<std::string, std::vector<uint8_t>> files() {
  std::vector<uint8_t> lying = harness::wav_bytes(repeat({10000, -10000}, 300), 16000);
  // A header that lies: a gigabyte of data at 0 Hz, stereo, 8 bits.
  for (std::size_t i : {4u, 5u, 6u, 7u, 40u, 41u, 42u, 43u}) lying[i] = 0x7F;
  for (std::size_t i : {22u, 24u, 25u, 26u, 27u, 34u}) lying[i] = i == 22 ? 2 : i == 34 ? 8 : 0;
  return {
      {"peak.wav", harness::wav_bytes(repeat({10000, -10000, 0, 5000}, 100), 16000)},
      {"blocks.wav", harness::wav_bytes(ramp(768), 16000)},
      {"zeros.wav", harness::wav_bytes(std::vector<int16_t>(600, 0), 16000)},
      {"one.wav", harness::wav_bytes({7000}, 16000)},
      {"odd.wav", harness::wav_bytes(ramp(257), 16000)},
      {"header.wav", harness::wav_bytes({}, 16000)},
      {"lying.wav", lying},
      {"full.wav", harness::wav_bytes(repeat({32767, -32768}, 300), 16000)},
  };
}

std::string make_card(const harness::TempDir& dir) {
  const std::string img = dir.path("card.img");
  EXPECT_EQ(0, harness::make_fat_image(img, "-F 16", 16384).status);
  for (const auto& [name, bytes] : files()) {
    // (Not fat_disk.h's writer: linking the in-memory disk would replace the card.)
    harness::write_file(dir.path(name), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(0, harness::mtools("mcopy", img, harness::shell_quote(dir.path(name)) + " ::/" + name).status);
  }
  // Three seconds of a 1 kHz sine at 16 kHz, half of full scale, by sox.
  const std::string sine = dir.path("sine.wav");
  EXPECT_EQ(0, harness::run_command("sox -n -r 16000 -b 16 -c 1 " + sine + " synth 3 sine 1000 vol 0.5").status);
  EXPECT_EQ(0, harness::mtools("mcopy", img, sine + " ::/sine.wav").status);
  return img;
}

class SoundFile : public ::testing::Test {
 protected:
  static sim::BoardOptions options(const std::string& img, const std::string& wav) {
    sim::BoardOptions o;
    o.sd_image = img;
    o.speaker_file = wav;
    return o;
  }
  void SetUp() override { r.run_for(3 * kSecond); }
  void guest(std::function<void()> body, vm::Time limit = 60 * kSecond) {
    bool done = false;
    r.machine().spawn([&done, body] {
      body();
      done = true;
    });
    ASSERT_TRUE(r.run_until([&] { return done; }, limit)) << "the guest did not return";
    ASSERT_FALSE(r.machine().halted()) << r.machine().halt_reason();
  }
  // Plays a file to its end and gives what the converter put out while
  // the output stage was on, after its first conversion (the level it held).
  std::vector<uint16_t> play(const char* name, uint32_t rate = 16000) {
    harness::DacTap tap;
    static char path[64];
    std::snprintf(path, sizeof path, "%s", name);
    guest([rate] {
      playSoundFile(path, SF_SIMPLE_PLAY, rate);
      waitSoundFileHasFinished();
    });
    std::vector<uint16_t> out;
    for (std::size_t i = 1; i < tap.conversions().size(); ++i) out.push_back(tap.conversions()[i].value);
    return out;
  }
  static bool stage_on() { return !vm::board_interface().pins.level(vm::kPortD, 7); }

  harness::TempDir dir;
  std::string img = make_card(dir);
  std::string wav_path = dir.path("speaker.wav");
  harness::Robot r{options(img, wav_path)};
};

TEST_F(SoundFile, SamplesAreScaledToTheFilesPeakAndTheVolume) {
  // Volume 20 and a peak of 10000: 10000 -> 2457, -10000 -> 1639.
  const std::vector<uint16_t> out = play("peak.wav");
  const std::set<uint16_t> values(out.begin(), out.end());
  EXPECT_EQ((std::set<uint16_t>{2457, 1639, 2048, 2252}), values);
  // The short file played once: its hundred samples but the last, which
  // is still waiting in the converter when the output stops.
  EXPECT_EQ(99u, out.size());
  EXPECT_FALSE(stage_on());
}

TEST_F(SoundFile, VolumeIsClampedAndTakesEffectFromTheNextFile) {
  guest([] { setSoundFileVolume(0); });
  std::vector<uint16_t> out = play("peak.wav");
  // 1 %: the peak is 20 counts from mid-scale.
  EXPECT_EQ(2068, *std::max_element(out.begin(), out.end()));
  guest([] { setSoundFileVolume(150); });
  out = play("full.wav");
  // 100 %: the peak would be 4096, held at the top of the converter.
  EXPECT_EQ(4095, *std::max_element(out.begin(), out.end()));
  EXPECT_EQ(0, *std::min_element(out.begin(), out.end()));
}

TEST_F(SoundFile, FilesOfWholeBlocksOddLengthsAndSilenceEndCleanly) {
  struct Case {
    const char* name;
    std::size_t samples;
  } const kCases[] = {
      // The converter plays even counts: a last block of one sample plays it twice.
      {"blocks.wav", 768}, {"odd.wav", 258}, {"one.wav", 2}, {"zeros.wav", 600}};
  for (const Case& c : kCases) {
    const std::vector<uint16_t> out = play(c.name);
    EXPECT_GE(out.size() + 1, c.samples) << c.name;
    EXPECT_LE(out.size(), c.samples) << c.name;
    EXPECT_FALSE(stage_on()) << c.name;
    if (std::string(c.name) == "zeros.wav") {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint16_t v) { return v == 2048; }));
    }
  }
  // The thread is ready for the next file.
  EXPECT_EQ(99u, play("peak.wav").size());
}

TEST_F(SoundFile, AHeaderIsSkippedUnreadAndAFileWithoutSamplesPlaysNothing) {
  EXPECT_EQ(299u, play("lying.wav").size());
  EXPECT_TRUE(play("header.wav").empty());
  EXPECT_TRUE(play("missing.wav").empty());
  EXPECT_FALSE(stage_on());
}

TEST_F(SoundFile, StopEndsPlaybackAfterTheCurrentBlockAndTheThreadWaitsForTheNext) {
  vm::Time stopped = 0;
  guest([&] {
    static char sine[] = "sine.wav";
    playSoundFile(sine, SF_SIMPLE_PLAY, 16000);
    while (vm::board_interface().pins.level(vm::kPortD, 7)) chThdSleepMilliseconds(1);
    chThdSleepMilliseconds(500);
    stopped = r.now();
    stopCurrentSoundFile();
    waitSoundFileHasFinished();
  });
  EXPECT_FALSE(stage_on());
  // A block is 16 ms at 16 kHz.
  EXPECT_LT(r.now() - stopped, 60 * kMillisecond);
  EXPECT_EQ(99u, play("peak.wav").size());
}

TEST_F(SoundFile, ASimplePlayWhileAFilePlaysIsDroppedButChangesItsRate) {
  harness::DacTap tap;
  guest([] {
    static char sine[] = "sine.wav", peak[] = "peak.wav";
    playSoundFile(sine, SF_SIMPLE_PLAY, 16000);
    while (vm::board_interface().pins.level(vm::kPortD, 7)) chThdSleepMilliseconds(1);
    chThdSleepMilliseconds(200);
    playSoundFile(peak, SF_SIMPLE_PLAY, 32000);
    chThdSleepMilliseconds(200);
    stopCurrentSoundFile();
    waitSoundFileHasFinished();
  });
  const auto& c = tap.conversions();
  ASSERT_GT(c.size(), 1000u);
  // The sine went on (no value of the dropped file's), twice as fast.
  const vm::Time first_period = c[100].at - c[99].at, last_period = c[c.size() - 2].at - c[c.size() - 3].at;
  EXPECT_EQ(84000000u / 16000u, first_period * 84 / 1000);
  EXPECT_EQ(84000000u / 32000u, last_period * 84 / 1000);
}

TEST_F(SoundFile, SoxHearsTheFilesToneAtItsFrequencyAndTheVolumesLevel) {
  guest([] {
    static char sine[] = "sine.wav";
    playSoundFile(sine, SF_SIMPLE_PLAY, 16000);
    waitSoundFileHasFinished();
  });
  r.board().speaker().finish(r.now());
  harness::Wav w;
  ASSERT_TRUE(harness::read_wav(wav_path, &w));
  EXPECT_EQ(16000u, w.rate);
  // The timer's 5250 ticks per sample: 16000 Hz exactly; the file's peak
  // maps to 20 % of half the scale.
  const harness::SoxStat s = harness::sox_stat(wav_path, 0.5, 2);
  ASSERT_TRUE(s.ok);
  std::printf("1 kHz file at volume 20: %.4f Hz by zero crossings; sox: rough %.0f Hz, max %.6f, rms %.6f\n",
              harness::zero_crossing_hz(w, 8000, 40000), s.rough_frequency, s.maximum_amplitude, s.rms_amplitude);
  EXPECT_NEAR(1000, s.rough_frequency, 10);
  EXPECT_NEAR(0.2, s.maximum_amplitude, 0.002);
  EXPECT_NEAR(0.2 / std::sqrt(2.0), s.rms_amplitude, 0.003);
  EXPECT_NEAR(1000, harness::zero_crossing_hz(w, 8000, 40000), 0.05);
}

TEST(SoundFileNoCard, PlaybackFailsAtOnceWithoutTouchingTheOutput) {
  harness::Robot r;
  r.run_for(3 * kSecond);
  bool done = false;
  r.machine().spawn([&] {
    static char peak[] = "peak.wav";
    playSoundFile(peak, SF_WAIT_AND_CHANGE, 16000);
    waitSoundFileHasFinished();
    done = true;
  });
  ASSERT_TRUE(r.run_until([&] { return done; }, kSecond));
  EXPECT_TRUE(vm::board_interface().pins.level(vm::kPortD, 7));
}

}  // namespace
