// The firmware's flash primitives on the interface model: unlocking that
// works from any state, the sector of an address, byte programming without
// alignment, and an erase that leaves the interface ready to program.
#include "flash/flash.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config_flash_storage.h"
#include "flash_model.h"

namespace {

std::uint8_t* at(std::uint32_t offset) { return reinterpret_cast<std::uint8_t*>(FLASH_BASE + offset); }

class FlashPrimitives : public ::testing::Test {
 protected:
  void SetUp() override { mcu::flash().factory_reset(); }
  void TearDown() override {
    EXPECT_TRUE(mcu::flash().guest_errors().empty()) << mcu::flash().guest_errors().front();
  }
};

TEST_F(FlashPrimitives, EraseByAddressPicksTheSectorHoldingIt) {
  const std::pair<std::uint32_t, int> cases[] = {
      {0x00000, 0}, {0x03FFF, 0}, {0x04000, 1},  {0x0FFFF, 3},  {0x10000, 4}, {0x1FFFF, 4},
      {0x20000, 5}, {0x3FFFF, 5}, {0xC0000, 10}, {0xE0000, 11}, {0xFFFFF, 11}};
  flash_unlock();
  for (auto [offset, sector] : cases) {
    const unsigned before = mcu::flash().erase_count(sector);
    flash_sector_erase(at(offset));
    EXPECT_EQ(before + 1, mcu::flash().erase_count(sector)) << std::hex << offset;
  }
  int not_flash = 0;
  flash_sector_erase(&not_flash);
  flash_lock();
  unsigned total = 0;
  for (int n = 0; n < 12; ++n) total += mcu::flash().erase_count(n);
  EXPECT_EQ(std::size(cases), total) << "an address outside flash erases nothing";
}

TEST_F(FlashPrimitives, WritesUnalignedBytesAfterAnErase) {
  flash_unlock();
  flash_write(_config_start, "old", 3);
  flash_sector_erase(_config_start);
  const char text[] = "tarlo2";
  flash_write(_config_start + 3, text, 6);  // straight after the erase, odd address
  flash_lock();
  EXPECT_EQ(0xFF, _config_start[0]);
  EXPECT_EQ(0, std::memcmp(_config_start + 3, text, 6));
  EXPECT_EQ(0xFF, _config_start[9]);
  EXPECT_TRUE(FLASH->CR & FLASH_CR_LOCK);
}

TEST_F(FlashPrimitives, UnlockWorksWhetherLockedOrNot) {
  flash_unlock();
  flash_unlock();  // keys while unlocked would lock the interface up until reset
  flash_write(_config_start, "x", 1);
  flash_lock();
  EXPECT_EQ('x', _config_start[0]);
}

TEST_F(FlashPrimitives, NothingIsWrittenWhileLocked) {
  flash_write(_config_start, "x", 1);
  EXPECT_EQ(0xFF, _config_start[0]);
  EXPECT_TRUE(FLASH->SR & FLASH_SR_PGSERR);
  mcu::flash().factory_reset();  // the misuse was the point
}

TEST_F(FlashPrimitives, TheLinkerSymbolsNameSectorEleven) {
  EXPECT_EQ(0x080E0000u, reinterpret_cast<std::uintptr_t>(_config_start));
  EXPECT_EQ(0x08100000u, reinterpret_cast<std::uintptr_t>(_config_end));
  EXPECT_EQ(0xFF, _config_start[0]) << "flash reads erased from power-on";
}

TEST_F(FlashPrimitives, SectorEnd) {
  EXPECT_EQ(_config_end, flash_sector_end(_config_start));
  EXPECT_EQ(_config_end, flash_sector_end(at(0xFFFFF)));
  EXPECT_EQ(at(0x4000), flash_sector_end(at(0)));
  EXPECT_EQ(at(0x20000), flash_sector_end(at(0x10000)));
  EXPECT_EQ(_config_start, flash_sector_end(at(0xC0000)));
  EXPECT_EQ(nullptr, flash_sector_end(_config_end));
}

}  // namespace
