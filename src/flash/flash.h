// Erase and program primitives of the STM32F4 flash interface. Every call
// except flash_unlock and flash_lock expects the flash to be unlocked. The
// error flags are not checked: callers verify what they wrote.
#pragma once

#include <cstddef>
#include <cstdint>

// Locks, then writes the two keys: the keys are only accepted while locked.
void flash_unlock(void);
void flash_lock(void);
// Erases sector 0..11. The whole system stalls for the erase time.
void flash_sector_erase_number(uint8_t sector);
// Erases the sector that holds `addr`; does nothing outside flash.
void flash_sector_erase(void* addr);
// Programs `len` bytes one at a time (no alignment needed). Programming
// only clears bits: the destination should be erased.
void flash_write(void* addr, const void* data, size_t len);
// One past the last byte of the sector holding `addr`, or null outside flash.
uint8_t* flash_sector_end(const void* addr);
