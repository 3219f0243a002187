// The FAT layer's operations as the firmware uses them, on volumes that
// mkfs.fat made: delayed and immediate mounting, every open mode, reading
// and writing across sector and cluster boundaries, seeking (also past the
// end), directories, labels, free space, the card going away, write
// protection, a full volume and disk errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fatfs/ff.h"
#include "harness/fat_disk.h"

using harness::fat_disk;
using harness::pattern;
using harness::read_whole;
using harness::run_on_core;
using harness::write_whole;

namespace {

// Drives the FatFs calls inside run_on_core against a disk image in memory, which the tests can
// swap, edit or inspect between calls. A test formats the image first, outside the core, then
// registers g_fs with f_mount and works by path or through FIL and DIR objects. g_fs is the work
// area the tests share; it sits at namespace scope because FatFs keeps its address after f_mount
// and because lambdas without captures can reach it there. Clearing fat_disk().initialised makes
// the next call by path mount the image again, which is needed after the image was changed behind
// the library's back.
FATFS g_fs;

// Makes a new image of kib KiB with the given mkfs.fat options. It returns void because the fatal
// ASSERT_ macros of GoogleTest need that; such a failure leaves this function and not the calling
// test.
void format(const std::string& options, unsigned kib) {
  std::string why;
  ASSERT_TRUE(harness::format_disk(options, kib, &why)) << why;
}

TEST(FatMount, DelayedMountingSucceedsWithoutACardAndTheFirstUseTellsWhy) {
  format("-F 16 -s 2", 8192);
  fat_disk().remove_card();
  run_on_core([] {
    // Option 0 just registers the work area and does not touch the disk, hence FR_OK with no card
    // in.
    EXPECT_EQ(FR_OK, f_mount(&g_fs, "", 0));
    FILINFO fi;
    EXPECT_EQ(FR_NOT_READY, f_stat("x", &fi));
    fat_disk().insert_card();
    DIR d;
    // No second f_mount is needed: the work area is still registered, so the first call that finds
    // a card mounts the volume and fills in fs_type.
    EXPECT_EQ(FR_OK, f_opendir(&d, "/"));
    EXPECT_EQ(FS_FAT16, g_fs.fs_type);
  });
}

// The rows run in order on one image. The row that wipes the boot sector must stay last, since no
// later row could mount the volume.
TEST(FatMount, ImmediateMountingGivesTheMountsResult) {
  format("-F 12", 1440);
  run_on_core([] {
    struct Case {
      const char* what;
      const char* path;
      bool card;
      bool wipe;
      FRESULT expected;
    };
    const Case cases[] = {
        {"no card", "", false, false, FR_NOT_READY},
        {"drive 1", "1:", true, false, FR_INVALID_DRIVE},
        {"a named drive", "sd:", true, false, FR_INVALID_DRIVE},
        {"drive 0", "0:", true, false, FR_OK},
        {"default drive", "", true, false, FR_OK},
        {"no FAT volume", "", true, true, FR_NO_FILESYSTEM},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fat_disk().present = c.card;
      // Without this the volume left mounted by an earlier row could answer in place of the card's
      // present state.
      fat_disk().initialised = false;
      // The first 512 bytes are the boot sector; with its signature and parameters zeroed there is
      // no FAT volume to find.
      if (c.wipe) std::fill(fat_disk().image.begin(), fat_disk().image.begin() + 512, 0);
      EXPECT_EQ(c.expected, f_mount(&g_fs, c.path, 1));
    }
  });
}

TEST(FatMount, NothingRegisteredIsNotEnabledAndUnmountingInvalidatesOpenObjects) {
  format("-F 12", 1440);
  run_on_core([] {
    FILINFO fi;
    // This has to come before the first f_mount, as it needs a library with no work area
    // registered.
    EXPECT_EQ(FR_NOT_ENABLED, f_stat("a.txt", &fi));
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("a.txt", pattern(100, 1)));
    FIL f;
    DIR d;
    ASSERT_EQ(FR_OK, f_open(&f, "a.txt", FA_READ));
    ASSERT_EQ(FR_OK, f_opendir(&d, ""));
    // A null work area unregisters the drive. From here calls through open objects give
    // FR_INVALID_OBJECT, while calls by path give FR_NOT_ENABLED.
    EXPECT_EQ(FR_OK, f_mount(nullptr, "", 0));
    UINT br;
    uint8_t b[10];
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, b, sizeof b, &br));
    EXPECT_EQ(FR_INVALID_OBJECT, f_readdir(&d, &fi));
    EXPECT_EQ(FR_NOT_ENABLED, f_open(&f, "a.txt", FA_READ));
    // Registered again, the old objects still belong to the earlier mount.
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    EXPECT_EQ(FR_INVALID_OBJECT, f_close(&f));
    EXPECT_EQ(FR_OK, f_stat("a.txt", &fi));
  });
}

TEST(FatMount, ACardTakenOutAndPutBackIsMountedAgainAndOldFilesAreRefused) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("a.txt", pattern(3000, 2)));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "a.txt", FA_READ));
    fat_disk().remove_card();
    uint8_t b[10];
    UINT br;
    // With the card gone the open file is refused as an object, whereas the f_stat below goes by
    // path, tries to mount and so reports the missing card.
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, b, sizeof b, &br));
    FILINFO fi;
    EXPECT_EQ(FR_NOT_READY, f_stat("a.txt", &fi));
    fat_disk().insert_card();
    EXPECT_EQ(FR_OK, f_stat("a.txt", &fi));
    EXPECT_EQ(3000u, fi.fsize);
    // The f_stat above has mounted the card again, but f was opened under the earlier mount and
    // stays refused. A caller has to open the file anew.
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&f, b, sizeof b, &br));
    // One initialisation for the first mount and one after the card came back; the refused calls
    // in between add none.
    EXPECT_EQ(2u, fat_disk().initialisations);
  });
}

TEST(FatMount, AWriteProtectedCardReadsButRefusesEveryChangeAndIsNotWritten) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("a.txt", pattern(700, 3)));
    ASSERT_EQ(FR_OK, f_mkdir("d"));
    // The file and the directory have to exist before the protection goes on. Clearing the list of
    // written sectors then makes the last check cover just the calls below.
    fat_disk().write_protected = true;
    fat_disk().written.clear();
    std::vector<uint8_t> got;
    EXPECT_EQ(FR_OK, read_whole("a.txt", &got));
    EXPECT_EQ(pattern(700, 3), got);
    FIL f;
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&f, "a.txt", FA_WRITE));
    // Refused although a.txt exists and FA_WRITE is absent: a mode that may create a file counts
    // as a change.
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&f, "a.txt", FA_READ | FA_OPEN_ALWAYS));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_open(&f, "b.txt", FA_WRITE | FA_CREATE_NEW));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_mkdir("e"));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_unlink("a.txt"));
    EXPECT_EQ(FR_WRITE_PROTECTED, f_setlabel("X"));
    // The error codes alone would not show a sector that was written before the call was refused.
    EXPECT_TRUE(fat_disk().written.empty());
  });
}

// Each mode on an existing file of 1000 bytes and on a missing one: the
// result, the size seen once open, the pointer, and whether the old bytes
// are still there after closing.
TEST(FatOpen, EveryModeOnAnExistingAndAMissingFile) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    // size and fptr are compared only when if_exists is FR_OK, so the zeros in the "create new"
    // row are placeholders.
    struct Case {
      const char* what;
      BYTE mode;
      FRESULT if_exists;
      FSIZE_t size;
      FSIZE_t fptr;
      FRESULT if_missing;
    };
    const Case cases[] = {
        {"read", FA_READ, FR_OK, 1000, 0, FR_NO_FILE},
        {"write", FA_WRITE, FR_OK, 1000, 0, FR_NO_FILE},
        {"read and write", FA_READ | FA_WRITE, FR_OK, 1000, 0, FR_NO_FILE},
        {"create new", FA_WRITE | FA_CREATE_NEW, FR_EXIST, 0, 0, FR_OK},
        {"create always", FA_WRITE | FA_CREATE_ALWAYS, FR_OK, 0, 0, FR_OK},
        {"open always", FA_WRITE | FA_OPEN_ALWAYS, FR_OK, 1000, 0, FR_OK},
        {"open append", FA_WRITE | FA_OPEN_APPEND, FR_OK, 1000, 1000, FR_OK},
        {"read, create always", FA_READ | FA_CREATE_ALWAYS, FR_OK, 0, 0, FR_OK},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Written again for each row because the "create always" modes empty it.
      ASSERT_EQ(FR_OK, write_whole("old.bin", pattern(1000, 4)));
      // The result is ignored: in the first round, and after a mode that does not create, there is
      // no new.bin to remove.
      f_unlink("new.bin");
      FIL f;
      ASSERT_EQ(c.if_exists, f_open(&f, "old.bin", c.mode));
      if (c.if_exists == FR_OK) {
        EXPECT_EQ(c.size, f.obj.objsize);
        EXPECT_EQ(c.fptr, f.fptr);
        EXPECT_EQ(FR_OK, f_close(&f));
      }
      FILINFO fi;
      ASSERT_EQ(FR_OK, f_stat("old.bin", &fi));
      std::vector<uint8_t> got;
      ASSERT_EQ(FR_OK, read_whole("old.bin", &got));
      // An emptied file is recognised by success together with size 0. "create new" also has size
      // 0 but fails with FR_EXIST, so it takes the other branch, where the 1000 old bytes must
      // have survived.
      if (c.if_exists == FR_OK && c.size == 0) {
        EXPECT_TRUE(got.empty());
      } else {
        EXPECT_EQ(pattern(1000, 4), got);
      }
      EXPECT_EQ(c.if_missing, f_open(&f, "new.bin", c.mode));
      if (c.if_missing == FR_OK) {
        EXPECT_EQ(0u, f.obj.objsize);
        EXPECT_EQ(FR_OK, f_close(&f));
        EXPECT_EQ(FR_OK, f_stat("new.bin", &fi));
        EXPECT_EQ(0u, fi.fsize);
        EXPECT_EQ(AM_ARC, fi.fattrib);
      } else {
        EXPECT_EQ(FR_NO_FILE, f_stat("new.bin", &fi));
      }
    }
  });
}

TEST(FatOpen, DirectoriesTheRootReadOnlyFilesAndBrokenPaths) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, f_mkdir("dir"));
    ASSERT_EQ(FR_OK, write_whole("file.txt", pattern(10, 5)));
    FIL f;
    // A directory is not found as a file when opened for reading, but a mode that could create a
    // file of that name is denied.
    EXPECT_EQ(FR_NO_FILE, f_open(&f, "dir", FA_READ));
    EXPECT_EQ(FR_DENIED, f_open(&f, "dir", FA_WRITE | FA_OPEN_ALWAYS));
    EXPECT_EQ(FR_INVALID_NAME, f_open(&f, "", FA_READ));
    EXPECT_EQ(FR_INVALID_NAME, f_open(&f, "/", FA_READ));
    // A file in the middle of a path is treated like a missing directory.
    EXPECT_EQ(FR_NO_PATH, f_open(&f, "file.txt/x", FA_READ));
    EXPECT_EQ(FR_NO_PATH, f_open(&f, "nodir/x", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(FR_INVALID_OBJECT, f_open(nullptr, "file.txt", FA_READ));
    EXPECT_EQ(FR_INVALID_NAME, f_open(&f, nullptr, FA_READ));
    // Make the file read-only in its directory entry, as another system
    // would: the root of this FAT16 volume is right after the two FATs.
    std::vector<uint8_t>& img = fat_disk().image;
    // Boot sector fields, low byte first: reserved sectors at 14, number of FATs at 16, sectors
    // per FAT at 22. With 1 reserved sector and two FATs of 32 sectors, for example, the root
    // would start at sector 1 + 2 * 32 = 65.
    const unsigned root = (img[14] | img[15] << 8) + img[16] * (img[22] | img[23] << 8);
    bool marked = false;
    // Directory entries are 32 bytes, so the root's first sector holds 16, enough for the few made
    // here.
    for (unsigned i = 0; i < 16; ++i) {
      uint8_t* e = &img[root * 512 + i * 32];
      // The short name is stored as 8 + 3 characters padded with blanks and without the dot; byte
      // 11 holds the attributes. The comma puts both assignments under the if.
      if (std::memcmp(e, "FILE    TXT", 11) == 0) e[11] |= AM_RDO, marked = true;
    }
    ASSERT_TRUE(marked);
    fat_disk().initialised = false;  // read the volume afresh
    EXPECT_EQ(FR_OK, f_open(&f, "file.txt", FA_READ));
    EXPECT_EQ(FR_OK, f_close(&f));
    EXPECT_EQ(FR_DENIED, f_open(&f, "file.txt", FA_WRITE));
    EXPECT_EQ(FR_DENIED, f_open(&f, "file.txt", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(FR_DENIED, f_unlink("file.txt"));
  });
}

TEST(FatReadWrite, ChunksOfEverySizeAcrossSectorsAndClustersReadBackOnEachFatType) {
  struct Volume {
    const char* options;
    unsigned kib;
    BYTE type;
  };
  // One test case per type would boot three machines: one image, reformatted
  // by hand, is not worth it; three volumes run in one process instead.
  const Volume volumes[] = {{"-F 12", 1440, FS_FAT12}, {"-F 16 -s 2", 8192, FS_FAT16}, {"-F 32 -s 1", 34000, FS_FAT32}};
  // Each format replaces the disk's image, so the three are copied aside before the core starts.
  // Being static, the vector can be used in the lambda without a capture.
  static std::vector<std::vector<uint8_t>> images;
  for (const Volume& v : volumes) {
    format(v.options, v.kib);
    images.push_back(fat_disk().image);
  }
  run_on_core([&volumes] {
    const UINT chunks[] = {1, 7, 511, 512, 513, 1024, 4096, 10000};
    for (std::size_t vi = 0; vi < 3; ++vi) {
      SCOPED_TRACE(volumes[vi].options);
      // Swapping the image must go with clearing initialised; otherwise the library could go on
      // with the previous volume's layout.
      fat_disk().image = images[vi];
      fat_disk().initialised = false;
      ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
      EXPECT_EQ(volumes[vi].type, g_fs.fs_type);
      for (UINT wchunk : chunks) {
        SCOPED_TRACE("written in chunks of " + std::to_string(wchunk));
        // The length varies with the chunk, and the chunk also picks the pattern, so stale data
        // from the round before does not pass for the new.
        const std::vector<uint8_t> data = pattern(30000 + wchunk, wchunk);
        FIL f;
        ASSERT_EQ(FR_OK, f_open(&f, "chunks.bin", FA_WRITE | FA_CREATE_ALWAYS));
        for (std::size_t off = 0; off < data.size(); off += wchunk) {
          // The last piece may be short: 30007 bytes in chunks of 7 are 4286 full writes and one
          // of 5.
          const UINT n = static_cast<UINT>(std::min<std::size_t>(wchunk, data.size() - off));
          UINT bw = 0;
          ASSERT_EQ(FR_OK, f_write(&f, data.data() + off, n, &bw));
          ASSERT_EQ(n, bw);
        }
        ASSERT_EQ(FR_OK, f_close(&f));
        for (UINT rchunk : chunks) {
          ASSERT_EQ(FR_OK, f_open(&f, "chunks.bin", FA_READ));
          std::vector<uint8_t> got;
          std::vector<uint8_t> buf(rchunk);
          UINT br = 0;
          do {
            ASSERT_EQ(FR_OK, f_read(&f, buf.data(), rchunk, &br));
            got.insert(got.end(), buf.begin(), buf.begin() + br);
          } while (br == rchunk);
          ASSERT_EQ(FR_OK, f_close(&f));
          EXPECT_EQ(data, got) << "read in chunks of " << rchunk;
        }
      }
    }
  });
}

TEST(FatReadWrite, OverwritingInsideAFileKeepsTheBytesAroundAndRandomSeeksReadRight) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    std::vector<uint8_t> data = pattern(20000, 9);
    ASSERT_EQ(FR_OK, write_whole("f.bin", data));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "f.bin", FA_READ | FA_WRITE));
    const std::vector<uint8_t> patch = pattern(3000, 10);
    // Clusters are 1024 bytes here, so 1023 starts on the last byte of one and 1024 on the first
    // byte of the next.
    for (FSIZE_t at : {FSIZE_t{0}, FSIZE_t{100}, FSIZE_t{1023}, FSIZE_t{1024}, FSIZE_t{7777}, FSIZE_t{18000}}) {
      ASSERT_EQ(FR_OK, f_lseek(&f, at));
      UINT bw;
      // Cuts the patch at the end of the file so that it cannot grow: at 18000 just 2000 of the
      // 3000 bytes are written.
      const UINT n = std::min<UINT>(3000, static_cast<UINT>(data.size() - at));
      ASSERT_EQ(FR_OK, f_write(&f, patch.data(), n, &bw));
      ASSERT_EQ(n, bw);
      // data follows each overwrite and is the reference for all reads below.
      std::copy(patch.begin(), patch.begin() + n, data.begin() + at);
    }
    EXPECT_EQ(20000u, f.obj.objsize);
    // Seeks forwards and backwards, reads of odd lengths.
    uint32_t x = 12345;
    for (int i = 0; i < 200; ++i) {
      // A fixed seed and unsigned wraparound give the same offsets and lengths at each run, so a
      // failure can be repeated.
      x = x * 1103515245 + 12345;
      const FSIZE_t at = (x >> 8) % 20000;
      const UINT n = (x >> 4) % 1500;
      ASSERT_EQ(FR_OK, f_lseek(&f, at));
      // One byte more than asked for, so that the buffer is not empty when n comes out as 0.
      std::vector<uint8_t> buf(n + 1);
      UINT br;
      ASSERT_EQ(FR_OK, f_read(&f, buf.data(), n, &br));
      // Reads that reach the end are cut short: 1000 bytes asked for at 19500 would give 500.
      ASSERT_EQ(std::min<FSIZE_t>(n, 20000 - at), br);
      ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + br, data.begin() + at)) << "at " << at << " length " << n;
      EXPECT_EQ(at + br, f.fptr);
    }
    ASSERT_EQ(FR_OK, f_close(&f));
    std::vector<uint8_t> got;
    ASSERT_EQ(FR_OK, read_whole("f.bin", &got));
    EXPECT_EQ(data, got);
  });
}

TEST(FatSeek, PastTheEndExtendsAFileOpenForWritingAndStopsAReadOnlyOne) {
  format("-F 12", 1440);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("f.bin", pattern(1000, 11)));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "f.bin", FA_READ));
    // The call succeeds even though it stops at the end; a caller notices by looking at fptr.
    EXPECT_EQ(FR_OK, f_lseek(&f, 5000));
    EXPECT_EQ(1000u, f.fptr);
    EXPECT_EQ(FR_OK, f_close(&f));

    ASSERT_EQ(FR_OK, f_open(&f, "f.bin", FA_WRITE | FA_READ));
    // With write access the seek itself allocates the clusters and raises the size, before
    // anything is written.
    EXPECT_EQ(FR_OK, f_lseek(&f, 5000));
    EXPECT_EQ(5000u, f.fptr);
    EXPECT_EQ(5000u, f.obj.objsize);
    UINT bw;
    ASSERT_EQ(FR_OK, f_write(&f, "end", 3, &bw));
    ASSERT_EQ(FR_OK, f_close(&f));
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_stat("f.bin", &fi));
    EXPECT_EQ(5003u, fi.fsize);
    std::vector<uint8_t> got;
    ASSERT_EQ(FR_OK, read_whole("f.bin", &got));
    // The old head and the new tail are compared, but not bytes 1000 to 4999: FatFs leaves the
    // contents of an area gained by seeking undefined.
    ASSERT_EQ(5003u, got.size());
    const std::vector<uint8_t> head = pattern(1000, 11);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), got.begin()));
    EXPECT_EQ(0, std::memcmp(got.data() + 5000, "end", 3));

    // An empty file extended by seeking gets its first cluster then.
    ASSERT_EQ(FR_OK, f_open(&f, "empty.bin", FA_WRITE | FA_CREATE_ALWAYS));
    // A start cluster of 0 means that the file has no cluster chain yet.
    EXPECT_EQ(0u, f.obj.sclust);
    EXPECT_EQ(FR_OK, f_lseek(&f, 1536));
    EXPECT_NE(0u, f.obj.sclust);
    EXPECT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_stat("empty.bin", &fi));
    EXPECT_EQ(1536u, fi.fsize);
  });
}

TEST(FatSeek, ExtendingBeyondTheFreeSpaceStopsWhereTheVolumeIsFull) {
  format("-F 12", 360);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(FR_OK, f_getfree("", &nfree, &fs));
    // f_getfree counts in clusters, so the byte figures below are multiples of csize sectors of
    // 512 bytes.
    const DWORD bcs = g_fs.csize * 512u;
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "big.bin", FA_WRITE | FA_CREATE_ALWAYS));
    // Asks for ten clusters more than are free. The result is still FR_OK, and fptr and the size
    // show how far the seek got.
    EXPECT_EQ(FR_OK, f_lseek(&f, (nfree + 10) * bcs));
    EXPECT_EQ(nfree * bcs, f.fptr);
    EXPECT_EQ(nfree * bcs, f.obj.objsize);
    // Starts at 1 so that the 0 checked below must have come from f_write.
    UINT bw = 1;
    EXPECT_EQ(FR_OK, f_write(&f, "x", 1, &bw));
    EXPECT_EQ(0u, bw);  // nothing left for it
    EXPECT_EQ(FR_OK, f_close(&f));
    DWORD after;
    ASSERT_EQ(FR_OK, f_getfree("", &after, &fs));
    EXPECT_EQ(0u, after);
  });
}

TEST(FatWrite, AFullVolumeShortensTheWriteAndPutsFails) {
  format("-F 12", 360);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    DWORD nfree;
    FATFS* fs;
    ASSERT_EQ(FR_OK, f_getfree("", &nfree, &fs));
    const std::size_t room = static_cast<std::size_t>(nfree) * g_fs.csize * 512;
    // 1000 bytes more than the volume can take, so the write has to stop partway.
    const std::vector<uint8_t> data = pattern(room + 1000, 12);
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "fill.bin", FA_WRITE | FA_CREATE_ALWAYS));
    UINT bw;
    // A full volume is not an error code here: the call returns FR_OK and bw is smaller than the
    // request. Callers must compare the two.
    EXPECT_EQ(FR_OK, f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw));
    EXPECT_EQ(room, bw);
    EXPECT_EQ(-1, f_puts("more", &f));
    EXPECT_EQ(FR_OK, f_close(&f));
    std::vector<uint8_t> got;
    ASSERT_EQ(FR_OK, read_whole("fill.bin", &got));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_EQ(room, got.size());
    // Room again once it is gone.
    EXPECT_EQ(FR_OK, f_unlink("fill.bin"));
    DWORD again;
    ASSERT_EQ(FR_OK, f_getfree("", &again, &fs));
    // Deleting the file returns its whole chain, so the count is back where it started.
    EXPECT_EQ(nfree, again);
  });
}

TEST(FatWrite, PutsWritesTheStringAndModesAreEnforced) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "hello.txt", FA_READ | FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(11, f_puts("Hello World", &f));
    EXPECT_EQ(FR_OK, f_close(&f));
    std::vector<uint8_t> got;
    ASSERT_EQ(FR_OK, read_whole("hello.txt", &got));
    EXPECT_EQ("Hello World", std::string(got.begin(), got.end()));

    ASSERT_EQ(FR_OK, f_open(&f, "hello.txt", FA_READ));
    UINT n;
    // The mode given to f_open is checked at each access: a read handle refuses writes and,
    // further down, a write handle refuses reads.
    EXPECT_EQ(FR_DENIED, f_write(&f, "x", 1, &n));
    EXPECT_EQ(-1, f_puts("x", &f));
    EXPECT_EQ(FR_OK, f_close(&f));
    ASSERT_EQ(FR_OK, f_open(&f, "hello.txt", FA_WRITE));
    char b[4];
    EXPECT_EQ(FR_DENIED, f_read(&f, b, 4, &n));
    EXPECT_EQ(FR_OK, f_close(&f));
    // Closing invalidates the object, so a second close is refused.
    EXPECT_EQ(FR_INVALID_OBJECT, f_close(&f));
    FIL never;
    std::memset(&never, 0, sizeof never);
    EXPECT_EQ(FR_INVALID_OBJECT, f_read(&never, b, 4, &n));
    // f is closed by now, yet the answer is FR_INVALID_PARAMETER: the null count pointer is
    // checked before the object.
    EXPECT_EQ(FR_INVALID_PARAMETER, f_read(&f, b, 4, nullptr));
  });
}

TEST(FatSync, DataAndTheEntryReachTheMediumAtSyncNotBefore) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "log.txt", FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(5, f_puts("first", &f));
    // The whole image is copied before the sync and again after it. The second copy is taken ahead
    // of f_close, so that it holds nothing the close may have written.
    const std::vector<uint8_t> before = fat_disk().image;
    const uint64_t syncs = fat_disk().syncs;
    EXPECT_EQ(FR_OK, f_sync(&f));
    EXPECT_EQ(syncs + 1, fat_disk().syncs);
    const std::vector<uint8_t> after = fat_disk().image;
    EXPECT_EQ(FR_OK, f_close(&f));
    // On the medium as it was before the sync the file is still empty (its
    // entry went out when the window moved on); as it was after, mounted
    // afresh, it is whole.
    fat_disk().image = before;
    fat_disk().initialised = false;
    FILINFO fi;
    ASSERT_EQ(FR_OK, f_stat("log.txt", &fi));
    EXPECT_EQ(0u, fi.fsize);
    fat_disk().image = after;
    fat_disk().initialised = false;
    std::vector<uint8_t> got;
    ASSERT_EQ(FR_OK, read_whole("log.txt", &got));
    EXPECT_EQ("first", std::string(got.begin(), got.end()));
  });
}

TEST(FatDir, ListingStatMkdirAndUnlink) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, f_mkdir("music"));
    ASSERT_EQ(FR_OK, f_mkdir("music/Deep Purple"));
    ASSERT_EQ(FR_OK, write_whole("music/Deep Purple/Smoke on the Water.wav", pattern(5000, 13)));
    ASSERT_EQ(FR_OK, write_whole("music/a.wav", pattern(44, 14)));
    EXPECT_EQ(FR_EXIST, f_mkdir("music"));
    // Names are compared without regard to case, so this is the directory made above.
    EXPECT_EQ(FR_EXIST, f_mkdir("MUSIC"));
    EXPECT_EQ(FR_INVALID_NAME, f_mkdir("/"));
    EXPECT_EQ(FR_NO_PATH, f_mkdir("none/sub"));

    DIR d;
    ASSERT_EQ(FR_OK, f_opendir(&d, "/music"));
    std::vector<std::string> names;
    FILINFO fi;
    for (;;) {
      ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
      if (fi.fname[0] == 0) break;
      // Builds one string per entry, with a slash after directories, so that name, kind and size
      // are compared together, as in "a.wav 44".
      names.push_back(std::string(fi.fname) + (fi.fattrib & AM_DIR ? "/" : "") + " " + std::to_string(fi.fsize));
    }
    // The entries come in the order they were created, and the subdirectory's own "." and ".."
    // entries are not reported.
    EXPECT_EQ((std::vector<std::string>{"Deep Purple/ 0", "a.wav 44"}), names);
    EXPECT_EQ(FR_OK, f_readdir(&d, &fi));  // at the end it stays there
    EXPECT_EQ(0, fi.fname[0]);
    EXPECT_EQ(FR_OK, f_readdir(&d, nullptr));  // rewinds
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("Deep Purple", fi.fname);
    EXPECT_EQ(FR_OK, f_closedir(&d));
    EXPECT_EQ(FR_INVALID_OBJECT, f_readdir(&d, &fi));

    ASSERT_EQ(FR_OK, f_stat("music/deep purple/SMOKE ON THE WATER.WAV", &fi));
    EXPECT_EQ(5000u, fi.fsize);
    EXPECT_EQ(AM_ARC, fi.fattrib);
    const DWORD t = fat_disk().fattime;
    // The packed timestamp has the date in its upper 16 bits and the time in its lower 16.
    EXPECT_EQ(t >> 16, fi.fdate);
    EXPECT_EQ(t & 0xFFFF, fi.ftime);
    EXPECT_EQ(FR_INVALID_NAME, f_stat("/", &fi));
    EXPECT_EQ(FR_NO_FILE, f_stat("music/b.wav", &fi));
    EXPECT_EQ(FR_NO_PATH, f_opendir(&d, "music/a.wav"));
    EXPECT_EQ(FR_NO_PATH, f_opendir(&d, "nothing"));

    EXPECT_EQ(FR_DENIED, f_unlink("music"));  // not empty
    // Removal has to go from the inside out, as a directory can be deleted only when it is empty.
    EXPECT_EQ(FR_OK, f_unlink("music/Deep Purple/Smoke on the Water.wav"));
    EXPECT_EQ(FR_OK, f_unlink("music/Deep Purple"));
    EXPECT_EQ(FR_NO_FILE, f_unlink("music/Deep Purple"));
    EXPECT_EQ(FR_INVALID_NAME, f_unlink(""));
    ASSERT_EQ(FR_OK, f_opendir(&d, "music"));
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_STREQ("a.wav", fi.fname);
    ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
    EXPECT_EQ(0, fi.fname[0]);
  });
}

TEST(FatDir, AFat12RootFillsUpButSubdirectoriesGrowClusterByCluster) {
  format("-F 12 -r 32", 1440);  // a root of 32 entries, 1-sector clusters
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    int made = 0;
    FRESULT res = FR_OK;
    // The limit of 100 ends the loop should the root never report that it is full.
    while (res == FR_OK && made < 100) {
      FIL f;
      // These upper-case 8.3 names need no long-name entries, so each file takes one root entry
      // and 32 files fill the 32 entries.
      res = f_open(&f, ("F" + std::to_string(made) + ".TXT").c_str(), FA_WRITE | FA_CREATE_NEW);
      if (res == FR_OK) f_close(&f), ++made;
    }
    EXPECT_EQ(FR_DENIED, res);
    EXPECT_EQ(32, made);
    // Frees the one entry that "sub" takes next; the root itself cannot grow.
    ASSERT_EQ(FR_OK, f_unlink("F0.TXT"));
    ASSERT_EQ(FR_OK, f_mkdir("sub"));
    // 200 names with long-name parts, far more than one cluster holds.
    for (int i = 0; i < 200; ++i) {
      // File i is i bytes long, which lets the listing below check a size against the number in
      // the name. Each name takes two long-name entries and a short one, so 200 files need 600
      // entries, at 16 to a cluster about 38 clusters.
      ASSERT_EQ(FR_OK, write_whole(("sub/recording number " + std::to_string(i) + ".wav").c_str(), pattern(i, i)));
    }
    DIR d;
    ASSERT_EQ(FR_OK, f_opendir(&d, "sub"));
    FILINFO fi;
    std::vector<bool> seen(200);
    std::vector<std::string> alts;
    for (;;) {
      ASSERT_EQ(FR_OK, f_readdir(&d, &fi));
      if (fi.fname[0] == 0) break;
      int n = -1;
      ASSERT_EQ(1, std::sscanf(fi.fname, "recording number %d.wav", &n)) << fi.fname;
      // Catches an entry that is listed twice, for instance when the listing passes from one
      // cluster to the next.
      EXPECT_FALSE(seen[n]);
      seen[n] = true;
      EXPECT_EQ(static_cast<FSIZE_t>(n), fi.fsize);
      alts.push_back(fi.altname);
    }
    EXPECT_EQ(std::vector<bool>(200, true), seen);
    // Sorting brings equal names together, so that adjacent_find detects any duplicate.
    std::sort(alts.begin(), alts.end());
    EXPECT_EQ(alts.end(), std::adjacent_find(alts.begin(), alts.end())) << "8.3 names must differ";
    std::vector<uint8_t> got;
    // The upper-case path must still match the long name, in an entry far beyond the first
    // cluster.
    ASSERT_EQ(FR_OK, read_whole("sub/RECORDING NUMBER 150.WAV", &got));
    EXPECT_EQ(pattern(150, 150), got);
  });
}

TEST(FatLabel, SetGetRemoveAndRefuse) {
  format("-F 32 -s 1 -i 1234ABCD -n ROBOT", 34000);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(FR_OK, f_getlabel("", label, &vsn));
    EXPECT_STREQ("ROBOT", label);
    // Both values come from the mkfs.fat options, -n for the label and -i for the serial number.
    EXPECT_EQ(0x1234ABCDu, vsn);
    EXPECT_EQ(FR_OK, f_setlabel("tarlo 2"));
    ASSERT_EQ(FR_OK, f_getlabel("", label, nullptr));
    // Labels are stored in upper case.
    EXPECT_STREQ("TARLO 2", label);
    // A drive prefix chooses the volume and does not become part of the label.
    EXPECT_EQ(FR_OK, f_setlabel("0:SECOND"));
    ASSERT_EQ(FR_OK, f_getlabel("0:", label, nullptr));
    EXPECT_STREQ("SECOND", label);
    // The boot sector says so too.
    EXPECT_EQ(0, std::memcmp(&fat_disk().image[71], "SECOND     ", 11));
    // "TWELVE CHARS" is one character over the limit of 11; the others have a character or a
    // leading blank that is refused.
    for (const char* bad : {"TWELVE CHARS", "A.B", "A*B", "A+B", " LEAD", "é"}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(FR_INVALID_NAME, f_setlabel(bad));
    }
    EXPECT_EQ(FR_INVALID_DRIVE, f_setlabel("1:X"));
    EXPECT_EQ(FR_OK, f_setlabel(""));
    ASSERT_EQ(FR_OK, f_getlabel("", label, nullptr));
    EXPECT_STREQ("", label);
    // Removing the label puts the standard text for an unnamed volume into the boot sector, while
    // f_getlabel returns an empty string.
    EXPECT_EQ(0, std::memcmp(&fat_disk().image[71], "NO NAME    ", 11));
    EXPECT_EQ(FR_OK, f_setlabel("AGAIN"));
    ASSERT_EQ(FR_OK, f_getlabel("", label, nullptr));
    EXPECT_STREQ("AGAIN", label);
  });
}

TEST(FatFree, CountsFallAndRiseWithTheClustersFilesUse) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    DWORD before, after;
    FATFS* fs = nullptr;
    ASSERT_EQ(FR_OK, f_getfree("/", &before, &fs));
    EXPECT_EQ(&g_fs, fs);
    // The first two FAT entries stand for no cluster, so a volume with n_fatent entries has
    // n_fatent - 2 clusters.
    EXPECT_EQ(g_fs.n_fatent - 2, before);  // all free but nothing used
    // Three clusters of 1024 bytes hold 3072 bytes, and the 3073rd needs a fourth.
    ASSERT_EQ(FR_OK, write_whole("a.bin", pattern(2 * 512 * 3 + 1, 15)));  // four clusters
    ASSERT_EQ(FR_OK, f_getfree("/", &after, &fs));
    EXPECT_EQ(before - 4, after);
    // Counted again from the FAT after a remount (FAT16 keeps no count).
    fat_disk().initialised = false;
    ASSERT_EQ(FR_OK, f_getfree("/", &after, &fs));
    EXPECT_EQ(before - 4, after);
    EXPECT_EQ(FR_INVALID_PARAMETER, f_getfree("/", nullptr, &fs));
  });
}

TEST(FatErrors, DiskFailuresAreHardErrorsThatStayWithTheFile) {
  format("-F 16 -s 2", 8192);
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("a.bin", pattern(20000, 16)));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "a.bin", FA_READ));
    // Makes the next disk read fail, counted from the reads made so far.
    fat_disk().fail_read_at = fat_disk().reads + 1;
    uint8_t b[600];
    UINT br;
    EXPECT_EQ(FR_DISK_ERR, f_read(&f, b, sizeof b, &br));
    fat_disk().fail_read_at = 0;
    // The fault is gone by now, but the file keeps its error, so reading and seeking go on failing
    // until it is opened again.
    EXPECT_EQ(FR_DISK_ERR, f_read(&f, b, sizeof b, &br));
    EXPECT_EQ(FR_DISK_ERR, f_lseek(&f, 0));
    // The file was open for reading and has nothing to write back, so closing succeeds despite the
    // stored error.
    EXPECT_EQ(FR_OK, f_close(&f));

    ASSERT_EQ(FR_OK, f_open(&f, "b.bin", FA_WRITE | FA_CREATE_ALWAYS));
    fat_disk().fail_write_at = fat_disk().writes + 1;
    // Sticky, so that the writes after the first failure fail as well, which f_close and f_mkdir
    // below depend on.
    fat_disk().fail_sticky = true;
    const std::vector<uint8_t> data = pattern(5000, 17);
    UINT bw;
    // 5000 bytes do not fit in one sector buffer, so f_write has to go to the disk and meets the
    // fault itself.
    EXPECT_EQ(FR_DISK_ERR, f_write(&f, data.data(), static_cast<UINT>(data.size()), &bw));
    EXPECT_EQ(FR_DISK_ERR, f_close(&f));
    EXPECT_EQ(FR_DISK_ERR, f_mkdir("d"));
    // Zero switches the fault off even though fail_sticky stays set, as the f_mkdir further down
    // shows by succeeding.
    fat_disk().fail_write_at = 0;
    // The volume is still usable.
    std::vector<uint8_t> got;
    ASSERT_EQ(FR_OK, read_whole("a.bin", &got));
    EXPECT_EQ(pattern(20000, 16), got);
    EXPECT_EQ(FR_OK, f_mkdir("d"));
    // The failures must not have led the library to sectors outside the disk.
    EXPECT_EQ(0u, fat_disk().out_of_range);
  });
}

}  // namespace
