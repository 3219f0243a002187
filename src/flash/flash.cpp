#include "flash/flash.h"

#include "stm32_flash.h"

namespace {

constexpr uint32_t kFlashSize = 0x100000;

void wait_while_busy() {
  while (FLASH->SR & FLASH_SR_BSY) {
  }
}

// Sector of a byte offset from the start of flash: four of 16 KB, one of
// 64 KB, then 128 KB each.
uint8_t sector_of(uint32_t offset) {
  if (offset < 0x10000) return static_cast<uint8_t>(offset >> 14);
  if (offset < 0x20000) return 4;
  return static_cast<uint8_t>((offset >> 17) + 4);
}

uint32_t sector_start(uint8_t sector) {
  if (sector < 4) return static_cast<uint32_t>(sector) << 14;
  if (sector == 4) return 0x10000;
  return static_cast<uint32_t>(sector - 4) << 17;
}

// Offset of `addr` from the start of flash, or kFlashSize outside it.
uint32_t offset_of(const void* addr) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
  return a >= FLASH_BASE && a - FLASH_BASE < kFlashSize ? static_cast<uint32_t>(a - FLASH_BASE) : kFlashSize;
}

}  // namespace

void flash_unlock(void) {
  FLASH->CR |= FLASH_CR_LOCK;
  FLASH->KEYR = FLASH_KEY1;
  FLASH->KEYR = FLASH_KEY2;
}

void flash_lock(void) { FLASH->CR |= FLASH_CR_LOCK; }

void flash_sector_erase_number(uint8_t sector) {
  FLASH->CR &= ~FLASH_CR_PSIZE;  // x8
  wait_while_busy();
  FLASH->CR &= ~FLASH_CR_SNB;
  FLASH->CR |= (static_cast<uint32_t>(sector) << FLASH_CR_SNB_Pos) & FLASH_CR_SNB;
  FLASH->CR |= FLASH_CR_SER;
  FLASH->CR |= FLASH_CR_STRT;
  wait_while_busy();
  // A sector erase left selected would make the next programming a sequence error.
  FLASH->CR &= ~(FLASH_CR_SER | FLASH_CR_SNB);
}

void flash_sector_erase(void* addr) {
  const uint32_t offset = offset_of(addr);
  if (offset >= kFlashSize) return;
  flash_sector_erase_number(sector_of(offset));
}

void flash_write(void* addr, const void* data, size_t len) {
  auto* dst = static_cast<volatile uint8_t*>(addr);
  const auto* src = static_cast<const uint8_t*>(data);
  wait_while_busy();
  FLASH->CR &= ~FLASH_CR_PSIZE;  // x8: byte writes, no alignment
  for (size_t i = 0; i < len; ++i) {
    FLASH->CR |= FLASH_CR_PG;
    dst[i] = src[i];
    wait_while_busy();
  }
  FLASH->CR &= ~FLASH_CR_PG;
}

uint8_t* flash_sector_end(const void* addr) {
  const uint32_t offset = offset_of(addr);
  if (offset >= kFlashSize) return nullptr;
  const uint8_t next = static_cast<uint8_t>(sector_of(offset) + 1);
  const uint32_t end = next < 12 ? sector_start(next) : kFlashSize;
  return reinterpret_cast<uint8_t*>(FLASH_BASE + end);
}
