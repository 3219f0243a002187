// A seeded mutation fuzzer of the WAV player: files of every length with
// mangled headers and data, and directory entries that lie about their
// size or point past the volume, put on the card image between plays. No
// input may halt the firmware, hang the player, leave the speaker on or
// change the card. TARLO2_WAV_FUZZ_INPUTS and TARLO2_WAV_FUZZ_SEED set the
// run (1000 inputs in make test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "audio/play_sound_file.h"
#include "board_interface.h"
#include "fat.h"
#include "harness/fat_image.h"
#include "harness/fat_tools.h"
#include "harness/robot.h"
#include "harness/sim_process.h"
#include "harness/sound.h"

using harness::kMillisecond;
using harness::kSecond;

namespace {

unsigned long env_or(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoul(v, nullptr, 10) : fallback;
}

constexpr std::size_t kRoom = 16384;  // bytes the file's clusters hold

TEST(WavFuzz, NoInputHaltsHangsOrWritesTheCard) {
  const unsigned long inputs = env_or("TARLO2_WAV_FUZZ_INPUTS", 1000);
  const unsigned long seed = env_or("TARLO2_WAV_FUZZ_SEED", 1);
  harness::TempDir dir;
  const std::string img = dir.path("card.img");
  ASSERT_EQ(0, harness::make_fat_image(img, "-F 12", 2048).status);
  harness::write_file(dir.path("f"), std::string(kRoom, '\0'));
  ASSERT_EQ(0, harness::mtools("mcopy", img, dir.path("f") + " ::/FUZZ.WAV").status);
  std::string raw = harness::read_file(img);
  std::vector<uint8_t> bytes(raw.begin(), raw.end());
  const harness::FatGeometry g = harness::fat_geometry(bytes);
  const std::size_t entry = harness::find_entry(bytes, g, 0, "FUZZ    WAV");
  ASSERT_NE(0u, entry);
  const uint32_t cluster = harness::entry_cluster(bytes, entry);
  const std::size_t data_at = g.cluster_offset(cluster);

  sim::BoardOptions o;
  o.sd_image = img;
  harness::Robot r(o);
  r.run_for(3 * kSecond);
  harness::DacTap tap;
  std::mt19937 rng(static_cast<uint32_t>(seed));
  const int fd = ::open(img.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned long played = 0;
  // One guest plays each input when the host has put it on the card.
  bool ready = false, done = false;
  r.machine().spawn([&] {
    for (;;) {
      while (!ready) chThdSleepMilliseconds(1);
      ready = false;
      // A fresh mount reads the changed directory.
      (void)unmountSDCard();
      static char path[] = "fuzz.wav";
      playSoundFile(path, SF_SIMPLE_PLAY, 200000);
      waitSoundFileHasFinished();
      done = true;
    }
  });
  for (unsigned long i = 0; i < inputs && !::testing::Test::HasFailure(); ++i) {
    // A valid file first, then mutations.
    std::vector<int16_t> samples(std::uniform_int_distribution<std::size_t>(0, 3000)(rng));
    for (int16_t& s : samples) s = static_cast<int16_t>(rng());
    std::vector<uint8_t> file = harness::wav_bytes(samples, 16000);
    const int flips = std::uniform_int_distribution<int>(0, 20)(rng);
    for (int k = 0; k < flips && !file.empty(); ++k) file[rng() % file.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) file.resize(rng() % (file.size() + 1));  // cut anywhere, even in the header
    std::vector<uint8_t> entry_bytes(bytes.begin() + static_cast<long>(entry), bytes.begin() + static_cast<long>(entry) + 32);
    uint32_t size = static_cast<uint32_t>(file.size());
    uint32_t first = cluster;
    switch (rng() % 8) {
      case 0: size = static_cast<uint32_t>(rng()); break;              // a size past the clusters
      case 1: first = g.clusters + 2 + rng() % 1000; break;           // a cluster past the volume
      case 2: first = static_cast<uint32_t>(rng() % 3); break;        // a free or reserved cluster
      default: break;
    }
    entry_bytes[26] = static_cast<uint8_t>(first), entry_bytes[27] = static_cast<uint8_t>(first >> 8);
    for (int b = 0; b < 4; ++b) entry_bytes[28 + b] = static_cast<uint8_t>(size >> (8 * b));
    ASSERT_EQ(static_cast<ssize_t>(file.size()), ::pwrite(fd, file.data(), file.size(), static_cast<off_t>(data_at)));
    ASSERT_EQ(32, ::pwrite(fd, entry_bytes.data(), 32, static_cast<off_t>(entry)));
    tap.clear();
    done = false;
    ready = true;
    ASSERT_TRUE(r.run_until([&] { return done; }, 30 * kSecond)) << "input " << i << " hung the player";
    ASSERT_FALSE(r.machine().halted()) << "input " << i << ": " << r.machine().halt_reason();
    ASSERT_TRUE(vm::board_interface().pins.level(vm::kPortD, 7)) << "input " << i << " left the speaker on";
    ASSERT_EQ(0u, r.board().sd_card()->blocks_written()) << "input " << i << " wrote to the card";
    if (tap.conversions().size() > 1) ++played;
  }
  ::close(fd);
  std::printf("wav fuzz: %lu inputs, %lu played (seed %lu)\n", inputs, played, seed);
  EXPECT_GT(played, inputs / 4);
}

}  // namespace
