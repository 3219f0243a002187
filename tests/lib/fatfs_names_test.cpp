// Names: which become plain 8.3 entries (with the lower-case bits) and which
// need long-name parts, the 8.3 aliases and their numeric tails, the
// checksum that ties the parts to their entry, lookups without regard to
// case, and the names no FAT volume may hold.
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

// Every test formats its own volume in the test disk, mounts it through g_fs inside run_on_core
// and makes its files with FatFs calls. The outcome is judged from two sides: f_stat, f_open and
// f_readdir show what the layer reports, while root_entries and stored decode the directory bytes
// in fat_disk().image. Those two see only what has already reached the disk, and only the root
// directory of a FAT12 or FAT16 layout. Names stay on the volume for the whole of a test, so the
// order in which they are created matters.
FATFS g_fs;

// The raw entries of the root of the FAT16 volume in the test disk, in
// order, stopping at the end marker.
struct RawEntry {
  std::string name;  // the 11 bytes
  uint8_t attr;
  uint8_t nt_case;
  uint8_t checksum;  // of a long-name part
};

std::vector<RawEntry> root_entries() {
  const std::vector<uint8_t>& img = fat_disk().image;
  // The root follows the reserved sectors (bytes 14 and 15) and the FATs: their number in byte 16
  // times their 16-bit size in bytes 22 and 23. With 4 reserved sectors and 2 FATs of 32 sectors
  // it starts at sector 4 + 2 * 32 = 68. FAT32 keeps 0 in that size field, so this holds for FAT12
  // and FAT16 only.
  const unsigned root = (img[14] | img[15] << 8) + img[16] * (img[22] | img[23] << 8);
  std::vector<RawEntry> out;
  for (unsigned i = 0; i < 512; ++i) {
    const uint8_t* e = &img[root * 512 + i * 32];
    // A first byte of 0 means that neither this entry nor a later one is in use. Deleted entries
    // begin with 0xE5 and stay in the result, which the removal test depends on.
    if (e[0] == 0) break;
    out.push_back({std::string(reinterpret_cast<const char*>(e), 11), e[11], e[12], e[13]});
  }
  return out;
}

// The entry of `sfn` and the number of long-name parts right before it
// (none if they are deleted or belong to another entry).
struct Stored {
  bool found = false;
  uint8_t nt_case = 0;
  int lfn_parts = 0;
};

Stored stored(const std::string& sfn) {
  const std::vector<RawEntry> es = root_entries();
  Stored s;
  for (std::size_t i = 0; i < es.size(); ++i) {
    // Attribute 0x0F marks a long-name part, whose first 11 bytes are not a short name. The
    // comparison takes all 11 bytes, padded with spaces and without a dot.
    if (es[i].name != sfn || es[i].attr == 0x0F || static_cast<uint8_t>(es[i].name[0]) == 0xE5) continue;
    s.found = true;
    s.nt_case = es[i].nt_case;
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256: from 0x01 the rotation
    // gives 0x80, and adding 'A' (0x41) gives 0xC1.
    for (char c : sfn) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    // Parts sit directly before their entry, so the walk goes backwards and ends at the first one
    // that is no part or carries another checksum.
    for (std::size_t k = i; k > 0 && es[k - 1].attr == 0x0F && es[k - 1].checksum == sum; --k) ++s.lfn_parts;
  }
  return s;
}

TEST(FatNames, EightDotThreeNamesLongNamesAndTheirAliases) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 16 -s 2", 8192, &why)) << why;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    struct Case {
      const char* name;
      const char* sfn;  // as stored
      uint8_t nt_case;
      int lfn_parts;
      const char* altname;
    };
    // The cases share one volume, in this order: "long file name 2.wav" gets ~2 because ~1 is
    // taken by then. In nt_case 0x08 means a lower-case base and 0x10 a lower-case extension, so
    // "hello.txt" has 0x18. Mixed case within the base cannot be expressed that way and costs a
    // long-name part. A part holds 13 UTF-16 units: "Hello.txt.bak" just fits one, the 18 of "long
    // file name.wav" need two.
    const Case cases[] = {
        {"README", "README     ", 0x00, 0, "README"},
        {"hello.txt", "HELLO   TXT", 0x18, 0, "HELLO.TXT"},
        {"notes.TXT", "NOTES   TXT", 0x08, 0, "NOTES.TXT"},
        {"DATA.bin", "DATA    BIN", 0x10, 0, "DATA.BIN"},
        {"Hello.txt.bak", "HELLOT~1BAK", 0x00, 1, "HELLOT~1.BAK"},
        {"Mixed.txt", "MIXED   TXT", 0x00, 1, "MIXED.TXT"},
        {"long file name.wav", "LONGFI~1WAV", 0x00, 2, "LONGFI~1.WAV"},
        {"long file name 2.wav", "LONGFI~2WAV", 0x00, 2, "LONGFI~2.WAV"},
        {"x.tar.gz", "XTAR~1  GZ ", 0x00, 1, "XTAR~1.GZ"},
        {".hidden", "HIDDEN~1   ", 0x00, 1, "HIDDEN~1"},
        {"a+b;c=d[e].f", "A_B_C_~1F  ", 0x00, 1, "A_B_C_~1.F"},
        {"twelvechars.html", "TWELVE~1HTM", 0x00, 2, "TWELVE~1.HTM"},
        {"été.wav", "_T_~1   WAV", 0x00, 1, "_T_~1.WAV"},
        {"\xF0\x9F\xA4\x96 robot.txt", "_ROBOT~1TXT", 0x00, 1, "_ROBOT~1.TXT"},
        {"$x{1}~", "$X{1}~     ", 0x08, 0, "$X{1}~"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(FR_OK, write_whole(c.name, pattern(10, 1)));
      const Stored s = stored(c.sfn);
      EXPECT_TRUE(s.found);
      EXPECT_EQ(c.nt_case, s.nt_case);
      EXPECT_EQ(c.lfn_parts, s.lfn_parts);
      FILINFO fi;
      ASSERT_EQ(FR_OK, f_stat(c.name, &fi));
      EXPECT_STREQ(c.name, fi.fname);
      EXPECT_STREQ(c.altname, fi.altname);
      // The alias reaches the same file.
      ASSERT_EQ(FR_OK, f_stat(c.altname, &fi));
      EXPECT_STREQ(c.name, fi.fname);
    }
  });
}

TEST(FatNames, LookupsIgnoreCaseAndTrailingDotsAndCreatingTheSameNameFindsTheFile) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 16 -s 2", 8192, &why)) << why;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("Song Élan Ωmega.wav", pattern(100, 2)));
    ASSERT_EQ(FR_OK, write_whole("plain.txt", pattern(50, 3)));
    // These vary the case of letters outside ASCII too, the leading separator, the drive prefix,
    // and trailing dots and spaces.
    const char* same[] = {"song élan ωmega.wav", "SONG ÉLAN ΩMEGA.WAV", "/Song Élan Ωmega.wav", "\\Song Élan Ωmega.wav.",
                          "0:Song Élan Ωmega.wav", "Song Élan Ωmega.wav  "};
    for (const char* p : same) {
      SCOPED_TRACE(p);
      std::vector<uint8_t> got;
      ASSERT_EQ(FR_OK, read_whole(p, &got));
      EXPECT_EQ(pattern(100, 2), got);
    }
    for (const char* p : {"PLAIN.TXT", "Plain.Txt", "plain.txt."}) {
      FIL f;
      SCOPED_TRACE(p);
      // FA_CREATE_NEW fails with FR_EXIST only if the lookup finds the file, so nothing is opened
      // here and nothing needs closing.
      EXPECT_EQ(FR_EXIST, f_open(&f, p, FA_WRITE | FA_CREATE_NEW));
    }
    // Creating under another case writes into the one file.
    ASSERT_EQ(FR_OK, write_whole("PLAIN.TXT", pattern(7, 4)));
    DIR d;
    ASSERT_EQ(FR_OK, f_opendir(&d, ""));
    FILINFO fi;
    int n = 0;
    for (; f_readdir(&d, &fi) == FR_OK && fi.fname[0] != 0; ++n) {
    }
    // A third entry would mean that "PLAIN.TXT" had become a file of its own.
    EXPECT_EQ(2, n);
    ASSERT_EQ(FR_OK, f_stat("plain.txt", &fi));
    EXPECT_STREQ("plain.txt", fi.fname);  // the entry keeps its first name
    EXPECT_EQ(7u, fi.fsize);
  });
}

TEST(FatNames, NamesNoVolumeMayHoldAreRefused) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 12", 1440, &why)) << why;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    const std::string longest(255, 'n');
    const std::string too_long(256, 'n');
    struct Case {
      std::string name;
      FRESULT expected;
    };
    // "a:b" fails differently because the text before a colon is taken as a drive. The literals
    // with \x01 and \x7F are split since the "b" after them would otherwise be read as another hex
    // digit.
    const Case cases[] = {
        {"a*b", FR_INVALID_NAME},
        {"a?b", FR_INVALID_NAME},
        {"a<b", FR_INVALID_NAME},
        {"a>b", FR_INVALID_NAME},
        {"a|b", FR_INVALID_NAME},
        {"a\"b", FR_INVALID_NAME},
        {"a\x01" "b", FR_INVALID_NAME},
        {"a\x7F" "b", FR_INVALID_NAME},
        {".", FR_INVALID_NAME},
        {"..", FR_INVALID_NAME},
        {"...", FR_INVALID_NAME},
        {"   ", FR_INVALID_NAME},
        {"bad\xC3", FR_INVALID_NAME},  // UTF-8 cut short
        {"bad\xC0\xAF", FR_INVALID_NAME},  // overlong
        {"bad\xED\xA0\x80", FR_INVALID_NAME},  // a surrogate
        {too_long, FR_INVALID_NAME},
        {"a:b", FR_INVALID_DRIVE},
        {"./x", FR_INVALID_NAME},
        {longest, FR_OK},
        {"a b", FR_OK},
        {"x.y.z", FR_OK},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      FIL f;
      const FRESULT res = f_open(&f, c.name.c_str(), FA_WRITE | FA_CREATE_ALWAYS);
      EXPECT_EQ(c.expected, res);
      if (res == FR_OK) {
        EXPECT_EQ(FR_OK, f_close(&f));
        FILINFO fi;
        ASSERT_EQ(FR_OK, f_stat(c.name.c_str(), &fi));
        EXPECT_EQ(c.name, fi.fname);
      }
    }
    EXPECT_EQ(FR_INVALID_NAME, f_mkdir("a*"));
  });
}

TEST(FatNames, ManyNamesSharingAPrefixGetDistinctAliases) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 16 -s 2", 8192, &why)) << why;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, f_mkdir("logs"));
    std::vector<std::string> alts;
    for (int i = 0; i < 120; ++i) {
      const std::string name = "logs/measurement " + std::to_string(i) + ".csv";
      // Length and seed both come from i, so reading through an alias below shows whether it leads
      // to the right file. The first file is empty.
      ASSERT_EQ(FR_OK, write_whole(name.c_str(), pattern(i, i)));
      FILINFO fi;
      ASSERT_EQ(FR_OK, f_stat(name.c_str(), &fi));
      alts.push_back(fi.altname);
    }
    EXPECT_EQ("MEASUR~1.CSV", alts[0]);
    EXPECT_EQ("MEASUR~4.CSV", alts[3]);
    for (std::size_t i = 0; i < alts.size(); ++i) {
      SCOPED_TRACE(alts[i]);
      // The position of the dot is the length of the base name. An alias without a dot fails too,
      // as npos is far above 8.
      EXPECT_LE(alts[i].find('.'), 8u);
      for (std::size_t k = 0; k < i; ++k) EXPECT_NE(alts[k], alts[i]);
      std::vector<uint8_t> got;
      ASSERT_EQ(FR_OK, read_whole(("logs/" + alts[i]).c_str(), &got));
      EXPECT_EQ(pattern(i, static_cast<uint32_t>(i)), got);
    }
  });
}

TEST(FatNames, RemovingAFileFreesItsLongNamePartsForNewNames) {
  std::string why;
  ASSERT_TRUE(harness::format_disk("-F 16 -s 2", 8192, &why)) << why;
  run_on_core([] {
    ASSERT_EQ(FR_OK, f_mount(&g_fs, "", 1));
    ASSERT_EQ(FR_OK, write_whole("a rather long name for a file.txt", pattern(1, 1)));
    const std::size_t used = root_entries().size();
    EXPECT_EQ(4u, used);  // three parts and the entry
    ASSERT_EQ(FR_OK, f_unlink("A RATHER LONG NAME FOR A FILE.TXT"));
    // The long-name parts must be marked deleted along with the entry, not just the entry itself.
    for (const RawEntry& e : root_entries()) EXPECT_EQ(0xE5, static_cast<uint8_t>(e.name[0]));
    // The freed run is taken again rather than the directory growing.
    ASSERT_EQ(FR_OK, write_whole("another long name of a file.txt", pattern(1, 2)));
    // The new name has 31 characters, so it also needs three parts and an entry and fits the freed
    // run of four. Deleted entries are counted as well, so a run placed after the old one would
    // give 8.
    EXPECT_EQ(used, root_entries().size());
    FILINFO fi;
    EXPECT_EQ(FR_NO_FILE, f_stat("a rather long name for a file.txt", &fi));
    EXPECT_EQ(FR_OK, f_stat("another long name of a file.txt", &fi));
  });
}

}  // namespace
