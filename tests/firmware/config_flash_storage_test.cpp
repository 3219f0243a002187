// The configuration blocks in flash sector 11: the chain of saves, loads of
// the newest valid block, erases when the region is full, refusal of damaged
// blocks without reading outside the sector, and saves cut off by a power
// loss at every byte.
#include "config_flash_storage.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crc/crc32.h"
#include "flash/flash.h"
#include "harness/machine.h"
#include "parameter/parameter.h"
#include "peers/python3.h"
#include "flash_model.h"

namespace {

constexpr std::size_t kSector = 0x20000;  // the shell's region: the whole sector
constexpr std::size_t kAsebaRegion = 0x8000;

uint8_t* region() { return _config_start; }
mcu::FlashInterface& chip() { return mcu::flash(); }
// The sector as the chip holds it, for damage done from outside the firmware.
uint8_t* raw() { return chip().memory().data() + (_config_start - reinterpret_cast<uint8_t*>(FLASH_BASE)); }

uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The tree the firmware saves: "aseba" with "id" and the settings "0".."31",
// plus a namespace with a scalar and a parameter that never gets a value.
struct Settings {
  parameter_namespace_t root, aseba, extra;
  parameter_t id, setting[32], gain, unset;
  char names[32][4];

  Settings() {
    parameter_namespace_declare(&root, nullptr, nullptr);
    parameter_namespace_declare(&extra, &root, "extra");
    parameter_namespace_declare(&aseba, &root, "aseba");
    parameter_integer_declare_with_default(&id, &aseba, "id", 42);
    for (int i = 31; i >= 0; --i) {
      std::snprintf(names[i], sizeof names[i], "%d", i);
      parameter_integer_declare_with_default(&setting[i], &aseba, names[i], 0);
    }
    parameter_scalar_declare_with_default(&gain, &extra, "gain", 1.5f);
    parameter_integer_declare(&unset, &extra, "unset");
  }
  Settings(const Settings&) = delete;

  Settings& with(int base) {
    parameter_integer_set(&id, base);
    for (int i = 0; i < 32; ++i) parameter_integer_set(&setting[i], base + i);
    return *this;
  }
  std::string values() const {
    std::string s = "id=" + std::to_string(parameter_integer_read(&id));
    for (int i = 0; i < 32; ++i) s += " " + std::to_string(parameter_integer_read(&setting[i]));
    s += " gain=" + std::to_string(parameter_scalar_read(&gain));
    s += parameter_defined(&unset) ? " unset=" + std::to_string(parameter_integer_read(&unset))
                                   : " unset=?";
    return s;
  }
};

std::string values_of(int base) { return Settings().with(base).values(); }
std::string defaults() { return Settings().values(); }

// What a restarted board loads: (found, values).
std::pair<bool, std::string> boot() {
  Settings s;
  const bool ok = config_load(&s.root, &_config_start);  // as main loads it
  return {ok, s.values()};
}

void save(int base, std::size_t len = kSector) {
  Settings s;
  s.with(base);
  config_save(region(), len, &s.root);
}

// Offsets of the blocks of the chain from the region start.
std::vector<std::size_t> chain() {
  std::vector<std::size_t> blocks;
  uint8_t* p = region();
  while (p + 12 <= _config_end && config_block_is_valid(p)) {
    blocks.push_back(static_cast<std::size_t>(p - region()));
    p += 12 + le32(p + 4);
  }
  return blocks;
}

std::size_t block_size(std::size_t offset) { return 12 + le32(region() + offset + 4); }

// A block holding `payload`, written with the firmware's own primitives.
void put_block(uint8_t* at, const std::string& payload) {
  flash_unlock();
  flash_write(at + 12, payload.data(), payload.size());
  config_write_block_header(at, static_cast<uint32_t>(payload.size()));
  flash_lock();
}

// A valid block of exactly `size` bytes whose payload names nothing declared.
void put_filler(uint8_t* at, std::size_t size) {
  const std::size_t k = size - 12 - 10;
  std::string payload = "\x81\xA3pad\xDB";
  for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>(k >> shift);
  payload += std::string(k, 'x');
  put_block(at, payload);
}

class ConfigStorage : public ::testing::Test {
 protected:
  void SetUp() override { chip().factory_reset(); }
};

TEST_F(ConfigStorage, FirstSaveErasesAndWritesOneBlockAtTheRegionStart) {
  for (bool garbage : {false, true}) {
    chip().factory_reset();
    if (garbage) std::memset(raw() + 100, 0x00, 64);
    EXPECT_FALSE(boot().first);
    save(7);
    EXPECT_EQ(1u, chip().erase_count(11));
    ASSERT_EQ(std::vector<std::size_t>{0}, chain());
    const std::size_t end = block_size(0);
    EXPECT_EQ(0xFF, region()[end]) << "nothing behind the block";
    EXPECT_EQ(std::make_pair(true, values_of(7)), boot());
  }
}

TEST_F(ConfigStorage, SavesChainAndTheLastOneWins) {
  save(1);
  save(2);
  save(3);
  const std::size_t a = block_size(0);
  EXPECT_EQ((std::vector<std::size_t>{0, a, 2 * a}), chain()) << "back to back, no padding";
  EXPECT_EQ(1u, chip().erase_count(11)) << "appending needs no erase";
  EXPECT_EQ(std::make_pair(true, values_of(3)), boot());
}

TEST_F(ConfigStorage, ABadLengthCrcEndsTheChainEvenWithValidBlocksBehind) {
  save(1);
  save(2);
  save(3);
  const std::size_t second = block_size(0);
  raw()[second] ^= 0x01;
  EXPECT_EQ(std::vector<std::size_t>{0}, chain());
  EXPECT_EQ(std::make_pair(true, values_of(1)), boot());

  save(4);  // the damaged header is not erased flash: start over
  EXPECT_EQ(std::make_pair(true, values_of(4)), boot());
  EXPECT_EQ(std::vector<std::size_t>{0}, chain());
}

TEST_F(ConfigStorage, AnUndefinedParameterIsNotSavedAndStaysUndefined) {
  save(5);
  const auto r = peers::python3(R"(
import sys, msgpack
data = open(sys.argv[1], 'rb').read()
print(sorted(msgpack.unpackb(data[12:])["extra"].keys()))
)",
                                std::string(reinterpret_cast<char*>(region()), block_size(0)));
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("['gain']\n", r.out);
  Settings s;
  ASSERT_TRUE(config_load(&s.root, region()));
  EXPECT_FALSE(parameter_defined(&s.unset));
}

TEST_F(ConfigStorage, SavedPayloadDecodesWithTheReferenceImplementation) {
  save(100);
  const auto r = peers::python3(R"(
import sys, json, msgpack, struct, zlib
data = open(sys.argv[1], 'rb').read()
crc_len, length, crc_payload = struct.unpack('<III', data[:12])
payload = data[12:12 + length]
assert crc_len == zlib.crc32(data[4:8], 0xDEADBEEF), 'length crc'
assert crc_payload == zlib.crc32(payload, 0xDEADBEEF), 'payload crc'
tree = msgpack.unpackb(payload)
assert all(type(v) is int for v in tree["aseba"].values())
print(json.dumps(tree))
)",
                                std::string(reinterpret_cast<char*>(region()), block_size(0)));
  ASSERT_EQ(0, r.status) << r.out;
  std::string expected = R"({"aseba": {)";
  for (int i = 0; i < 32; ++i)
    expected += "\"" + std::to_string(i) + "\": " + std::to_string(100 + i) + ", ";
  expected += R"("id": 100}, "extra": {"gain": 1.5}})";
  EXPECT_EQ(expected + "\n", r.out);
}

struct RoomCase {
  const char* name;
  long free;  // bytes left behind the chain; negative: the chain passes the region end
  bool erases;
};

TEST_F(ConfigStorage, EraseOnlyWhenTheBlockDoesNotFitBehindTheChain) {
  save(1);
  const long need = static_cast<long>(block_size(0));
  chip().factory_reset();
  const RoomCase cases[] = {
      {"ChainPastTheRegionEnd", -100, true},
      {"NoRoom", 0, true},
      {"OnlyAHeader", 12, true},
      {"HeaderAndOneByte", 13, true},
      {"OneByteShort", need - 1, true},
      {"ExactFit", need, false},
  };
  for (const RoomCase& c : cases) {
    chip().factory_reset();
    save(1, kAsebaRegion);
    put_filler(region() + need,
               static_cast<std::size_t>(static_cast<long>(kAsebaRegion) - c.free - need));
    const unsigned erases = chip().erase_count(11);
    save(2, kAsebaRegion);
    EXPECT_EQ(c.erases, chip().erase_count(11) > erases) << c.name;
    EXPECT_EQ(std::make_pair(true, values_of(2)), boot()) << c.name;
    if (c.erases) {
      EXPECT_EQ(std::vector<std::size_t>{0}, chain()) << c.name;
    } else {
      EXPECT_EQ(kAsebaRegion, chain().back() + block_size(chain().back()))
          << c.name << ": fills the region";
    }
  }
}

TEST_F(ConfigStorage, ATreeTooLargeForTheRegionKeepsTheStoredOne) {
  save(1);
  save(2, 100);
  EXPECT_EQ(1u, chip().erase_count(11));
  EXPECT_EQ(std::make_pair(true, values_of(1)), boot());
}

TEST_F(ConfigStorage, EraseForgetsTheSavedValuesButNotTheTree) {
  Settings s;
  s.with(9);
  config_save(region(), kSector, &s.root);
  config_erase(region());
  EXPECT_FALSE(config_load(&s.root, region()));
  EXPECT_EQ(values_of(9), s.values());
  EXPECT_TRUE(chain().empty());
}

struct Damage {
  const char* name;
  void (*make)();
  bool loads;
  std::string values;
};

TEST_F(ConfigStorage, DamagedBlocksAreRefusedWithoutReadingOutsideTheSector) {
  const Damage cases[] = {
      {"PayloadCannotBeParsed", [] { put_block(region(), "\x93\x01"); }, false, defaults()},
      {"NewestPayloadCannotBeParsed",
       [] {
         save(1);
         put_block(region() + block_size(0), "\xC1");
       },
       false, defaults()},
      {"PayloadCrcWrong",
       [] {
         save(1);
         save(2);
         raw()[block_size(0) + 20] ^= 0x10;
       },
       true, values_of(1)},
      {"LengthPastTheSector",
       [] {
         uint8_t header[12] = {};
         const uint32_t len = kSector - 11;
         std::memcpy(header + 4, &len, 4);
         const uint32_t crc = crc32(0xDEADBEEF, header + 4, 4);
         std::memcpy(header, &crc, 4);
         flash_unlock();
         flash_write(region(), header, sizeof header);
         flash_lock();
       },
       false, defaults()},
      {"HugeLength",
       [] {
         uint8_t header[12] = {};
         const uint32_t len = 0xFFFFFFF0u;
         std::memcpy(header + 4, &len, 4);
         const uint32_t crc = crc32(0xDEADBEEF, header + 4, 4);
         std::memcpy(header, &crc, 4);
         std::memcpy(raw(), header, sizeof header);
       },
       false, defaults()},
      {"LastBlockEndsAtTheSectorEnd",
       [] {
         save(1);
         const std::size_t n = block_size(0);
         std::string payload(reinterpret_cast<char*>(region()) + 12, n - 12);
         chip().factory_reset();
         put_filler(region(), kSector - n);
         put_block(_config_end - n, payload);
       },
       true, values_of(1)},
      {"FiveBytesLeftAtTheSectorEnd",
       [] {
         save(1);
         const std::size_t n = block_size(0);
         std::string payload(reinterpret_cast<char*>(region()) + 12, n - 12);
         chip().factory_reset();
         put_filler(region(), kSector - n - 5);
         put_block(_config_end - n - 5, payload);
       },
       true, values_of(1)},
  };
  for (const Damage& c : cases) {
    chip().factory_reset();
    c.make();
    EXPECT_EQ(std::make_pair(c.loads, c.values), boot()) << c.name;
  }
}

TEST_F(ConfigStorage, UnknownNamesWrongTypesAndSizesAreSkipped) {
  const auto r = peers::python3(R"(
import sys, msgpack
tree = {"nothing": {"0": 5}, "aseba": {"0": 7, "1": "one", "2": 2.5, "id": [1, 2], "99": 1, "3": 3,
                                       "4": {"x": 1}}, "extra": {"gain": [1.0], "unset": 12}}
sys.stdout.buffer.write(msgpack.packb(tree))
)",
                                "");
  ASSERT_EQ(0, r.status) << r.out;
  put_block(region(), r.out);
  Settings s;
  ASSERT_TRUE(config_load(&s.root, region()));
  EXPECT_EQ(7, parameter_integer_read(&s.setting[0]));
  EXPECT_EQ(3, parameter_integer_read(&s.setting[3]));
  EXPECT_EQ(12, parameter_integer_read(&s.unset));
  parameter_integer_set(&s.setting[0], 0);
  parameter_integer_set(&s.setting[3], 0);
  s.unset.defined = false;
  EXPECT_EQ(defaults(), s.values()) << "everything else kept its value";
}

// ---- power cuts
//
// A cut comes after some bytes of a save are programmed, or during its
// sector erase with part of the sector erased. A boot after it must find the
// newest settings that were completely written, or the defaults, and the
// defaults only from the start of an erase until the new block's header is
// programmed: the window a single sector cannot close.

using Sector = std::vector<uint8_t>;

Sector sector_image() { return Sector(region(), region() + kSector); }

// Restores the sector to `image` and the chip to a fresh power-on.
void restore(const Sector& image) {
  chip().restore_power();
  std::memcpy(raw(), image.data(), image.size());
}

struct Cut {
  enum Kind { kProgram, kErase } kind;
  std::size_t at;  // bytes programmed, or bytes erased, before the cut
  std::string text() const {
    return (kind == kProgram ? "after " : "during the erase, after ") + std::to_string(at) +
           (kind == kProgram ? " programmed bytes" : " erased bytes");
  }
};

enum class Boot { kOld, kNew, kDefaults, kOther };
const char* name(Boot b) {
  switch (b) {
    case Boot::kOld: return "the previous settings";
    case Boot::kNew: return "the new settings";
    case Boot::kDefaults: return "the defaults";
    case Boot::kOther: return "something else";
  }
  return "";
}

struct Outcome {
  Boot boot;
  bool erased;  // the save got as far as starting its erase
};

// Runs the save of `base` from `image`, cut at `cut`, and boots.
Outcome cut_save(const Sector& image, int base, std::size_t len, const Cut& cut, const std::string& before) {
  restore(image);
  const unsigned erases = chip().erase_count(11);
  if (cut.kind == Cut::kProgram) chip().cut_power_after(cut.at);
  else chip().cut_power_during_erase(cut.at);
  save(base, len);
  const bool erased = chip().erase_count(11) != erases;
  chip().restore_power();
  const auto loaded = boot();
  const Boot b = loaded == std::make_pair(true, values_of(base)) ? Boot::kNew
                 : loaded == std::make_pair(true, before)       ? Boot::kOld
                 : loaded == std::make_pair(false, defaults())  ? Boot::kDefaults
                                                                : Boot::kOther;
  return {b, erased};
}

// Bytes a complete save of `base` programs from `image`.
uint64_t programmed_by_save(const Sector& image, int base, std::size_t len) {
  restore(image);
  const uint64_t before = chip().programmed_bytes();
  save(base, len);
  return chip().programmed_bytes() - before;
}

// Every program cut and a spread of erase cuts of one save.
std::vector<Cut> cuts_of(uint64_t total) {
  std::vector<Cut> cuts;
  for (uint64_t n = 0; n <= total; ++n) cuts.push_back({Cut::kProgram, n});
  for (std::size_t m : {std::size_t{0}, std::size_t{1}, std::size_t{11}, std::size_t{12}, std::size_t{200},
                        kSector / 2, kSector - 1})
    cuts.push_back({Cut::kErase, m});
  return cuts;
}

struct Phase {
  std::string what;
  Sector image;        // the sector before the save
  std::string before;  // the settings a boot from `image` finds
  int base;            // the settings the save writes
  std::size_t len;     // the region it is given
  bool erases;         // the save must erase the sector
};

// The boots a phase allows at each cut, checked; one line of the table.
std::string check_phase(const Phase& p) {
  const uint64_t total = programmed_by_save(p.image, p.base, p.len);
  std::map<std::string, int> seen;
  for (const Cut& cut : cuts_of(total)) {
    const Outcome o = cut_save(p.image, p.base, p.len, cut, p.before);
    const bool complete = cut.kind == Cut::kProgram && cut.at == total;
    // Erase cuts of a save that does not erase never trigger: it completes.
    const bool untouched_erase = cut.kind == Cut::kErase && !p.erases;
    const Boot expected = complete || untouched_erase ? Boot::kNew
                          : !o.erased                 ? Boot::kOld
                          : cut.kind == Cut::kErase && std::all_of(p.image.begin(), p.image.begin() + cut.at,
                                                                   [](uint8_t b) { return b == 0xFF; })
                              ? Boot::kOld  // nothing of the chain erased yet
                              : Boot::kDefaults;
    // A cut before the first byte leaves the power gone before the erase.
    EXPECT_EQ(p.erases && !(cut.kind == Cut::kProgram && cut.at == 0), o.erased) << p.what << ", cut " << cut.text();
    EXPECT_EQ(name(expected), std::string(name(o.boot))) << p.what << ", cut " << cut.text();
    ++seen[std::string(cut.kind == Cut::kProgram ? "program cut" : "erase cut") + " -> " + name(o.boot)];
  }
 std::string line = p.what + " (" + std::to_string(total) + " bytes programmed):";
  for (const auto& [k, n] : seen) line += " " + std::to_string(n) + " " + k + ";";
  return line;
}

TEST_F(ConfigStorage, EveryPowerCutBootsToTheNewestIntactSettingsOrInTheEraseWindowToTheDefaults) {
  std::vector<Phase> phases;
  // An append behind two blocks: no erase.
  save(100);
  save(150);
  phases.push_back({"append", sector_image(), values_of(150), 200, kSector, false});
  // A full region: the save erases the one sector it has first.
  chip().factory_reset();
  save(1, kAsebaRegion);
  const long need = static_cast<long>(block_size(0));
  put_filler(region() + need, static_cast<std::size_t>(static_cast<long>(kAsebaRegion) - 12 - 2 * need));
  save(1, kAsebaRegion);
  ASSERT_EQ(3u, chain().size()) << "12 bytes left behind the last block";
  phases.push_back({"compaction", sector_image(), values_of(1), 2, kAsebaRegion, true});
  // The save after a torn append: the bytes it left are not erased, so this
  // save erases first. A spread of first cuts, each followed by every cut
  // of the next save.
  chip().factory_reset();
  save(100);
  save(150);
  const Sector two_blocks = sector_image();
  const uint64_t append = programmed_by_save(two_blocks, 200, kSector);
  for (uint64_t first : {uint64_t{1}, uint64_t{2}, uint64_t{12}, append / 2, append - 1}) {
    restore(two_blocks);
    chip().cut_power_after(first);
    save(200);
    chip().restore_power();
    ASSERT_EQ(std::make_pair(true, values_of(150)), boot()) << "the first cut, after " << first;
    phases.push_back({"a save after an append cut after " + std::to_string(first) + " bytes", sector_image(), values_of(150), 300, kSector, true});
  }
  std::string table;
  for (const Phase& p : phases) table += check_phase(p) + "\n";
  std::printf("%s", table.c_str());
  // Whatever the cut, the next complete save works.
  for (const Phase& p : phases) {
    restore(p.image);
    chip().cut_power_during_erase(kSector / 2);
    save(p.base, p.len);
    chip().restore_power();
    save(400, p.len);
    EXPECT_EQ(std::make_pair(true, values_of(400)), boot()) << p.what;
  }
}

TEST_F(ConfigStorage, SettingsSurviveARestartThroughTheFlashImage) {
  char path[] = "/tmp/tarlo2-config-XXXXXX";
  close(mkstemp(path));
  std::remove(path);  // a new run creates its image
  std::string error;
  ASSERT_TRUE(chip().attach_file(path, error)) << error;
  save(77);
  chip().detach_file();

  const pid_t child = fork();
  if (child == 0) {  // the next run: a fresh process and board
    chip().factory_reset();
    std::string e;
    const bool attached = chip().attach_file(path, e);
    _exit(attached && boot() == std::make_pair(true, values_of(77)) ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  std::remove(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ConfigStorage, SaveFromAThreadStallsTheSystemForTheEraseOnly) {
  static vm::Time first_save, second_save;
  static bool loaded;
  harness::Machine m = harness::Machine::kernel([] {
    static Settings s;
    s.with(11);
    vm::Time t0 = vm::cpu().now();
    config_save(region(), kSector, &s.root);
    first_save = vm::cpu().now() - t0;
    t0 = vm::cpu().now();
    config_save(region(), kSector, &s.root);
    second_save = vm::cpu().now() - t0;
    static Settings fresh;
    loaded = config_load(&fresh.root, region()) && fresh.values() == values_of(11);
  });
  m.run_for(5 * vm::kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_TRUE(loaded);
  EXPECT_GE(first_save, 2 * vm::kSecond) << "sector erase";
  EXPECT_LT(second_save, 100 * vm::kMillisecond) << "an append programs a few hundred bytes";
  EXPECT_GT(second_save, 0u);
}

}  // namespace
