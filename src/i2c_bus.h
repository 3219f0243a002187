// The shared I2C bus: start and stop, register access for every device
// driver, serialised per transfer by the driver's bus lock, each transfer
// bounded by a short timeout, and a hung bus clocked free and restarted.
// Blocking; thread context only.
#pragma once

#include <cstdint>

#include "hal.h"

void i2c_start(void);
void i2c_stop(void);
// Records the driver's error flags, for drivers that call the HAL directly.
void i2c_update_last_error(void);
// The error flags of the last failed transfer.
i2cflags_t get_last_i2c_error(void);

// 7-bit address, register number. 0 on success (and while the bus is
// stopped, with nothing transferred), -1 on an error the peripheral flagged,
// -2 on a timeout (the bus is clocked free and restarted before returning).
// A missing buffer or a negative length is refused with -1, nothing sent.
int8_t read_reg(uint8_t addr, uint8_t reg, uint8_t* value);
int8_t write_reg(uint8_t addr, uint8_t reg, uint8_t value);
int8_t read_reg_multi(uint8_t addr, uint8_t reg, uint8_t* buf, int8_t len);
int8_t write_reg_multi(uint8_t addr, uint8_t reg, uint8_t* buf, int8_t len);
