// SPI on the STM32's SPIv1 controllers: master, software chip select, both
// directions by DMA, a dummy frame sent or dropped for one-sided transfers.
#pragma once

#include "hal_spi.h"

void spi_lld_init(void);
void spi_lld_start(SPIDriver* spip);
void spi_lld_stop(SPIDriver* spip);
void spi_lld_exchange(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf);
uint16_t spi_lld_polled_exchange(SPIDriver* spip, uint16_t frame);
