// The configuration blocks in flash sector 11: the chain of saves, loads of
// the newest valid block, erases when the region is full, refusal of damaged
// blocks without reading outside the sector, and saves cut off by a power
// loss at every byte.
#include "config_flash_storage.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crc/crc32.h"
#include "flash/flash.h"
#include "harness/machine.h"
#include "parameter/parameter.h"
#include "peers/python3.h"
#include "stm32_flash.h"

namespace {

constexpr std::size_t kSector = 0x20000;  // the shell's region: the whole sector
constexpr std::size_t kAsebaRegion = 0x8000;

uint8_t* region() { return _config_start; }
mcu::FlashInterface& chip() { return mcu::flash(); }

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
    if (garbage) std::memset(region() + 100, 0x00, 64);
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
  region()[second] ^= 0x01;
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
         region()[block_size(0) + 20] ^= 0x10;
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
         std::memcpy(region(), header, sizeof header);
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

// Restores the sector to `image` and the chip to a fresh power-on.
void restore(const std::vector<uint8_t>& image) {
  chip().restore_power();
  std::memcpy(region(), image.data(), image.size());
}

TEST_F(ConfigStorage, PowerLossDuringAnAppendNeverLosesThePreviousConfiguration) {
  save(100);
  save(150);
  const std::vector<uint8_t> image(region(), region() + kSector);
  const uint64_t before = chip().programmed_bytes();
  save(200);
  const uint64_t total = chip().programmed_bytes() - before;
  ASSERT_GT(total, 12u);

  for (uint64_t n = 0; n <= total; ++n) {
    restore(image);
    chip().cut_power_after(n);
    save(200);
    chip().restore_power();
    const auto loaded = boot();
    ASSERT_EQ(std::make_pair(true, n == total ? values_of(200) : values_of(150)), loaded)
        << "cut after " << n << " of " << total << " bytes";
    save(300);
    ASSERT_EQ(std::make_pair(true, values_of(300)), boot()) << "a later save, cut after " << n;
  }
}

TEST_F(ConfigStorage, PowerLossDuringACompactionLoadsNoGarbage) {
  // The region is full: the save erases the one sector it has, so until the
  // new block is complete only the defaults remain.
  save(1, kAsebaRegion);
  const long need = static_cast<long>(block_size(0));
  put_filler(region() + need,
             static_cast<std::size_t>(static_cast<long>(kAsebaRegion) - 12 - 2 * need));
  save(1, kAsebaRegion);
  ASSERT_EQ(3u, chain().size()) << "12 bytes left behind the last block";
  const std::vector<uint8_t> image(region(), region() + kSector);
  const uint64_t before = chip().programmed_bytes();
  save(2, kAsebaRegion);
  const uint64_t total = chip().programmed_bytes() - before;

  for (uint64_t n = 0; n <= total; ++n) {
    restore(image);
    chip().cut_power_after(n);
    save(2, kAsebaRegion);
    chip().restore_power();
    const auto loaded = boot();
    if (n == 0) {
      EXPECT_EQ(std::make_pair(true, values_of(1)), loaded) << "power gone before the erase";
    } else if (n < total) {
      EXPECT_EQ(std::make_pair(false, defaults()), loaded) << "cut after " << n;
    } else {
      EXPECT_EQ(std::make_pair(true, values_of(2)), loaded);
    }
    save(3, kAsebaRegion);
    ASSERT_EQ(std::make_pair(true, values_of(3)), boot()) << "a later save, cut after " << n;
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
