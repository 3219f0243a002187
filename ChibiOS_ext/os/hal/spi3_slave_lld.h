// SPI3 slave receiver, low-level part: the peripheral's registers and its
// two DMA streams (DMA1 stream 2 receiving, stream 5 sending, channel 0).
#pragma once

#include "spi3_slave.h"

void spi3_slave_lld_init(SPISlaveDriver* spip);
void spi3_slave_lld_start(SPISlaveDriver* spip);
void spi3_slave_lld_start_exchange(SPISlaveDriver* spip, size_t n, const void* txbuf, void* rxbuf);
