// Damaged cards: wrong boot sectors, truncated images, cluster chains that
// loop, end early or leave the volume, directory entries pointing past the
// volume or back up the tree, broken long names. Every operation returns,
// with the FatFs code a user can read, never asks the disk for a sector
// past its end, and reading never writes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fatfs/ff.h"
#include "harness/fat_disk.h"
#include "harness/fat_image.h"
#include "harness/fat_tools.h"

using harness::CommandResult;
using harness::fat_disk;
using harness::FatGeometry;
using harness::pattern;
using harness::put_le;
using harness::read_whole;
using harness::run_on_core;
using harness::set_fat_entry;
using harness::shell_quote;
using harness::TempDir;
using harness::write_whole;

namespace {

// Drives FatFs over card images held in memory, each spoiled in one chosen way, and compares the
// returned codes with a table. sample() builds the sound images with command-line tools, cases()
// pairs a damage function with expected codes, and run_op() turns an operation's name into the
// FatFs call. The first test runs the whole table on fresh copies of the images; the second
// repairs one card through FatFs and lets fsck judge the result. Both mount through this one
// object, so a mount has to come before any other operation on a new card.
FATFS g_fs;
using Image = std::vector<uint8_t>;

// A volume made and filled by the tools: FILE.BIN over 40 clusters, a long
// name, DIR with a file and SUB.
Image sample(const std::string& options, unsigned kib) {
  // Setup problems are reported with EXPECT because ASSERT macros cannot be used in a function
  // that returns a value.
  TempDir tmp;
  const std::string image = tmp.path("card.img");
  CommandResult r = harness::make_fat_image(image, options, kib);
  EXPECT_EQ(0, r.status) << r.out;
  Image img;
  EXPECT_TRUE(harness::read_file(image, &img));
  // The image is read once before filling just to learn the cluster size: byte 13 of the boot
  // sector holds sectors per cluster. With 2 there, a cluster is 1024 bytes and FILE.BIN gets
  // 40960, so its chain has 40 links whatever the options were.
  const unsigned cluster = img[13] * 512u;
  const std::string tree = tmp.path("tree");
  r = harness::run_command("mkdir -p " + shell_quote(tree + "/DIR/SUB"));
  EXPECT_TRUE(harness::write_file(tree + "/DIR/INNER.TXT", pattern(100, 1)));
  EXPECT_TRUE(harness::write_file(tree + "/DIR/SUB/DEEP.TXT", pattern(10, 2)));
  EXPECT_TRUE(harness::write_file(tree + "/FILE.BIN", pattern(40 * cluster, 3)));
  EXPECT_TRUE(harness::write_file(tree + "/Long Name File.txt", pattern(700, 4)));
  r = harness::run_command("cd " + shell_quote(tree) + " && /usr/bin/mcopy -s -i " + shell_quote(image) + " * ::/");
  EXPECT_EQ(0, r.status) << r.out;
  // Read again, since the first copy predates mcopy and holds an empty volume.
  EXPECT_TRUE(harness::read_file(image, &img));
  return img;
}

// What the tests do on each damaged card, in this order: first only
// reading, then changing.
const char* const kReadOps[] = {"mount", "read FILE.BIN", "read long", "list DIR", "list DIR/SUB", "tree", "stat FILE.BIN",
                                "free", "label"};
// The card is not restored between operations, so each one sees what the earlier ones changed.
// "unlink DIR" finds DIR still holding INNER.TXT and SUB, which is why a good card answers
// FR_DENIED.
const char* const kWriteOps[] = {"create", "mkdir", "unlink FILE.BIN", "unlink DIR"};

// Runs one operation by the name used in the lists above and in Case::expected; a name added there
// needs a branch here. Data, counts and labels that come back are dropped, as the result code is
// what the tests compare.
FRESULT run_op(const std::string& op) {
  std::vector<uint8_t> data;
  // Option 1 mounts at once, so boot sector trouble shows here. FatFs keeps the object registered
  // even when this fails, and later calls try the mount again, which is how they come to give the
  // same code.
  if (op == "mount") return f_mount(&g_fs, "", 1);
  if (op == "read FILE.BIN") return read_whole("FILE.BIN", &data);
  if (op == "read long") return read_whole("Long Name File.txt", &data);
  if (op == "list DIR" || op == "list DIR/SUB") {
    DIR d;
    // substr(5) drops "list ", leaving "DIR" or "DIR/SUB" as the path.
    FRESULT res = f_opendir(&d, op.substr(5).c_str());
    FILINFO fi;
    // FatFs signals the end of a directory by FR_OK with an empty name, so a full listing leaves
    // FR_OK in res and a broken one leaves the error that stopped it.
    while (res == FR_OK && (res = f_readdir(&d, &fi)) == FR_OK && fi.fname[0] != 0) {
    }
    return res;
  }
  if (op == "tree") {
    char path[256] = "";
    unsigned n = 0;
    bool deep = false;
    return harness::scan_tree(path, sizeof path, &n, &deep);
  }
  if (op == "stat FILE.BIN") {
    FILINFO fi;
    return f_stat("FILE.BIN", &fi);
  }
  if (op == "free") {
    DWORD n;
    FATFS* fs;
    return f_getfree("", &n, &fs);
  }
  if (op == "label") {
    char label[34];
    DWORD vsn;
    return f_getlabel("", label, &vsn);
  }
  if (op == "create") return write_whole("new file.txt", pattern(3000, 5));
  if (op == "mkdir") return f_mkdir("newdir");
  if (op == "unlink FILE.BIN") return f_unlink("FILE.BIN");
  if (op == "unlink DIR") return f_unlink("DIR");
  // The explicit failure matters: FR_INT_ERR alone could pass for a code that a case expects.
  ADD_FAILURE() << "no operation " << op;
  return FR_INT_ERR;
}

// One way of spoiling a card. The damage function gets the image to change and the geometry of the
// sound one. A case that stops after `expected` keeps any = true, so its unnamed operations are
// still run but not compared with `others`.
struct Case {
  const char* what;
  int image;  // 0: FAT16, 1: FAT32
  std::function<void(Image&, const FatGeometry&)> damage;
  std::map<std::string, FRESULT> expected;  // operations not named may give any code
  FRESULT others = FR_OK;  // what the operations not named give, unless `any`
  bool any = true;
};

// Gives the byte offset in the image of a root entry, so a field is reached by adding its offset,
// such as 28 for the file size. The name is in on-disk form: 8 + 3 characters padded with spaces,
// no dot.
std::size_t entry(const Image& img, const FatGeometry& g, const char* sfn) {
  return harness::find_entry(img, g, 0, sfn);
}
// Looks inside DIR by way of the cluster in DIR's own entry, so it has to be called before that
// entry is damaged.
std::size_t dir_entry(const Image& img, const FatGeometry& g, const char* sfn) {
  return harness::find_entry(img, g, harness::entry_cluster(img, entry(img, g, "DIR        ")), sfn);
}
uint32_t file_cluster(const Image& img, const FatGeometry& g) {
  return harness::entry_cluster(img, entry(img, g, "FILE    BIN"));
}

std::vector<Case> cases() {
  // Makes a damage function that overwrites one little-endian boot sector field of the given
  // width. The inner lambda copies its values, because it is called long after boot() has
  // returned.
  const auto boot = [](unsigned at, uint32_t v, unsigned bytes) {
    return [=](Image& img, const FatGeometry&) { put_le(img, at, v, bytes); };
  };
  // Cases using this also set others to FR_NO_FILESYSTEM and any to false, so later operations
  // must give the mount's code too.
  const std::map<std::string, FRESULT> no_fs = {{"mount", FR_NO_FILESYSTEM}};
  // Clusters are numbered from 2, so g.clusters + 1 is the last one and g.clusters + 100 lies
  // outside. Cases changing file_cluster + 1 or + 3 rely on FILE.BIN lying in consecutive
  // clusters. Size fields that exist in a 16-bit and a 32-bit form are set together, since a zero
  // in the short one sends the reader to the long one. A root of 500 entries takes 16000 bytes,
  // not a whole number of sectors. The long name's 18 characters need two entries; the one 32
  // bytes before the short entry holds the first 13.
  std::vector<Case> c = {
      {"a good card", 0, [](Image&, const FatGeometry&) {}, {{"unlink DIR", FR_DENIED}}, FR_OK, false},
      {"a good FAT32 card", 1, [](Image&, const FatGeometry&) {}, {{"unlink DIR", FR_DENIED}}, FR_OK, false},
      // Boot sectors: no volume to work on, whatever is asked.
      {"a zeroed boot sector", 0, [](Image& img, const FatGeometry&) { std::fill_n(img.begin(), 512, 0); }, no_fs,
       FR_NO_FILESYSTEM, false},
      {"no jump instruction", 0, boot(0, 0, 1), no_fs, FR_NO_FILESYSTEM, false},
      {"1024-byte sectors", 0, boot(11, 1024, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"0-byte sectors", 0, boot(11, 0, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"3 sectors per cluster", 0, boot(13, 3, 1), no_fs, FR_NO_FILESYSTEM, false},
      {"0 sectors per cluster", 0, boot(13, 0, 1), no_fs, FR_NO_FILESYSTEM, false},
      {"no reserved sectors", 0, boot(14, 0, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"no FATs", 0, boot(16, 0, 1), no_fs, FR_NO_FILESYSTEM, false},
      {"three FATs", 0, boot(16, 3, 1), no_fs, FR_NO_FILESYSTEM, false},
      {"FATs of no size", 0, [](Image& img, const FatGeometry&) { put_le(img, 22, 0, 2), put_le(img, 36, 0, 4); }, no_fs,
       FR_NO_FILESYSTEM, false},
      {"FATs too small for the clusters", 0, boot(22, 1, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"fewer sectors than the FATs take", 0,
       [](Image& img, const FatGeometry&) { put_le(img, 19, 40, 2), put_le(img, 32, 0, 4); }, no_fs, FR_NO_FILESYSTEM,
       false},
      {"a root of 500 entries", 0, boot(17, 500, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"FAT16 without root entries", 0, boot(17, 0, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"FAT32 root cluster 0", 1, boot(44, 0, 4), no_fs, FR_NO_FILESYSTEM, false},
      {"FAT32 root cluster past the volume", 1, boot(44, 0x0FFFFFF0, 4), no_fs, FR_NO_FILESYSTEM, false},
      {"FAT32 version 1", 1, boot(42, 1, 2), no_fs, FR_NO_FILESYSTEM, false},
      {"a partition table pointing past the card", 0,
       [](Image& img, const FatGeometry&) {
         // Stops at 510 to keep the signature in the last two bytes, without which the sector
         // would not count as a partition table. The first table entry begins at 446, with its
         // type at +4, first sector at +8 and length at +12. The start, 268435456, is far beyond
         // the 32768 sectors of a 16384 KiB image.
         std::fill_n(img.begin(), 510, 0);
         img[446 + 4] = 0x0E;
         put_le(img, 446 + 8, 0x10000000, 4);
         put_le(img, 446 + 12, 1000, 4);
       },
       no_fs, FR_NO_FILESYSTEM, false},
      {"an image cut inside its FAT", 0, [](Image& img, const FatGeometry&) { img.resize(8 * 512); }, no_fs,
       FR_NO_FILESYSTEM, false},
      {"an empty image", 0, [](Image& img, const FatGeometry&) { img.clear(); }, {{"mount", FR_DISK_ERR}}, FR_DISK_ERR,
       false},
      // Cluster chains.
      {"a file whose chain loops back", 0,
       [](Image& img, const FatGeometry& g) { set_fat_entry(img, g, file_cluster(img, g) + 3, file_cluster(img, g)); },
       {{"read FILE.BIN", FR_INT_ERR}, {"unlink FILE.BIN", FR_OK}}},
      {"a file whose chain loops on one cluster", 0,
       [](Image& img, const FatGeometry& g) { set_fat_entry(img, g, file_cluster(img, g), file_cluster(img, g)); },
       {{"read FILE.BIN", FR_INT_ERR}, {"unlink FILE.BIN", FR_OK}}},
      {"a chain ending early", 0,
       [](Image& img, const FatGeometry& g) { set_fat_entry(img, g, file_cluster(img, g) + 1, 0xFFFF); },
       {{"read FILE.BIN", FR_INT_ERR}, {"stat FILE.BIN", FR_OK}}},
      {"a chain running into a free cluster", 0,
       [](Image& img, const FatGeometry& g) { set_fat_entry(img, g, file_cluster(img, g) + 1, g.clusters + 1); set_fat_entry(img, g, g.clusters + 1, 0); },
       {{"read FILE.BIN", FR_INT_ERR}}},
      {"a chain link past the volume", 0,
       [](Image& img, const FatGeometry& g) { set_fat_entry(img, g, file_cluster(img, g) + 1, g.clusters + 100); },
       {{"read FILE.BIN", FR_INT_ERR}}},
      // Directory entries.
      {"a file starting past the volume", 0,
       [](Image& img, const FatGeometry& g) { harness::set_entry_cluster(img, entry(img, g, "FILE    BIN"), 0xFFF0); },
       {{"read FILE.BIN", FR_INT_ERR}, {"stat FILE.BIN", FR_OK}, {"unlink FILE.BIN", FR_OK}}},
      {"a file starting at cluster 1", 0,
       [](Image& img, const FatGeometry& g) { harness::set_entry_cluster(img, entry(img, g, "FILE    BIN"), 1); },
       {{"read FILE.BIN", FR_INT_ERR}}},
      {"a file longer than its chain", 0,
       [](Image& img, const FatGeometry& g) { put_le(img, entry(img, g, "FILE    BIN") + 28, 100 * g.cluster_bytes(), 4); },
       {{"read FILE.BIN", FR_INT_ERR}}},
      {"a file with bytes but no cluster", 0,
       [](Image& img, const FatGeometry& g) { harness::set_entry_cluster(img, entry(img, g, "FILE    BIN"), 0); },
       {{"read FILE.BIN", FR_INT_ERR}}},
      {"a directory past the volume", 0,
       [](Image& img, const FatGeometry& g) { harness::set_entry_cluster(img, entry(img, g, "DIR        "), 0xFFF0); },
       {{"list DIR", FR_INT_ERR}, {"tree", FR_INT_ERR}, {"read FILE.BIN", FR_OK}, {"unlink DIR", FR_OK}}},
      {"a directory in a file's clusters", 0,
       [](Image& img, const FatGeometry& g) {
         // The listing now meets FILE.BIN's pattern bytes where entries should be. FILE.BIN's own
         // entry and chain are untouched, so it must still read.
         harness::set_entry_cluster(img, entry(img, g, "DIR        "), file_cluster(img, g));
       },
       {{"list DIR", FR_INT_ERR}, {"read FILE.BIN", FR_OK}}},
      {"a directory at cluster 0 (the root's)", 0,
       [](Image& img, const FatGeometry& g) { harness::set_entry_cluster(img, entry(img, g, "DIR        "), 0); },
       {{"list DIR", FR_INT_ERR}, {"tree", FR_INT_ERR}}},
      {"a directory pointing back at its parent", 0,
       [](Image& img, const FatGeometry& g) {
         // Opening DIR/SUB would show DIR again, and a tree walk would descend without end. DIR
         // itself is unharmed, hence FR_OK for its own listing.
         harness::set_entry_cluster(img, dir_entry(img, g, "SUB        "), harness::entry_cluster(img, entry(img, g, "DIR        ")));
       },
       {{"list DIR", FR_OK}, {"list DIR/SUB", FR_INT_ERR}, {"tree", FR_INT_ERR}}},
      {"a directory chain looping on itself", 0,
       [](Image& img, const FatGeometry& g) {
         // DIR has a handful of entries where a 1024-byte cluster takes 32, so a listing could
         // finish without following the link. The case still expects FR_INT_ERR for it.
         const uint32_t d = harness::entry_cluster(img, entry(img, g, "DIR        "));
         set_fat_entry(img, g, d, d);
       },
       {{"list DIR", FR_INT_ERR}, {"list DIR/SUB", FR_INT_ERR}, {"read FILE.BIN", FR_OK}}},
      {"a FAT32 root chain looping", 1,
       [](Image& img, const FatGeometry& g) { set_fat_entry(img, g, g.rootclus, g.rootclus); },
       {{"mount", FR_OK}, {"free", FR_OK}}, FR_INT_ERR,
       false},
      {"a long name with a wrong checksum", 0,
       [](Image& img, const FatGeometry& g) { img[entry(img, g, "LONGNA~1TXT") - 32 + 13] ^= 0x55; },
       {{"read long", FR_NO_FILE}, {"tree", FR_OK}}},
      {"a long name missing its first part", 0,
       [](Image& img, const FatGeometry& g) { img[entry(img, g, "LONGNA~1TXT") - 32] = 0xE5; },
       {{"read long", FR_NO_FILE}, {"tree", FR_OK}}},
      {"FSInfo counting more clusters than there are", 1,
       [](Image& img, const FatGeometry&) { put_le(img, 512 + 488, 0x7FFFFFFF, 4); }, {{"free", FR_OK}}},
      // A card shorter than its volume: what lies past the end fails as a
      // disk error when used.
      {"an image cut after its first clusters", 0,
       [](Image& img, const FatGeometry& g) { img.resize(g.cluster_offset(2 + 6)); },
       {{"mount", FR_OK}, {"read FILE.BIN", FR_DISK_ERR}, {"list DIR", FR_OK}, {"tree", FR_OK}, {"create", FR_DISK_ERR}}},
  };
  return c;
}

TEST(FatBadInput, EachDamageGivesAReadableCodeAndNothingOutsideTheCardIsTouched) {
  // The lambda given to run_on_core captures nothing, so the data it shares with the test has
  // static storage.
  static Image images[2];
  // The cluster count decides the FAT type. 16384 KiB in 1 KiB clusters gives somewhat under
  // 16384, within FAT16's range; 34000 KiB in 512-byte clusters gives at most 68000, which stays
  // above FAT32's minimum of 65525 after the FATs are taken off.
  images[0] = sample("-F 16 -s 2", 16384);
  images[1] = sample("-F 32 -s 1", 34000);
  static const std::vector<Case> all = cases();
  static std::vector<std::string> log;
  run_on_core([] {
    for (const Case& c : all) {
      SCOPED_TRACE(c.what);
      // Damage goes into a copy, so cases don't add up. The geometry comes from the sound image
      // and stays usable for finding clusters whatever the damage does to the boot sector.
      Image img = images[c.image];
      c.damage(img, harness::fat_geometry(images[c.image]));
      fat_disk().image = img;
      // Disk state and records start afresh, so the checks below speak for this case alone. What
      // g_fs remembers of the previous card is replaced by "mount", the first operation.
      fat_disk().initialised = false;
      fat_disk().written.clear();
      fat_disk().out_of_range = 0;
      const auto check = [&c](const char* op) {
        const FRESULT res = run_op(op);
        // FR_INVALID_PARAMETER is the highest FRESULT value, so this catches numbers that are no
        // FatFs code, even where the case accepts any code.
        EXPECT_LE(res, FR_INVALID_PARAMETER) << op;
        const auto it = c.expected.find(op);
        if (it != c.expected.end()) {
          EXPECT_EQ(it->second, res) << op;
        } else if (!c.any) {
          EXPECT_EQ(c.others, res) << op;
        }
        log.push_back(std::string(c.what) + ": " + op + " " + std::to_string(res));
      };
      for (const char* op : kReadOps) check(op);
      // Has to stand between the two loops: the write operations add to the same record.
      EXPECT_TRUE(fat_disk().written.empty()) << "reading wrote " << fat_disk().written.size() << " sectors";
      for (const char* op : kWriteOps) check(op);
      EXPECT_EQ(0u, fat_disk().out_of_range);
      // Whatever was written lies inside the volume the boot sector gives.
      if (!fat_disk().written.empty()) {
        // The limit comes from the boot sector as damaged, before any operation ran. The record is
        // ordered, so its last element is the highest sector written; with totsec 1000 that may be
        // 999 at most.
        const FatGeometry g = harness::fat_geometry(img);
        EXPECT_LT(*fat_disk().written.rbegin(), g.totsec);
      }
    }
  });
  // One log line per operation, 9 reading and 4 changing, so 13 for each case. A smaller total
  // means the loop on the core did not get through the table.
  EXPECT_EQ(all.size() * (std::size(kReadOps) + std::size(kWriteOps)), log.size());
}

// After the damage is repaired by removing what was broken, the tools find
// the card sound.
TEST(FatBadInput, RemovingABrokenFileLeavesACardFsckAccepts) {
  static Image img = sample("-F 16 -s 2", 16384);
  const FatGeometry g = harness::fat_geometry(img);
  // 0xFFF0 is 65520, while this volume has fewer than 16384 clusters. The FAT is left alone, so
  // FILE.BIN's 40 clusters stay marked as used with no entry leading to them.
  harness::set_entry_cluster(img, harness::find_entry(img, g, 0, "FILE    BIN"), 0xFFF0);
  fat_disk().image = img;
  run_on_core([] {
    // A failed ASSERT leaves just the lambda; the fsck part below still runs.
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    EXPECT_EQ(FR_INT_ERR, run_op("read FILE.BIN"));
    EXPECT_EQ(FR_OK, f_unlink("FILE.BIN"));
    // Reusing the name shows that the removal freed it. The 5000 bytes take 5 new clusters, as the
    // 40 old ones are still marked used.
    EXPECT_EQ(FR_OK, write_whole("FILE.BIN", pattern(5000, 6)));
  });
  TempDir tmp;
  ASSERT_TRUE(harness::write_file(tmp.path("card.img"), fat_disk().image));
  // The old chain is lost (its entry pointed elsewhere): fsck reclaims it,
  // and finds nothing else.
  const CommandResult r = harness::fsck_fat(tmp.path("card.img"));
  // The lost chain must be reported, while the name FILE.BIN must not appear, which would mean
  // that fsck had a complaint about the new file.
  EXPECT_NE(std::string::npos, r.out.find("unused clusters")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("FILE.BIN")) << r.out;
}

}  // namespace
