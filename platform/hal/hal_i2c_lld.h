// I2C on the STM32's I2Cv1 controllers, as bus master: the event interrupt
// walks a transfer through its START, address and repeated START, the
// bytes go by DMA, the receive stream's end or the last written byte sends
// the STOP, the error interrupt ends a refused or lost transfer.
#pragma once

#include "hal_i2c.h"

void i2c_lld_init(void);
void i2c_lld_start(I2CDriver* i2cp);
void i2c_lld_stop(I2CDriver* i2cp);
// Called with the kernel locked; returns with it locked once the STOP is
// asked for (it goes out one clock period later).
msg_t i2c_lld_master_transmit_timeout(I2CDriver* i2cp, i2caddr_t addr, const uint8_t* txbuf, size_t txbytes,
                                      uint8_t* rxbuf, size_t rxbytes, systime_t timeout);
