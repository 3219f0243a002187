// The FAT layer against Debian's tools, on FAT12, FAT16 and FAT32: what
// mkfs.fat and mcopy put on an image (long and short names, subdirectories,
// sizes around sector and cluster boundaries) lists and reads back byte for
// byte; what the layer writes, mdir and mtype read back and fsck.fat -n
// accepts. Also a card with a partition table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fatfs/ff.h"
#include "harness/fat_disk.h"
#include "harness/fat_tools.h"

namespace fs = std::filesystem;
using harness::CommandResult;
using harness::fat_disk;
using harness::mtools;
using harness::pattern;
using harness::read_whole;
using harness::run_on_core;
using harness::shell_quote;
using harness::TempDir;
using harness::write_whole;

namespace {

// Files travel both ways between the host and the layer. Host files go through mcopy into an image
// file, which is loaded into fat_disk().image for the layer to read; what the layer writes there
// is saved back to a file for mtools and fsck. A Tree is the common form in which expected and
// listed contents are compared. The lambdas given to run_on_core capture nothing, so values cross
// into and out of them through static variables. The FatPeers tests run once for each entry of
// kKinds; the partition test stands alone.
FATFS g_fs;

struct FatKind {
  const char* name;
  const char* options;
  unsigned kib;
  BYTE type;
};

// The number of clusters decides the FAT type, so size and cluster size belong together. 34000 KiB
// in one-sector clusters is 68000 sectors, which leaves more than the 65525 clusters FAT32 needs
// once the FATs are taken off. 1440 KiB is only 2880 sectors, too few for FAT16 at whatever
// cluster size.
const FatKind kKinds[] = {
    {"FAT12", "-F 12", 1440, FS_FAT12},
    {"FAT16", "-F 16 -s 2", 16384, FS_FAT16},
    {"FAT32", "-F 32 -s 1", 34000, FS_FAT32},
};

class FatPeers : public ::testing::TestWithParam<FatKind> {};

// What a tree holds: "path/" for a directory, "path" with its bytes for a
// file.
using Tree = std::map<std::string, std::vector<uint8_t>>;

// The tree as the layer lists it, recursively as the firmware's listing does.
FRESULT list_tree(const std::string& dir, Tree* out) {
  DIR d;
  FRESULT res = f_opendir(&d, dir.c_str());
  if (res != FR_OK) return res;
  FILINFO fi;
  // Subdirectories are noted here and visited after f_closedir, so the recursion never holds more
  // than one directory open.
  std::vector<std::string> subdirs;
  for (;;) {
    res = f_readdir(&d, &fi);
    if (res != FR_OK || fi.fname[0] == 0) break;
    // The root is passed as "", which makes the keys start with "/" just as in sample_tree.
    const std::string path = dir + "/" + fi.fname;
    if (fi.fattrib & AM_DIR) {
      (*out)[path + "/"] = {};
      subdirs.push_back(path);
    } else {
      std::vector<uint8_t>& bytes = (*out)[path];
      res = read_whole(path.c_str(), &bytes);
      if (res != FR_OK) break;
      // FR_INT_ERR serves here as the test's own signal that the directory's size and the bytes
      // read disagree.
      if (bytes.size() != fi.fsize) return FR_INT_ERR;
    }
  }
  if (res == FR_OK) res = f_closedir(&d);
  for (const std::string& s : subdirs) {
    if (res == FR_OK) res = list_tree(s, out);
  }
  return res;
}

// Makes the files of `tree` under `root` on the host.
void make_local_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [path, bytes] : tree) {
    // The leading "/" has to go: joining an absolute path to root would discard root and write
    // elsewhere on the host.
    const fs::path p = root / fs::u8path(path.substr(1));
    if (path.back() == '/') {
      fs::create_directories(p);
    } else {
      fs::create_directories(p.parent_path());
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before mcopy reads it.
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    }
  }
}

// Long and short names, names mtools keeps as 8.3 with lower-case bits, a
// name in code page 437, sizes around sectors and clusters, three levels.
Tree sample_tree(unsigned cluster) {
  Tree t;
  t["/README.TXT"] = pattern(1, 1);
  // 511, 512 and 513 bytes lie just below, at and just above one sector.
  t["/lower.txt"] = pattern(511, 2);
  t["/Mixed Case Name.dat"] = pattern(512, 3);
  t["/été.txt"] = pattern(513, 4);
  t["/empty"] = {};
  t["/name.with.dots.tar.gz"] = pattern(cluster, 5);
  // One byte over three clusters forces a fourth that is almost empty.
  t["/a very long file name with many words in it, and a comma.text"] = pattern(3 * cluster + 1, 6);
  t["/Sounds/"] = {};
  t["/Sounds/beep.wav"] = pattern(44 + 512 * 20, 7);
  t["/Sounds/Long Recordings/"] = {};
  t["/Sounds/Long Recordings/the first recording of the day.wav"] = pattern(60000, 8);
  t["/Sounds/Long Recordings/x"] = pattern(2, 9);
  t["/Sounds/Long Recordings/deeper/"] = {};
  // 204 characters take 16 long-name parts, with the short entry 17 * 32 = 544 bytes. That is more
  // than a sector, so the name cannot fit in a single one-sector cluster of the FAT32 volume.
  t["/Sounds/Long Recordings/deeper/" + std::string(200, 'L') + ".bin"] = pattern(1000, 10);
  t["/DOCS/"] = {};
  return t;
}

// The paths mdir lists, without the "::" in front; directories end in "/".
std::vector<std::string> mdir_paths(const std::string& image) {
  std::vector<std::string> out;
  const CommandResult r = mtools("mdir", image, "-/ -b ::");
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    std::size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    // Searching backwards from position 0 is a prefix test: lines that do not begin with "::" are
    // no paths and are dropped.
    if (line.rfind("::", 0) != 0) continue;
    out.push_back(line.substr(2));
  }
  // mdir prints in directory order, while paths_of follows the sorted keys of the map; the two
  // lists can only be compared once this one is sorted.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> paths_of(const Tree& t) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : t) out.push_back(path);
  return out;
}

unsigned long long mdir_bytes_free(const std::string& image) {
  const CommandResult r = mtools("mdir", image, "::");
  const std::size_t at = r.out.rfind("bytes free");
  if (at == std::string::npos) return 0;
  std::size_t start = r.out.rfind('\n', at);
  std::string digits;
  // The number is printed in groups, so only its digits are gathered: "1 457 664 bytes free" gives
  // 1457664. Starting at the preceding line break keeps digits from earlier lines out.
  for (std::size_t i = start == std::string::npos ? 0 : start; i < at; ++i) {
    if (r.out[i] >= '0' && r.out[i] <= '9') digits += r.out[i];
  }
  return std::stoull(digits);
}

TEST_P(FatPeers, AnImageFilledByMcopyListsAndReadsBackByteForByte) {
  const FatKind& k = GetParam();
  TempDir tmp;
  const std::string image = tmp.path("card.img");
  CommandResult r = harness::make_fat_image(image, std::string(k.options) + " -n TARLO2 -i 2BADF00D", k.kib);
  ASSERT_EQ(0, r.status) << r.out;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(harness::read_file(image, &bytes));
  // Byte 13 of the boot sector is the number of sectors per cluster. It is read from the image
  // because the FAT12 options leave the choice to mkfs.fat.
  const unsigned cluster = bytes[13] * 512u;
  static Tree tree;
  // Assigned apart from the declaration, since a static is initialised only once while this test
  // runs for several kinds with different cluster sizes.
  tree = sample_tree(cluster);
  make_local_tree(tmp.path("tree"), tree);
  r = harness::run_command("cd " + shell_quote(tmp.path("tree")) + " && /usr/bin/mcopy -s -i " + shell_quote(image) +
                           " * ::/");
  ASSERT_EQ(0, r.status) << r.out;
  ASSERT_TRUE(harness::read_file(image, &fat_disk().image));
  static FRESULT listed;
  static Tree got;
  static DWORD nfree;
  static char label[34];
  static DWORD vsn;
  static BYTE type;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    type = g_fs.fs_type;
    listed = list_tree("", &got);
    FATFS* fs;
    ASSERT_EQ(FR_OK, f_getfree("", &nfree, &fs));
    ASSERT_EQ(FR_OK, f_getlabel("", label, &vsn));
  });
  EXPECT_EQ(k.type, type);
  ASSERT_EQ(FR_OK, listed);
  EXPECT_EQ(paths_of(tree), paths_of(got));
  for (const auto& [path, data] : tree) {
    // Looking up with find does not add the path to got; a missing one has already been reported
    // by the comparison of paths.
    auto it = got.find(path);
    if (it != got.end()) {
      EXPECT_TRUE(it->second == data) << path << " differs";
    }
  }
  // Two independent counts of free space have to agree: 100 free clusters of 1024 bytes must be
  // 102400 bytes to mdir.
  EXPECT_EQ(mdir_bytes_free(image), static_cast<unsigned long long>(nfree) * cluster);
  EXPECT_STREQ("TARLO2", label);
  EXPECT_EQ(0x2BADF00Du, vsn);
  EXPECT_TRUE(fat_disk().written.empty()) << "reading wrote to the card";
}

TEST_P(FatPeers, WhatTheLayerWritesMtoolsReadsBackAndFsckAccepts) {
  const FatKind& k = GetParam();
  TempDir tmp;
  const std::string image = tmp.path("card.img");
  CommandResult r = harness::make_fat_image(image, k.options, k.kib);
  ASSERT_EQ(0, r.status) << r.out;
  // Something of mtools' own to replace and remove.
  make_local_tree(tmp.path("tree"), {{"/Old Notes.txt", pattern(5000, 1)}, {"/OLD/", {}}, {"/OLD/keep.me", pattern(3, 2)}});
  r = harness::run_command("cd " + shell_quote(tmp.path("tree")) + " && /usr/bin/mcopy -s -i " + shell_quote(image) +
                           " * ::/");
  ASSERT_EQ(0, r.status) << r.out;
  ASSERT_TRUE(harness::read_file(image, &fat_disk().image));
  const unsigned cluster = fat_disk().image[13] * 512u;
  static Tree expected;
  // This is the state after all the steps below, so the replaced notes have 40 bytes instead of
  // 5000 and the short-lived file does not appear.
  expected = {
      {"/OLD/", {}},
      {"/OLD/keep.me", pattern(3, 2)},
      {"/hello.txt", {'H', 'e', 'l', 'l', 'o', ' ', 'W', 'o', 'r', 'l', 'd'}},
      {"/Robot Logs/", {}},
      {"/Robot Logs/2024/", {}},
      {"/Robot Logs/2024/proximity sensors, run 1.csv", pattern(3 * cluster + 17, 3)},
      {"/Robot Logs/2024/EMPTY.LOG", {}},
      {"/Robot Logs/README", pattern(cluster, 4)},
      {"/appended.bin", pattern(700, 5)},
      {"/Old Notes.txt", pattern(40, 6)},
      {"/extended.bin", {}},
  };
  std::vector<uint8_t>& ext = expected["/extended.bin"];
  ext = pattern(100, 7);
  // The file ends three bytes into its sixth cluster: with 1024-byte clusters it has 5123 bytes
  // and "end" starts at 5120. The zeros that resize puts in the gap are placeholders and are not
  // compared.
  ext.resize(5 * cluster + 3);
  std::copy_n("end", 3, ext.end() - 3);
  std::vector<uint8_t>& app = expected["/appended.bin"];
  const std::vector<uint8_t> tail = pattern(2000, 8);
  app.insert(app.end(), tail.begin(), tail.end());
  static FRESULT results[12];
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    FIL f;
    ASSERT_EQ(FR_OK, f_open(&f, "hello.txt", FA_READ | FA_WRITE | FA_CREATE_ALWAYS));
    EXPECT_EQ(11, f_puts("Hello World", &f));
    ASSERT_EQ(FR_OK, f_close(&f));
    results[0] = f_mkdir("Robot Logs");
    results[1] = f_mkdir("Robot Logs/2024");
    for (const char* p : {"/Robot Logs/2024/proximity sensors, run 1.csv", "/Robot Logs/2024/EMPTY.LOG", "/Robot Logs/README"}) {
      const FRESULT res = write_whole(p, expected[p]);
      // Only a failure is stored, so a later success cannot hide it. Without one the slot keeps
      // the 0 a static array starts with, which is FR_OK.
      if (res != FR_OK) results[2] = res;
    }
    results[3] = write_whole("appended.bin", pattern(700, 5));
    results[4] = write_whole("appended.bin", pattern(2000, 8), FA_WRITE | FA_OPEN_APPEND);
    results[5] = write_whole("Old Notes.txt", pattern(40, 6));  // shorter than mtools' one
    // OLD exists, so the refusal is about ".." as a path component and not about a missing
    // directory. The loop over the results expects FR_INVALID_NAME for this step alone.
    results[6] = f_unlink("OLD/../nothing");
    results[7] = f_open(&f, "extended.bin", FA_WRITE | FA_CREATE_NEW);
    UINT bw;
    f_write(&f, expected["/extended.bin"].data(), 100, &bw);
    // Seeking past the end of a file open for writing extends it, allocating the clusters between
    // byte 100 and the new position.
    results[8] = f_lseek(&f, static_cast<FSIZE_t>(expected["/extended.bin"].size() - 3));
    f_write(&f, "end", 3, &bw);
    results[9] = f_close(&f);
    // A file made and removed again leaves no trace the tools would see.
    results[10] = write_whole("a short-lived file with a long name", pattern(5000, 9));
    // Found under another case. Its clusters must be released as well, or fsck would see chains
    // that belong to no file.
    results[11] = f_unlink("A SHORT-LIVED FILE WITH A LONG NAME");
    EXPECT_EQ(FR_OK, f_setlabel("Tarlo2 SD"));
  });
  for (int i = 0; i < 12; ++i) {
    if (i == 6) {
      EXPECT_EQ(FR_INVALID_NAME, results[i]);
    } else {
      EXPECT_EQ(FR_OK, results[i]) << "step " << i;
    }
  }
  // The tools work on the host file, so the disk's content has to be saved there before any of
  // them runs.
  ASSERT_TRUE(harness::write_file(image, fat_disk().image));
  EXPECT_EQ(paths_of(expected), mdir_paths(image));
  // The extended part holds whatever its clusters held: only its length and
  // the bytes written count.
  for (const auto& [path, data] : expected) {
    if (path.back() == '/') continue;
    r = mtools("mtype", image, shell_quote("::" + path));
    ASSERT_EQ(0, r.status) << path << ": " << r.out;
    if (path == "/extended.bin") {
      ASSERT_EQ(data.size(), r.out.size());
      EXPECT_EQ(0, std::memcmp(data.data(), r.out.data(), 100));
      EXPECT_EQ("end", r.out.substr(r.out.size() - 3));
    } else {
      EXPECT_TRUE(std::string(data.begin(), data.end()) == r.out) << path << " differs";
    }
  }
  r = mtools("mlabel", image, "-s ::");
  // The label was set in mixed case and is expected back in capitals.
  EXPECT_NE(std::string::npos, r.out.find("TARLO2 SD")) << r.out;
  r = harness::fsck_fat(image);
  EXPECT_EQ(0, r.status) << r.out;
  // A message that two copies differ counts as a failure even if the exit status is 0.
  EXPECT_EQ(std::string::npos, r.out.find("differ")) << r.out;
}

TEST_P(FatPeers, AFileSyncedButNeverClosedIsWholeForTheTools) {
  const FatKind& k = GetParam();
  std::string why;
  ASSERT_TRUE(harness::format_disk(k.options, k.kib, &why)) << why;
  static FIL f;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, f_open(&f, "flight recorder.log", FA_WRITE | FA_CREATE_ALWAYS));
    const std::vector<uint8_t> data = pattern(9000, 1);
    UINT bw;
    ASSERT_EQ(FR_OK, f_write(&f, data.data(), 9000, &bw));
    // 9000 bytes are 17 full sectors and 296 bytes more. The sync has to bring out that partial
    // sector, the FAT and the size in the directory entry, as no f_close follows.
    ASSERT_EQ(FR_OK, f_sync(&f));
  });
  // Power goes here: the medium is all there is.
  TempDir tmp;
  const std::string image = tmp.path("card.img");
  ASSERT_TRUE(harness::write_file(image, fat_disk().image));
  const CommandResult r = mtools("mtype", image, shell_quote("::/flight recorder.log"));
  const std::vector<uint8_t> data = pattern(9000, 1);
  EXPECT_TRUE(r.out == std::string(data.begin(), data.end()));
  const CommandResult fsck = harness::fsck_fat(image);
  EXPECT_EQ(0, fsck.status) << fsck.out;
}

// The kind's name becomes the suffix of each test's name, so a failure shows the FAT type.
// GoogleTest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Kinds, FatPeers, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FatKind>& i) { return std::string(i.param.name); });

// A card as it comes from a shop: a partition table in the first sector and
// the volume further in. The layer finds it and writes inside it only.
TEST(FatPartitions, TheVolumeInTheFirstFatPartitionIsUsedAndNothingOutsideItIsWritten) {
  TempDir tmp;
  const std::string part = tmp.path("part.img");
  CommandResult r = harness::make_fat_image(part, "-F 16 -s 2", 16384);
  ASSERT_EQ(0, r.status) << r.out;
  std::vector<uint8_t> vol;
  ASSERT_TRUE(harness::read_file(part, &vol));
  // A static constant can be used inside the lambda without a capture. 2048 sectors put the volume
  // 1 MiB into the card.
  static constexpr uint32_t kStart = 2048;
  const uint32_t count = static_cast<uint32_t>(vol.size() / 512);
  std::vector<uint8_t>& img = fat_disk().image;
  img.assign(kStart * 512, 0);
  img.insert(img.end(), vol.begin(), vol.end());
  // An empty first entry, then the FAT16 partition (type 0x0E, LBA).
  uint8_t* pte = &img[446 + 16];
  pte[4] = 0x0E;
  // An entry keeps its first sector in bytes 8 to 11 and its sector count in bytes 12 to 15,
  // lowest byte first: 2048 is 0x800 and is stored as 00 08 00 00.
  for (int i = 0; i < 4; ++i) pte[8 + i] = static_cast<uint8_t>(kStart >> (8 * i)), pte[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  // These two bytes are the signature that marks the sector as a valid boot record.
  img[510] = 0x55, img[511] = 0xAA;
  static std::vector<uint8_t> got;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    EXPECT_EQ(kStart, g_fs.volbase);
    ASSERT_EQ(FR_OK, f_mkdir("in the partition"));
    ASSERT_EQ(FR_OK, write_whole("in the partition/data.bin", pattern(30000, 3)));
    ASSERT_EQ(FR_OK, f_setlabel("PART"));
    ASSERT_EQ(FR_OK, read_whole("in the partition/data.bin", &got));
  });
  EXPECT_EQ(pattern(30000, 3), got);
  // This has to stop the test when nothing was written, because the next two lines dereference the
  // first and last elements. They are taken as the lowest and highest sector, which bounds all the
  // others.
  ASSERT_FALSE(fat_disk().written.empty());
  EXPECT_GE(*fat_disk().written.begin(), kStart);
  EXPECT_LT(*fat_disk().written.rbegin(), kStart + count);
  // Cuts the volume out of the card again, with the layer's changes, so that the tools can open it
  // as a plain image without an offset.
  vol.assign(img.begin() + kStart * 512, img.end());
  ASSERT_TRUE(harness::write_file(part, vol));
  r = mtools("mtype", part, shell_quote("::/in the partition/data.bin"));
  EXPECT_TRUE(r.out == std::string(got.begin(), got.end()));
  r = harness::fsck_fat(part);
  EXPECT_EQ(0, r.status) << r.out;
}

}  // namespace
