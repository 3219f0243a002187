// The volume lock: threads sharing a volume take turns, operation by
// operation, even when the disk driver gives the processor away in the
// middle of one; a thread that cannot get the volume in time is told so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ch.h"
#include "fatfs/ff.h"
#include "harness/fat_disk.h"
#include "harness/fat_tools.h"

using harness::fat_disk;
using harness::pattern;
using harness::read_whole;
using harness::run_on_core;

namespace {

FATFS g_fs;
THD_WORKING_AREA(g_wa_a, 2048);
THD_WORKING_AREA(g_wa_b, 2048);

TEST(FatLock, AThreadKeptOutForTheTimeoutGetsFrTimeout) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 16 -s 2", 8192, &why)) << why;
  static FRESULT holder = FR_INT_ERR, waiter = FR_INT_ERR;
  static systime_t waited = 0;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, harness::write_whole("a.txt", pattern(10, 1)));
    fat_disk().initialised = false;  // the next use mounts again, reading
    static bool slow = true;
    fat_disk().on_read = [] {
      if (slow) slow = false, chThdSleepMilliseconds(1500);
    };
    thread_t* a = chThdCreateStatic(g_wa_a, sizeof g_wa_a, NORMALPRIO + 1, [](void*) {
      FILINFO fi;
      holder = f_stat("a.txt", &fi);
    }, nullptr);
    const systime_t t0 = chVTGetSystemTimeX();
    FILINFO fi;
    waiter = f_stat("a.txt", &fi);
    waited = chVTGetSystemTimeX() - t0;
    chThdWait(a);
  });
  EXPECT_EQ(FR_OK, holder);
  EXPECT_EQ(FR_TIMEOUT, waiter);
  EXPECT_GE(ST2MS(waited), 1000u);
  EXPECT_LT(ST2MS(waited), 1010u);
}

// Two writers and a reader at one priority, with a driver that sleeps a
// tick at every transfer as the SD card's does while it waits for its DMA:
// without the lock their window, FAT and directory updates would mix.
TEST(FatLock, WritersAndAReaderSharingTheVolumeEachGetTheirFilesWhole) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 12", 1440, &why)) << why;
  static FRESULT results[2] = {FR_INT_ERR, FR_INT_ERR};
  static std::vector<uint8_t> read_back;
  static FRESULT reader = FR_INT_ERR;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, harness::write_whole("shared.bin", pattern(30000, 9)));
    fat_disk().on_read = [] { chThdSleep(1); };
    fat_disk().on_write = [] { chThdSleep(1); };
    const auto writer = [](void* arg) {
      const int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
      const std::string dir = "writer " + std::to_string(id);
      FRESULT res = f_mkdir(dir.c_str());
      FIL f;
      if (res == FR_OK) res = f_open(&f, (dir + "/data of writer " + std::to_string(id) + ".bin").c_str(),
                                     FA_WRITE | FA_CREATE_ALWAYS);
      const std::vector<uint8_t> data = pattern(40000, 100 + id);
      for (std::size_t off = 0; res == FR_OK && off < data.size(); off += 700) {
        UINT bw;
        res = f_write(&f, data.data() + off, static_cast<UINT>(std::min<std::size_t>(700, data.size() - off)), &bw);
      }
      if (res == FR_OK) res = f_close(&f);
      results[id] = res;
    };
    thread_t* a = chThdCreateStatic(g_wa_a, sizeof g_wa_a, NORMALPRIO, writer, reinterpret_cast<void*>(0));
    thread_t* b = chThdCreateStatic(g_wa_b, sizeof g_wa_b, NORMALPRIO, writer, reinterpret_cast<void*>(1));
    for (int i = 0; i < 5; ++i) reader = read_whole("shared.bin", &read_back);
    chThdWait(a);
    chThdWait(b);
    fat_disk().on_read = nullptr;
    fat_disk().on_write = nullptr;
    for (int id = 0; id < 2; ++id) {
      std::vector<uint8_t> got;
      const std::string path = "writer " + std::to_string(id) + "/data of writer " + std::to_string(id) + ".bin";
      EXPECT_EQ(FR_OK, read_whole(path.c_str(), &got));
      EXPECT_EQ(pattern(40000, 100 + id), got) << path;
    }
  });
  EXPECT_EQ(FR_OK, results[0]);
  EXPECT_EQ(FR_OK, results[1]);
  EXPECT_EQ(FR_OK, reader);
  EXPECT_EQ(pattern(30000, 9), read_back);
  harness::TempDir tmp;
  ASSERT_TRUE(harness::write_file(tmp.path("v.img"), fat_disk().image));
  const harness::CommandResult fsck = harness::fsck_fat(tmp.path("v.img"));
  EXPECT_EQ(0, fsck.status) << fsck.out;
}

}  // namespace
