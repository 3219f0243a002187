// The time-of-flight sensor's transfers on the shared I2C bus. The
// addresses are in 8-bit form (shifted left by one); multi-byte values go
// most significant byte first. Each transfer takes the bus lock, ends
// within 50 ms, and a transfer that timed out stops and restarts the bus
// before the lock is released. 0 on success, non-zero on failure (also
// while the bus is stopped, when nothing is sent).
#pragma once

#include <cstdint>

// The register index and at most this many data bytes in one write.
#define VL53L0X_MAX_WRITE_DATA 31

int32_t VL53L0X_write_multi(uint8_t address, uint8_t index, uint8_t* pdata, int32_t count);
int32_t VL53L0X_read_multi(uint8_t address, uint8_t index, uint8_t* pdata, int32_t count);
int32_t VL53L0X_write_byte(uint8_t address, uint8_t index, uint8_t data);
int32_t VL53L0X_write_word(uint8_t address, uint8_t index, uint16_t data);
int32_t VL53L0X_read_byte(uint8_t address, uint8_t index, uint8_t* data);
int32_t VL53L0X_read_word(uint8_t address, uint8_t index, uint16_t* data);
int32_t VL53L0X_read_dword(uint8_t address, uint8_t index, uint32_t* data);
