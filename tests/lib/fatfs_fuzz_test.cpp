// Seeded mutation of small FAT12, FAT16 and FAT32 images filled by mcopy:
// bytes of the boot sectors, FATs and directories are changed, and the
// firmware's uses run on the result: mount, the recursive listing, reading
// every file, free space, label, then writing, appending, extending,
// making a directory, removing and labelling, and listing again. Whatever
// the damage, every call returns a FatFs code, reading writes nothing, no
// sector past the card is asked for, and writes stay inside the volume.
//
// TARLO2_FAT_FUZZ_INPUTS sets the number of inputs (default 5000, a few
// seconds), TARLO2_FAT_FUZZ_SEED the seed (default 1), for longer runs by
// hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ch.h"
#include "cpu.h"
#include "fatfs/ff.h"
#include "harness/fat_disk.h"
#include "harness/fat_image.h"
#include "harness/fat_tools.h"

using harness::fat_disk;
using harness::pattern;
using harness::shell_quote;

namespace {

FATFS g_fs;
using Image = std::vector<uint8_t>;

struct Pristine {
  Image image;
  // Byte ranges worth damaging: boot sectors, the used start of each FAT,
  // the root directory and the first clusters (directories, small files).
  std::vector<std::pair<std::size_t, std::size_t>> hot;
  uint32_t clusters;
};

Pristine make(const std::string& options, unsigned kib) {
  harness::TempDir tmp;
  const std::string image = tmp.path("card.img");
  harness::CommandResult r = harness::make_fat_image(image, options, kib);
  EXPECT_EQ(0, r.status) << r.out;
  const std::string tree = tmp.path("tree");
  harness::run_command("mkdir -p " + shell_quote(tree + "/Music/Old Songs/very old") + " " + shell_quote(tree + "/LOGS"));
  const char* files[] = {"README.TXT", "a long file name.wav", "Music/beep.wav", "Music/Old Songs/song number one.wav",
                         "Music/Old Songs/very old/x", "LOGS/LOG1.CSV", "LOGS/another log file.csv"};
  unsigned size = 10;
  for (const char* f : files) {
    EXPECT_TRUE(harness::write_file(tree + "/" + f, pattern(size, size)));
    size = size * 3 + 500;
  }
  r = harness::run_command("cd " + shell_quote(tree) + " && /usr/bin/mcopy -s -i " + shell_quote(image) + " * ::/ &&" +
                           " /usr/bin/mlabel -i " + shell_quote(image) + " ::FUZZ");
  EXPECT_EQ(0, r.status) << r.out;
  Pristine p;
  EXPECT_TRUE(harness::read_file(image, &p.image));
  const harness::FatGeometry g = harness::fat_geometry(p.image);
  p.clusters = g.clusters;
  p.hot.push_back({0, g.rsvd * 512u});
  for (unsigned n = 0; n < g.nfats; ++n) p.hot.push_back({(g.rsvd + n * g.fatsz) * 512u, 2 * 512});
  p.hot.push_back({g.root_sector() * 512u, g.rootents * 32u + 24 * 512u});
  return p;
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s_ ^= s_ << 13, s_ ^= s_ >> 7, s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint64_t s_;
};

// Changes a few bytes of the hot ranges; returns the sectors touched.
std::vector<std::size_t> mutate(Image& img, const Pristine& p, Rng& rng) {
  std::vector<std::size_t> touched;
  const unsigned n = 1 + rng.below(rng.below(2) ? 3 : 12);
  for (unsigned i = 0; i < n; ++i) {
    const auto& [start, len] = p.hot[rng.below(static_cast<uint32_t>(p.hot.size()))];
    std::size_t at = start + rng.below(static_cast<uint32_t>(len));
    if (at + 4 > img.size()) continue;
    switch (rng.below(5)) {
      case 0:
        img[at] = static_cast<uint8_t>(rng.next());
        break;
      case 1:
        img[at] ^= static_cast<uint8_t>(1u << rng.below(8));
        break;
      case 2: {
        static const uint8_t bytes[] = {0x00, 0xFF, 0xE5, 0x0F, 0x10, 0x2E, 0x41, 0x20, 0x7F, 0x80, 0x05, 0x08};
        img[at] = bytes[rng.below(sizeof bytes)];
        break;
      }
      case 3: {
        // Cluster numbers in and just past the volume, and the markers.
        const uint32_t words[] = {0, 1, 2, 3, 0xFFFF, 0xFFF7, 0x0FFFFFFF, 0xFFFFFFFF, 0x8000, p.clusters, p.clusters + 1,
                                  p.clusters + 2 + rng.below(400), 2 + rng.below(40)};
        at &= ~std::size_t{1};
        harness::put_le(img, at, words[rng.below(sizeof words / sizeof words[0])], rng.below(2) ? 2 : 4);
        break;
      }
      default: {
        // A field of the boot sector scaled or nudged: a volume larger than
        // the card, FATs moved, a root somewhere else.
        static const unsigned fields[][2] = {{11, 2}, {13, 1}, {14, 2}, {16, 1}, {17, 2}, {19, 2}, {22, 2},
                                             {32, 4}, {36, 4}, {44, 4}, {48, 2}, {50, 2}};
        const auto& [off, bytes] = fields[rng.below(sizeof fields / sizeof fields[0])];
        uint32_t v = 0;
        for (unsigned b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(img[off + b]) << (8 * b);
        const uint32_t nudged[] = {v * 2, v / 2, v + 1, v - 1, v + 1 + rng.below(64), v * 3 / 2};
        at = off;
        harness::put_le(img, at, nudged[rng.below(6)], bytes);
        break;
      }
    }
    touched.push_back(at / 512);
    touched.push_back((at + 3) / 512);
  }
  return touched;
}

struct Stats {
  unsigned long inputs = 0;
  unsigned long mounted = 0;
  unsigned long bad_codes = 0;
  unsigned long wrote_while_reading = 0;
  unsigned long outside_volume = 0;
};

vm::Time g_started;

bool valid(FRESULT r) { return r >= FR_OK && r <= FR_INVALID_PARAMETER; }

// Files found by the listing, for reading afterwards.
void collect(const char* dir, int depth, std::vector<std::string>* files, Stats* st) {
  DIR d;
  FRESULT res = f_opendir(&d, dir);
  if (!valid(res)) ++st->bad_codes;
  if (res != FR_OK) return;
  FILINFO fi;
  std::vector<std::string> subdirs;
  for (int n = 0; n < 200; ++n) {
    res = f_readdir(&d, &fi);
    if (!valid(res)) ++st->bad_codes;
    if (res != FR_OK || fi.fname[0] == 0) break;
    const std::string path = std::string(dir) + "/" + fi.fname;
    if (fi.fattrib & AM_DIR) {
      subdirs.push_back(path);
    } else if (files->size() < 24) {
      files->push_back(path);
    }
  }
  f_closedir(&d);
  if (depth < 8) {
    for (const std::string& s : subdirs) collect(s.c_str(), depth + 1, files, st);
  }
}

void one_input(Stats* st) {
  const auto check = [st](FRESULT r) {
    if (!valid(r)) ++st->bad_codes;
    return r;
  };
  if (check(f_mount(&g_fs, "", 1)) != FR_OK) return;
  ++st->mounted;
  const LBA_t vol_start = g_fs.volbase;
  const LBA_t vol_end = g_fs.database + (g_fs.n_fatent - 2) * g_fs.csize;
  char path[256] = "";
  unsigned entries = 0;
  bool deep = false;
  check(harness::scan_tree(path, sizeof path, &entries, &deep));
  std::vector<std::string> files;
  collect("", 0, &files, st);
  std::vector<uint8_t> data;
  for (const std::string& f : files) check(harness::read_whole(f.c_str(), &data));
  DWORD nfree;
  FATFS* fs;
  check(f_getfree("", &nfree, &fs));
  char label[34];
  DWORD vsn;
  check(f_getlabel("", label, &vsn));
  FILINFO fi;
  if (!files.empty()) check(f_stat(files[0].c_str(), &fi));
  if (!fat_disk().written.empty()) ++st->wrote_while_reading;

  check(harness::write_whole("fuzz out.txt", pattern(2000, 1)));
  check(f_mkdir("fuzz dir"));
  check(harness::write_whole("fuzz dir/inner file.bin", pattern(700, 2)));
  if (!files.empty()) {
    FIL f;
    if (check(f_open(&f, files.back().c_str(), FA_WRITE | FA_OPEN_APPEND)) == FR_OK) {
      UINT bw;
      check(f_write(&f, "appended", 8, &bw));
      check(f_lseek(&f, f.fptr + 3000));
      check(f_close(&f));
    }
    check(f_unlink(files[0].c_str()));
  }
  check(f_setlabel("FUZZED"));
  for (LBA_t s : fat_disk().written) {
    if (s < vol_start || s >= vol_end) ++st->outside_volume;
  }
  // What is left lists again from scratch.
  fat_disk().initialised = false;
  if (check(f_mount(&g_fs, "", 1)) == FR_OK) {
    path[0] = 0;
    check(harness::scan_tree(path, sizeof path, &entries, &deep));
  }
}

unsigned long env_number(const char* name, unsigned long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != 0 ? std::strtoul(v, nullptr, 10) : fallback;
}

TEST(FatFuzz, MutatedImagesNeverCrashHangOrTouchWhatTheyMustNot) {
  static std::vector<Pristine> pristine;
  pristine.push_back(make("-F 12", 360));
  pristine.push_back(make("-F 16 -s 1", 2200));
  pristine.push_back(make("-F 32 -s 1", 34000));
  ASSERT_EQ(12u, harness::fat_geometry(pristine[0].image).type);
  ASSERT_EQ(16u, harness::fat_geometry(pristine[1].image).type);
  ASSERT_EQ(32u, harness::fat_geometry(pristine[2].image).type);
  static const unsigned long budget = env_number("TARLO2_FAT_FUZZ_INPUTS", 5000);
  static const unsigned long seed = env_number("TARLO2_FAT_FUZZ_SEED", 1);
  static Stats st;
  harness::run_on_core([] {
    Rng rng(seed);
    std::vector<Image> live;
    for (const Pristine& p : pristine) live.push_back(p.image);
    for (unsigned long i = 0; i < budget; ++i) {
      const std::size_t k = i % pristine.size();
      fat_disk().image.swap(live[k]);
      const std::vector<std::size_t> touched = mutate(fat_disk().image, pristine[k], rng);
      fat_disk().initialised = false;
      fat_disk().written.clear();
      g_started = vm::cpu().now();
      one_input(&st);
      ++st.inputs;
      // Back to the pristine image, sector by sector.
      Image& img = fat_disk().image;
      const Image& orig = pristine[k].image;
      std::set<std::size_t> dirty(touched.begin(), touched.end());
      dirty.insert(fat_disk().written.begin(), fat_disk().written.end());
      for (std::size_t s : dirty) std::memcpy(&img[s * 512], &orig[s * 512], 512);
      fat_disk().image.swap(live[k]);
    }
  }, 3600 * 24, [] {
    // No input takes anywhere near this: one that does has hung.
    return vm::cpu().now() - g_started > 30 * vm::kSecond
               ? "input " + std::to_string(st.inputs) + " has run for 30 s of virtual time"
               : std::string();
  });
  std::printf("FAT fuzz: %lu inputs (seed %lu), %lu mounted\n", st.inputs, seed, st.mounted);
  RecordProperty("inputs", static_cast<int>(st.inputs));
  EXPECT_EQ(budget, st.inputs);
  EXPECT_EQ(0u, st.bad_codes);
  EXPECT_EQ(0u, st.wrote_while_reading);
  EXPECT_EQ(0u, st.outside_volume);
  EXPECT_EQ(0u, fat_disk().out_of_range);
  // Enough of the inputs get past the mount to exercise the rest.
  EXPECT_GT(st.mounted, budget / 3);
}

}  // namespace
