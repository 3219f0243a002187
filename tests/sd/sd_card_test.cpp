// The SD card on the booted robot: the SD-card driver over the SDIO model
// and the card model backed by an image file, and the FAT volume the
// firmware mounts on it, with Debian's FAT tools as peers: images made by
// mkfs.fat and filled by mcopy read back byte for byte; what the firmware
// writes mdir and mtype read and fsck.fat accepts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>

#include "fat.h"
#include "harness/fat_tools.h"
#include "harness/robot.h"
#include "harness/sim_process.h"
#include "memstreams.h"
#include "sdio.h"

using harness::kMillisecond;
using harness::kSecond;

namespace {

// Fills n bytes from a 32-bit linear congruential generator started from seed, so a pair of
// arguments gives the same content on each call and two seeds keep files distinguishable. The
// arithmetic is unsigned and wraps modulo 2^32 by design.
std::string bytes_of(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat quickly; bit 0 merely
    // alternates.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// dir must stay declared before img, whose initializer calls dir.path. Tests create the fixture
// before the Card, so the robot is destroyed first and the image path outlives it.
struct CardFixture {
  harness::TempDir dir;
  std::string img = dir.path("card.img");
};

class Card {
 public:
  // Boot uses up three simulated seconds before a guest body can start, which matters to tests
  // that schedule card events by time.
  explicit Card(sim::BoardOptions o) : r(o) { r.run_for(3 * kSecond); }
  // Runs body on a thread of the simulated machine and advances the simulation until body returns
  // or limit passes. An ASSERT that fails inside body leaves only body, so done is still set and
  // the calling test carries on with the failure recorded.
  void guest(std::function<void()> body, vm::Time limit = 120 * kSecond) {
    bool done = false;
    r.machine().spawn([&done, body] {
      body();
      done = true;
    });
    ASSERT_TRUE(r.run_until([&] { return done; }, limit)) << "the guest did not return";
    // Reached only once body has finished, so this catches a machine that halted although the body
    // ran to its end.
    ASSERT_FALSE(r.machine().halted()) << r.machine().halt_reason();
  }
  harness::Robot r;
};

sim::BoardOptions card(const std::string& img, bool ro = false) {
  sim::BoardOptions o;
  o.sd_image = img;
  o.sd_read_only = ro;
  return o;
}

// The firmware's listing of the whole card.
std::string tree() {
  // Static, so the 16 KiB take no room on the guest thread's stack. The next call overwrites them,
  // which is why the result is returned as a std::string copy.
  static uint8_t out[16384];
  MemoryStream ms;
  msObjectInit(&ms, out, sizeof out, 0);
  static char path[SCAN_FILES_PATH_SIZE] = "";
  // The static initializer runs only once, so the path is emptied again here for each call.
  path[0] = 0;
  const FRESULT res = scan_files(reinterpret_cast<BaseSequentialStream*>(&ms), path);
  // ms.eos is the number of bytes written, which gives the length without a terminator. A failure
  // becomes text such as "error 13", so the caller's searches miss and print the code.
  return res == FR_OK ? std::string(reinterpret_cast<char*>(out), ms.eos) : "error " + std::to_string(res);
}

// Replaces *out with the file's content and returns the first FatFs error. When the open fails,
// *out keeps its old content; when a read fails, it holds what was read up to then.
FRESULT read_back(const char* path, std::string* out) {
  FIL f;
  FRESULT res = f_open(&f, path, FA_READ);
  if (res != FR_OK) return res;
  out->clear();
  static uint8_t buf[1000];  // not a multiple of a sector
  UINT got = 0;
  // A short read marks the end of the file. 4096 bytes take four full passes and one of 96; 70000
  // bytes take 70 full passes and a last one of zero bytes.
  do {
    res = f_read(&f, buf, sizeof buf, &got);
    out->append(reinterpret_cast<char*>(buf), got);
  } while (res == FR_OK && got == sizeof buf);
  f_close(&f);
  return res;
}

// The parameter is the FAT width handed to mkfs.fat, so each test of this suite runs once per
// width.
class Peers : public ::testing::TestWithParam<int> {};

TEST_P(Peers, WhatMtoolsWroteListsAndReadsBackByteForByte) {
  CardFixture fx;
  const int fat = GetParam();
  // FatFs tells the FAT type by the cluster count, and FAT32 needs at least 65525 clusters, so the
  // image grows with the width: 65536 KiB is 131072 sectors of 512 bytes.
  const unsigned kib = fat == 12 ? 2048 : fat == 16 ? 16384 : 65536;
  ASSERT_EQ(0, harness::make_fat_image(fx.img, "-F " + std::to_string(fat), kib).status);
  // The sizes probe the sector edges: 100 is less than one sector, 513 one byte more than one,
  // 4096 exactly eight, and 70000 spans many.
  const std::map<std::string, std::string> files = {
      {"README.TXT", bytes_of(100, 1)},
      {"a long file name with spaces.bin", bytes_of(70000, 2)},
      {"Music/Some Song.wav", bytes_of(513, 3)},
      {"Music/deeper/x.dat", bytes_of(4096, 4)},
  };
  // The directories must exist before the copies, and the parent comes before its child.
  ASSERT_EQ(0, harness::mtools("mmd", fx.img, "::/Music ::/Music/deeper").status);
  for (const auto& [name, content] : files) {
    // Naming the local file by its size, such as f70000, keeps the spaces and slashes of the
    // card's name out of the host path, so only the target needs quoting.
    const std::string local = fx.dir.path("f" + std::to_string(content.size()));
    harness::write_file(local, content);
    ASSERT_EQ(0, harness::mtools("mcopy", fx.img, local + " " + harness::shell_quote("::/" + name)).status);
  }
  Card c(card(fx.img));
  std::string listing;
  std::map<std::string, std::string> got;
  c.guest([&] {
    ASSERT_TRUE(mountSDCard());
    listing = tree();
    // got[name] creates the entry even if the read fails, so the comparison below then meets an
    // empty string.
    for (const auto& [name, content] : files) EXPECT_EQ(FR_OK, read_back(name.c_str(), &got[name])) << name;
  });
  for (const auto& [name, content] : files) {
    // Searches only for the directory part: "Music/deeper/x.dat" gives "/Music/deeper", and a name
    // in the root gives just "/". Full lines are checked after the loop.
    EXPECT_NE(std::string::npos, listing.find("      /" + name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/')))) << listing;
    // EXPECT_TRUE on the comparison keeps up to 70000 binary bytes out of a failure message.
    EXPECT_TRUE(got[name] == content) << name;
  }
  EXPECT_NE(std::string::npos, listing.find("<DIR> /Music/\r\n")) << listing;
  EXPECT_NE(std::string::npos, listing.find("<DIR> /Music/deeper/\r\n")) << listing;
  EXPECT_NE(std::string::npos, listing.find("      /Music/deeper/x.dat\r\n")) << listing;
  EXPECT_NE(std::string::npos, listing.find("      /a long file name with spaces.bin\r\n")) << listing;
}

TEST_P(Peers, WhatTheFirmwareWritesTheToolsReadAndFsckAccepts) {
  CardFixture fx;
  const int fat = GetParam();
  const unsigned kib = fat == 12 ? 2048 : fat == 16 ? 16384 : 65536;
  ASSERT_EQ(0, harness::make_fat_image(fx.img, "-F " + std::to_string(fat), kib).status);
  const std::string big = bytes_of(20000, 9);
  {
    // The robot lives only in this block, so it is gone before the host tools open the image.
    Card c(card(fx.img));
    c.guest([&] {
      ASSERT_TRUE(mountSDCard());
      EXPECT_EQ(FR_OK, f_mkdir("Recordings"));
      FIL f;
      ASSERT_EQ(FR_OK, f_open(&f, "Recordings/first take.bin", FA_WRITE | FA_CREATE_ALWAYS));
      UINT bw = 0;
      EXPECT_EQ(FR_OK, f_write(&f, big.data(), static_cast<UINT>(big.size()), &bw));
      EXPECT_EQ(big.size(), bw);
      // Closing writes out the cached data and the directory entry; before that the image need not
      // show the file's final size.
      EXPECT_EQ(FR_OK, f_close(&f));
      ASSERT_EQ(FR_OK, f_open(&f, "hello.txt", FA_READ | FA_WRITE | FA_CREATE_ALWAYS));
      EXPECT_EQ(11, f_puts("Hello World", &f));
      EXPECT_EQ(FR_OK, f_close(&f));
      EXPECT_TRUE(unmountSDCard());
    });
  }
  const harness::CommandResult dir = harness::mtools("mdir", fx.img, "-b ::/Recordings");
  EXPECT_NE(std::string::npos, dir.out.find("first take.bin")) << dir.out;
  EXPECT_EQ("Hello World", harness::mtools("mtype", fx.img, "::/hello.txt").out);
  harness::CommandResult back = harness::mtools("mtype", fx.img, harness::shell_quote("::/Recordings/first take.bin"));
  EXPECT_TRUE(back.out == big);
  const harness::CommandResult fsck = harness::fsck_fat(fx.img);
  EXPECT_EQ(0, fsck.status) << fsck.out;
}

INSTANTIATE_TEST_SUITE_P(Fat, Peers, ::testing::Values(12, 16, 32));

TEST(SdCard, TheDriverIdentifiesTheCardFromItsImage) {
  // 2 GiB and less: a standard-capacity card; above: a high-capacity one.
  struct Case {
    unsigned long long bytes;
    uint32_t mode;
  } const kCases[] = {{16ull << 20, SDC_MODE_CARDTYPE_SDV20}, {(4ull << 30) + (3ull << 20), SDC_MODE_CARDTYPE_SDV20 | SDC_MODE_HIGH_CAPACITY}};
  for (const Case& k : kCases) {
    if (::testing::Test::HasFailure()) break;
    CardFixture fx;
    harness::write_file(fx.img, "");
    // Growing an empty file with truncate writes no data, so the image of more than 4 GiB is quick
    // to make.
    ASSERT_EQ(0, truncate(fx.img.c_str(), static_cast<off_t>(k.bytes)));
    // Each case boots in a child process, so changes to globals such as SDCD1 end with it and the
    // next case starts from the parent's state.
    pid_t pid = fork();
    if (pid == 0) {
      Card c(card(fx.img));
      bool ok = false;
      c.guest([&] { ok = sdio_connect() == 0; });
      // A high-capacity card states its size in units of 512 KiB, so the count is rounded down to
      // whole units: 4 GiB + 3 MiB is 8198 units, or 8394752 blocks. The 16 MiB card has 32768.
      const uint32_t expect_blocks = k.bytes > (2ull << 30) ? static_cast<uint32_t>(k.bytes / (512 * 1024) * 1024) : static_cast<uint32_t>(k.bytes / 512);
      // _exit skips destructors and exit handlers, so the child does not tear down the fixture it
      // shares with the parent. The status is the only result the parent sees.
      _exit(ok && SDCD1.cardmode == k.mode && SDCD1.capacity == expect_blocks ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << k.bytes;
  }
}

TEST(SdCard, AWriteProtectedCardRefusesWritesAndStaysUnchanged) {
  CardFixture fx;
  ASSERT_EQ(0, harness::make_fat_image(fx.img, "-F 16", 16384).status);
  const std::string before = harness::read_file(fx.img);
  Card c(card(fx.img, true));
  c.guest([] {
    ASSERT_TRUE(mountSDCard());
    FIL f;
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&f, "new.txt", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_mkdir("dir"));
  });
  EXPECT_TRUE(harness::read_file(fx.img) == before);
}

TEST(SdCard, NoCardMeansNoMount) {
  Card c(sim::BoardOptions{});
  c.guest([] {
    EXPECT_EQ(0, sdio_is_present());
    EXPECT_EQ(1, sdio_connect());
    EXPECT_FALSE(mountSDCard());
  });
  EXPECT_TRUE(vm::board_interface().pins.level(vm::kPortE, 7));
}

TEST(SdCard, ACardTakenOutAndPutBackIsMountedAgain) {
  CardFixture fx;
  ASSERT_EQ(0, harness::make_fat_image(fx.img, "-F 16", 16384).status);
  harness::write_file(fx.dir.path("a"), "abc");
  ASSERT_EQ(0, harness::mtools("mcopy", fx.img, fx.dir.path("a") + " ::/a.txt").status);
  sim::BoardOptions o = card(fx.img);
  // The guest starts at about 3 s, so the first read has two seconds. Sleeping 2.5 s passes the
  // ejection at 5 s, and 2 s more passes the insertion at 7 s.
  o.sd_eject_at = 5 * kSecond;
  o.sd_insert_at = 7 * kSecond;
  Card c(o);
  std::string s;
  c.guest([&] {
    ASSERT_TRUE(mountSDCard());
    EXPECT_EQ(FR_OK, read_back("a.txt", &s));
    chThdSleepMilliseconds(2500);  // out of the slot now
    EXPECT_EQ(0, sdio_is_present());
    EXPECT_EQ(FR_NOT_READY, read_back("a.txt", &s));
    chThdSleepMilliseconds(2000);  // back in
    // The failed open left the first "abc" in s; without clearing it the final check could pass on
    // old data.
    s.clear();
    // mountSDCard is not called again, so opening the file must itself bring the volume back.
    EXPECT_EQ(FR_OK, read_back("a.txt", &s));
  });
  EXPECT_EQ("abc", s);
}

TEST(SdCard, DamagedImagesGiveResultCodesNotCrashes) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    FRESULT expect;
  } const kCases[] = {
      // The card holds a quarter of what its volume claims.
      {"truncated", [](const std::string& img) { ASSERT_EQ(0, truncate(img.c_str(), 4 << 20)); }, FR_DISK_ERR},
      {"no boot sector",
       [](const std::string& img) {
         std::string b = harness::read_file(img);
         // Overwrites the whole first sector, including the signature in its last two bytes that
         // FatFs looks for.
         std::fill(b.begin(), b.begin() + 512, '\xAA');
         harness::write_file(img, b);
       },
       FR_NO_FILESYSTEM},
  };
  for (const Case& k : kCases) {
    CardFixture fx;
    ASSERT_EQ(0, harness::make_fat_image(fx.img, "-F 16", 16384).status);
    harness::write_file(fx.dir.path("a"), bytes_of(9000, 5));
    ASSERT_EQ(0, harness::mtools("mcopy", fx.img, fx.dir.path("a") + " ::/a.bin").status);
    // At the end of the volume, where a truncated card has nothing.
    ASSERT_EQ(0, harness::mtools("mcopy", fx.img, fx.dir.path("a") + " ::/b.bin").status);
    k.damage(fx.img);
    const pid_t pid = fork();
    if (pid == 0) {
      Card c(card(fx.img));
      FRESULT got = FR_OK;
      std::string s;
      c.guest([&] {
        (void)mountSDCard();
        FRESULT a = read_back("a.bin", &s);
        FRESULT b = FR_OK;
        FIL f;
        b = f_open(&f, "zzz.bin", FA_WRITE | FA_CREATE_ALWAYS);
        if (b == FR_OK) {
          // Fill the card past its end.
          static uint8_t chunk[4096];
          UINT bw = 0;
          // 4000 chunks are about 15.6 MiB, far more than the 4 MiB left by truncation. FatFs
          // reports a full volume as FR_OK with a short count, hence the separate test of bw.
          for (int i = 0; i < 4000 && b == FR_OK; ++i) {
            b = f_write(&f, chunk, sizeof chunk, &bw);
            if (bw < sizeof chunk) break;
          }
          f_close(&f);
        }
        // The read's error takes precedence; the write's code counts only if the read succeeded.
        got = a != FR_OK ? a : b;
      });
      // The offset of 10 keeps an unexpected FR_OK, which is 0, from looking like a pass, and lets
      // the parent's message show the code: status 11 means FR_DISK_ERR.
      _exit(got == k.expect ? 0 : 10 + static_cast<int>(got));
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << k.name << " exit " << WEXITSTATUS(st);
  }
}

TEST(SdCard, ErrorTextsAreIndexedByResultCode) {
  Card c(sim::BoardOptions{});
  std::string out;
  c.guest([&] {
    static uint8_t buf[256];
    MemoryStream ms;
    msObjectInit(&ms, buf, sizeof buf, 0);
    fverbose_error(reinterpret_cast<BaseSequentialStream*>(&ms), FR_NO_FILE);
    fverbose_error(reinterpret_cast<BaseSequentialStream*>(&ms), FR_INVALID_PARAMETER);
    // 25 lies beyond FatFs's last result code, FR_INVALID_PARAMETER (19), so it must give the
    // fallback text.
    fverbose_error(reinterpret_cast<BaseSequentialStream*>(&ms), static_cast<FRESULT>(25));
    out.assign(reinterpret_cast<char*>(buf), ms.eos);
  });
  EXPECT_EQ("\tCould not find the file.\r\n\tGiven parameter is invalid.\r\n\tUnknown.\r\n", out);
}

}  // namespace
