// The flash interface model keeps the chip's rules: keys, lock, sequence
// and size errors, erase to 0xFF, programming that only clears bits, the
// sector map, the stall during operations, power loss and a backing file.
#include "flash_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "harness/machine.h"

namespace {

using mcu::FlashInterface;

FlashInterface& chip() { return mcu::flash(); }
// Turns a flash offset into a host pointer, since the model's main memory is mapped at the chip's
// own addresses: offset 0xE0000 is read at 0x080E0000.
std::uint8_t* at(std::uint32_t offset) { return reinterpret_cast<std::uint8_t*>(FLASH_BASE + offset); }
// A store of the core into main memory, as the firmware makes it; the
// core allows any alignment.
typedef volatile std::uint8_t Byte;
// The reduced alignment lets a test make a misaligned access, such as the word at 0x10E in
// WordAcrossARow, without the cast promising the compiler an aligned address.
typedef volatile std::uint16_t Half __attribute__((aligned(1)));
typedef volatile std::uint32_t Word __attribute__((aligned(1)));
// The argument's type selects the width of the access, so callers spell out std::uint8_t{0} or
// std::uint32_t{0}. A plain int literal would be ambiguous between the three overloads.
void store(std::uint32_t offset, std::uint8_t v) { *reinterpret_cast<Byte*>(FLASH_BASE + offset) = v; }
void store(std::uint32_t offset, std::uint16_t v) { *reinterpret_cast<Half*>(FLASH_BASE + offset) = v; }
void store(std::uint32_t offset, std::uint32_t v) { *reinterpret_cast<Word*>(FLASH_BASE + offset) = v; }

// The order of the keys matters, and so does the state: call this with the interface locked. A key
// written while it is unlocked counts as a wrong sequence and locks it until reset, as the
// KeysWhileUnlocked case shows.
void unlock() {
  FLASH->KEYR = FLASH_KEY1;
  FLASH->KEYR = FLASH_KEY2;
}

// Needs an unlocked interface. The byte ends up as its old value ANDed with v, and the final write
// of 0 drops PG, so a later store fails unless CR is set up again.
void program_byte(std::uint32_t offset, std::uint8_t v) {
  FLASH->CR = FLASH_CR_PG;  // x8
  store(offset, v);
  FLASH->CR = 0;
}

// Selects the sector in SNB first and starts with a second write that keeps the selection. There
// is no wait for completion: callers check memory and busy time straight after. The default psize
// of 0 means x8, the slowest erase.
void erase_sector(int n, std::uint32_t psize = 0) {
  FLASH->CR = psize | (static_cast<std::uint32_t>(n) << FLASH_CR_SNB_Pos) | FLASH_CR_SER;
  FLASH->CR |= FLASH_CR_STRT;
  FLASH->CR = 0;
}

class FlashModel : public ::testing::Test {
 protected:
  // The chip is one object shared by the tests, so each starts from here: locked, memory at 0xFF
  // and the erase and programming counts at zero.
  void SetUp() override { chip().factory_reset(); }
};

TEST_F(FlashModel, StartsLockedAndIgnoresControlWritesUntilBothKeys) {
  EXPECT_EQ(FLASH_CR_LOCK, FLASH->CR);
  // A write made while locked is dropped, not held back: after both keys CR reads 0, without this
  // PG.
  FLASH->CR = FLASH_CR_PG;
  EXPECT_EQ(FLASH_CR_LOCK, FLASH->CR);
  FLASH->KEYR = FLASH_KEY1;
  EXPECT_EQ(FLASH_CR_LOCK, FLASH->CR) << "one key is not enough";
  FLASH->KEYR = FLASH_KEY2;
  EXPECT_EQ(0u, FLASH->CR);
  FLASH->CR = FLASH_CR_PG | FLASH_CR_PSIZE_1;
  EXPECT_EQ(FLASH_CR_PG | FLASH_CR_PSIZE_1, FLASH->CR);
  // LOCK can be set by software but not cleared by it, so the write of 0 below leaves it set.
  // Unlike a wrong key, this lock still accepts the key pair.
  FLASH->CR |= FLASH_CR_LOCK;
  EXPECT_TRUE(FLASH->CR & FLASH_CR_LOCK);
  FLASH->CR = 0;
  EXPECT_TRUE(FLASH->CR & FLASH_CR_LOCK) << "only the keys unlock";
  unlock();
  EXPECT_FALSE(FLASH->CR & FLASH_CR_LOCK) << "a relocked interface takes the keys again";
}

// Key writes made in order from the reset state. Each sequence must end in exactly one bus error.
// PrintTo makes gtest show the name instead of the raw bytes of the struct.
struct KeySequence {
  const char* name;
  std::vector<std::uint32_t> writes;
  friend void PrintTo(const KeySequence& c, std::ostream* os) { *os << c.name; }
};

class WrongKeys : public FlashModel, public ::testing::WithParamInterface<KeySequence> {};

TEST_P(WrongKeys, LockTheInterfaceUntilReset) {
  int bus_errors = 0;
  // The handler captures a local by reference, so it has to be removed before the test returns.
  // Removing it right after the loop also limits the count to the listed writes.
  chip().on_bus_error = [&](const char*) { ++bus_errors; };
  for (std::uint32_t w : GetParam().writes) FLASH->KEYR = w;
  chip().on_bus_error = nullptr;
  EXPECT_EQ(1, bus_errors);
  EXPECT_FALSE(chip().guest_errors().empty());

  unlock();
  EXPECT_TRUE(FLASH->CR & FLASH_CR_LOCK) << "right keys after a wrong sequence";
  // This write is ignored because the interface is still locked, so the store below arrives
  // without PG and must raise the sequence error and leave the byte erased.
  FLASH->CR = FLASH_CR_PG;
  store(0x100, std::uint8_t{0x00});
  EXPECT_EQ(0xFF, *at(0x100));
  EXPECT_TRUE(FLASH->SR & FLASH_SR_PGSERR);

  chip().reset();
  unlock();
  EXPECT_FALSE(FLASH->CR & FLASH_CR_LOCK) << "a reset clears the lock-up";
}

// In KeysWhileUnlocked the first two writes unlock and the third is the error; in FirstKeyTwice
// the second write is. The names become part of the test names, so they can hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Sequences, WrongKeys,
                         ::testing::Values(KeySequence{"SecondKeyFirst", {FLASH_KEY2}},
                                           KeySequence{"FirstKeyTwice", {FLASH_KEY1, FLASH_KEY1}},
                                           KeySequence{"WrongSecondKey", {FLASH_KEY1, 0x12345678u}},
                                           KeySequence{"KeysWhileUnlocked",
                                                       {FLASH_KEY1, FLASH_KEY2, FLASH_KEY1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One store that must be refused: the CR value to write, where and how wide to store, and the one
// error flag expected.
struct BadStore {
  const char* name;
  bool unlocked;
  std::uint32_t cr;
  std::uint32_t offset;
  unsigned size;
  std::uint32_t flag;
  friend void PrintTo(const BadStore& c, std::ostream* os) { *os << c.name; }
};

class RefusedStores : public FlashModel, public ::testing::WithParamInterface<BadStore> {};

TEST_P(RefusedStores, ChangeNothingAndFlagTheError) {
  const BadStore& c = GetParam();
  // Unlocking has to precede the CR write. In the Locked case that write is dropped, so PG never
  // takes effect.
  if (c.unlocked) unlock();
  FLASH->CR = c.cr;
  const std::uint32_t o = c.offset;
  if (c.size == 1) store(o, std::uint8_t{0});
  if (c.size == 2) store(o, std::uint16_t{0});
  if (c.size == 4) store(o, std::uint32_t{0});
  for (unsigned i = 0; i < c.size; ++i) EXPECT_EQ(0xFF, *at(o + i));
  // Comparing all three flags at once also proves that the other two stayed clear.
  EXPECT_EQ(c.flag, FLASH->SR & (FLASH_SR_PGSERR | FLASH_SR_PGPERR | FLASH_SR_PGAERR));
  EXPECT_EQ(0u, chip().programmed_bytes());
}

// WordAcrossARow has matching x32 parallelism, so alignment is its sole fault: bytes 0x10E to
// 0x111 cross the 16-byte boundary at 0x110. The two parallelism cases use offset 0x100, which is
// aligned for any width.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStores,
    ::testing::Values(BadStore{"Locked", false, FLASH_CR_PG, 0x100, 1, FLASH_SR_PGSERR},
                      BadStore{"WithoutPg", true, 0, 0x100, 1, FLASH_SR_PGSERR},
                      BadStore{"WithSectorEraseSelected", true, FLASH_CR_PG | FLASH_CR_SER, 0x100,
                               1, FLASH_SR_PGSERR},
                      BadStore{"WordAtByteParallelism", true, FLASH_CR_PG, 0x100, 4,
                               FLASH_SR_PGPERR},
                      BadStore{"ByteAtWordParallelism", true, FLASH_CR_PG | FLASH_CR_PSIZE_1, 0x100,
                               1, FLASH_SR_PGPERR},
                      BadStore{"WordAcrossARow", true, FLASH_CR_PG | FLASH_CR_PSIZE_1, 0x10E, 4,
                               FLASH_SR_PGAERR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlashModel, ErrorFlagsClearOnlyByWritingOne) {
  FLASH->CR = FLASH_CR_PG;  // ignored: locked
  store(0, std::uint8_t{0});
  ASSERT_TRUE(FLASH->SR & FLASH_SR_PGSERR);
  // Zeros have no effect on the flag; the write of a one below is what clears it.
  FLASH->SR = 0;
  EXPECT_TRUE(FLASH->SR & FLASH_SR_PGSERR);
  FLASH->SR = FLASH_SR_PGSERR;
  EXPECT_EQ(0u, FLASH->SR);
}

TEST_F(FlashModel, ProgrammingOnlyClearsBits) {
  unlock();
  program_byte(0x20, 0xF0);
  EXPECT_EQ(0xF0, *at(0x20));
  // 0xF0 & 0x3F is 0x30: bits 6 and 7 of the new value cannot bring back what is already clear,
  // and bits 0 to 3 of the old value stay zero.
  program_byte(0x20, 0x3F);
  EXPECT_EQ(0x30, *at(0x20)) << "old & written";
  program_byte(0x20, 0xFF);
  EXPECT_EQ(0x30, *at(0x20)) << "ones need an erase";

  // A word store needs x32 parallelism; with PG alone it would raise the parallelism error.
  FLASH->CR = FLASH_CR_PG | FLASH_CR_PSIZE_1;
  store(0x40, std::uint32_t{0x11223344});
  EXPECT_EQ(0x44, *at(0x40)) << "little-endian word";
  EXPECT_EQ(0x11, *at(0x43));
  EXPECT_EQ(0u, FLASH->SR);
}

TEST_F(FlashModel, SectorEraseCoversExactlyTheSectorAndTakesItsTime) {
  unlock();
  for (int n = 0; n < FlashInterface::kSectorCount; ++n) {
    const auto& s = FlashInterface::kSectors[static_cast<std::size_t>(n)];
    const std::uint32_t first = s.offset, last = s.offset + s.size - 1;
    program_byte(first, 0);
    program_byte(last, 0);
    // Bytes just outside the sector are programmed so that an erase reaching too far would show.
    // For sector 4, 0x10000 to 0x1FFFF, they are 0xFFFF and 0x20000. The first and last sectors
    // have a neighbour on one side only.
    if (first > 0) program_byte(first - 1, 0);
    if (last + 1 < FlashInterface::kSize) program_byte(last + 1, 0);

    // Busy time accumulates, so it is sampled after the programming above to measure the erase
    // alone.
    const vm::Time before = chip().busy_time();
    erase_sector(n);
    const vm::Time took = chip().busy_time() - before;
    EXPECT_EQ(0xFF, *at(first)) << "sector " << n;
    EXPECT_EQ(0xFF, *at(last)) << "sector " << n;
    if (first > 0) {
      EXPECT_EQ(0x00, *at(first - 1)) << "sector before " << n;
    }
    if (last + 1 < FlashInterface::kSize) {
      EXPECT_EQ(0x00, *at(last + 1)) << "sector after " << n;
    }
    // Times at x8 by sector size: 16 KB takes 400 ms, 64 KB takes 1200 ms and 128 KB takes 2000
    // ms.
    const vm::Time expected = s.size == 0x4000    ? 400 * vm::kMillisecond
                              : s.size == 0x10000 ? 1200 * vm::kMillisecond
                                                  : 2000 * vm::kMillisecond;
    EXPECT_EQ(expected, took) << "x8 erase of sector " << n;
    EXPECT_EQ(1u, chip().erase_count(n));
    // Filling the memory directly blanks the leftovers without going through the interface, so no
    // extra erase is counted and each sector's count is still 0 when its turn comes.
    std::fill(chip().memory().begin(), chip().memory().end(), std::uint8_t{0xFF});
  }
  const vm::Time before = chip().busy_time();
  erase_sector(11, FLASH_CR_PSIZE_1);
  EXPECT_EQ(vm::kSecond, chip().busy_time() - before) << "x32 erase of a 128 KB sector";
}

TEST_F(FlashModel, EraseRefusedWhenLockedOrForANonexistentSector) {
  unlock();
  // 0xE0000 is the first byte of sector 11, so an erase that wrongly went through would turn it
  // back to 0xFF.
  program_byte(0xE0000, 0);
  FLASH->CR |= FLASH_CR_LOCK;
  erase_sector(11);
  EXPECT_EQ(0x00, *at(0xE0000)) << "locked";
  unlock();
  erase_sector(12);
  EXPECT_EQ(0x00, *at(0xE0000)) << "SNB 12 is not a sector of this chip";
  EXPECT_FALSE(chip().guest_errors().empty());
  for (int n = 0; n < FlashInterface::kSectorCount; ++n) EXPECT_EQ(0u, chip().erase_count(n));
}

TEST_F(FlashModel, SectorMapOfOffsets) {
  // Most pairs sit on either side of a sector boundary, where an off-by-one would show. 0x100000
  // is one past the end of the 1 MB flash and belongs to no sector.
  const std::pair<std::uint32_t, int> cases[] = {
      {0x0, 0},      {0x3FFF, 0},   {0x4000, 1},   {0xC000, 3},   {0xFFFF, 3},
      {0x10000, 4},  {0x1FFFF, 4},  {0x20000, 5},  {0xC0000, 10}, {0xDFFFF, 10},
      {0xE0000, 11}, {0xFFFFF, 11}, {0x100000, -1}};
  for (auto [offset, sector] : cases)
    EXPECT_EQ(sector, FlashInterface::sector_at(offset)) << offset;
}

TEST_F(FlashModel, MainMemoryIsReadAtItsAddressAndAStoreReachesTheInterface) {
  EXPECT_EQ(0xFF, *reinterpret_cast<volatile std::uint8_t*>(0x080E0000u)) << "erased from power-on";
  // The model's memory is indexed by flash offset and shows the same bytes as the mapped address.
  EXPECT_EQ(0xFF, chip().memory()[0xE0000]);
  unlock();
  FLASH->CR = FLASH_CR_PG | FLASH_CR_PSIZE_1;  // x32
  // Every form of store the compiler may emit: from a register, an
  // immediate, of each width, with the value in a high byte register.
  *reinterpret_cast<volatile std::uint32_t*>(FLASH_BASE + 0x80) = 0x12345678u;
  EXPECT_EQ(0x12345678u, *reinterpret_cast<volatile std::uint32_t*>(FLASH_BASE + 0x80));
  FLASH->CR = FLASH_CR_PG | FLASH_CR_PSIZE_0;  // x16
  volatile std::uint16_t* half = reinterpret_cast<volatile std::uint16_t*>(FLASH_BASE + 0x90);
  *half = 0xA55Au;
  EXPECT_EQ(0xA55Au, *half);
  FLASH->CR = FLASH_CR_PG;
  EXPECT_EQ(0x78, *at(0x80)) << "little-endian";
  // Checked before the deliberate store without PG below, so it covers just the valid stores of
  // each width.
  EXPECT_TRUE(chip().guest_errors().empty());
  FLASH->CR = 0;
  store(0xA0, std::uint8_t{0x00});
  EXPECT_EQ(0xFF, *at(0xA0)) << "no programming without PG";
  EXPECT_EQ(FLASH_SR_PGSERR, FLASH->SR & FLASH_SR_PGSERR);
  chip().factory_reset();  // the misuse was the point
}

TEST_F(FlashModel, PowerCutStopsProgrammingAfterTheGivenBytes) {
  unlock();
  // The budget counts programmed bytes: 0x200 to 0x202 are written, then power goes and the stores
  // to 0x203 to 0x205 have no effect.
  chip().cut_power_after(3);
  for (std::uint32_t i = 0; i < 6; ++i) program_byte(0x200 + i, 0x00);
  EXPECT_EQ(0x00, *at(0x202));
  EXPECT_EQ(0xFF, *at(0x203));
  EXPECT_TRUE(chip().power_lost());
  erase_sector(0);
  EXPECT_EQ(0x00, *at(0x200)) << "no erase without power";

  // Power comes back with the interface locked, so the keys are needed again before programming.
  chip().restore_power();
  EXPECT_TRUE(FLASH->CR & FLASH_CR_LOCK) << "power-on reset";
  unlock();
  program_byte(0x203, 0x00);
  EXPECT_EQ(0x00, *at(0x203));
}

TEST_F(FlashModel, PowerCutDuringAnEraseLeavesTheSectorPartErased) {
  unlock();
  // Each byte holds its own index, so the cut point is visible: after 3 erased bytes, 0x4002 reads
  // 0xFF while 0x4003 still reads 3.
  for (std::uint32_t i = 0; i < 8; ++i) program_byte(0x4000 + i, static_cast<std::uint8_t>(i));
  chip().cut_power_during_erase(3);
  erase_sector(1);
  EXPECT_TRUE(chip().power_lost());
  EXPECT_EQ(0xFF, *at(0x4002));
  EXPECT_EQ(0x03, *at(0x4003)) << "the rest of the sector keeps what it held";
  EXPECT_EQ(0x07, *at(0x4007));
  chip().restore_power();
  unlock();
  erase_sector(1);
  EXPECT_EQ(0xFF, *at(0x4007)) << "the cut is spent: the next erase is whole";
}

TEST_F(FlashModel, StallsTheWholeCpuDuringAnErase) {
  // Static, so that the capture-free lambdas can reach them. They are cleared below because
  // statics keep their values if the test is repeated in one process.
  static vm::Time erase_started, erase_ended, irq_ran;
  static vm::Event irq;
  erase_started = erase_ended = irq_ran = 0;
  harness::Machine m = harness::Machine::kernel([] {
    irq.bind([](void*) { irq_ran = vm::cpu().now(); }, nullptr);
    // Due 10 ms from now, well inside the 2 s erase. If the erase did not stall the core, the
    // handler would run at about 10 ms and the last check would fail.
    vm::cpu().schedule_in(irq, 10 * vm::kMillisecond);
    unlock();
    erase_started = vm::cpu().now();
    erase_sector(11);
    erase_ended = vm::cpu().now();
  });
  m.run_for(3 * vm::kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_GE(erase_ended - erase_started, 2 * vm::kSecond);
  EXPECT_GE(irq_ran, erase_started + 2 * vm::kSecond)
      << "an interrupt due during the erase waits for its end";
}

class FlashFile : public FlashModel {
 protected:
  void SetUp() override {
    FlashModel::SetUp();
    char tmpl[] = "/tmp/tarlo2-flash-XXXXXX";
    // mkstemp creates an empty file and writes the final name into tmpl. Only the name is needed,
    // as attach_file opens the file itself; an empty file is accepted as a new, erased image.
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override {
    // The chip outlives the fixture, so it has to let go of the file before the file is removed.
    chip().detach_file();
    std::remove(path_.c_str());
  }
  std::string path_;
};

TEST_F(FlashFile, KeepsWhatWasProgrammedAcrossRuns) {
  std::string error;
  ASSERT_TRUE(chip().attach_file(path_, error)) << error;
  EXPECT_EQ(0xFF, *at(0xE0000)) << "a new image is erased";
  unlock();
  program_byte(0xE0000, 0x5A);
  program_byte(0x00010, 0x00);
  chip().detach_file();

  // The next run: a board reset, its flash holding anything else.
  chip().reset();
  // Zeros everywhere make the later reads meaningful: the 0xFF at 0x11 and the 0x5A at 0xE0000 can
  // come only from the file.
  std::fill(chip().memory().begin(), chip().memory().end(), std::uint8_t{0x00});
  ASSERT_TRUE(chip().attach_file(path_, error)) << error;
  EXPECT_EQ(0x5A, *at(0xE0000));
  EXPECT_EQ(0x00, *at(0x10));
  EXPECT_EQ(0xFF, *at(0x11));

  unlock();
  erase_sector(11);
  chip().detach_file();
  // Read without the model: file offset equals flash offset, and this byte held 0x5A before the
  // erase. get() returns -1 at end of file, so a truncated image would not pass as 0xFF.
  std::ifstream in(path_, std::ios::binary);
  in.seekg(0xE0000);
  EXPECT_EQ(0xFF, in.get()) << "erase written through";
}

TEST_F(FlashFile, RefusesAFileThatIsNotAnImageAndLeavesIt) {
  {
    // The inner scope closes the stream, so the text is on disk before the attach.
    std::ofstream out(path_, std::ios::binary);
    out << "not a flash image";
  }
  std::string error;
  EXPECT_FALSE(chip().attach_file(path_, error));
  EXPECT_NE(std::string::npos, error.find("not a flash image")) << error;
  std::ifstream in(path_);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ("not a flash image", content);
}

TEST_F(FlashFile, RefusesAnImageInUseByAnotherRun) {
  // flock locks belong to the open file description, so this separate open conflicts with the
  // model's own even within one process and stands in for another run.
  const int fd = open(path_.c_str(), O_RDWR);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  std::string error;
  EXPECT_FALSE(chip().attach_file(path_, error));
  EXPECT_NE(std::string::npos, error.find("in use")) << error;
  close(fd);
}

}  // namespace
