// Register access in the first generation's terms: 8-bit device addresses
// (7-bit address shifted left, read/write bit 0), on the shared I2C bus.
#pragma once

void tl_i2cp_init(void);
void tl_i2cp_enable(void);
void tl_i2cp_disable(void);
// A device that does not answer reads as 0.
char tl_i2cp_read(char device_add, char reg);
// 1 on success, 0 on failure.
char tl_i2cp_write(char device_add, char reg, char value);
