// I2S on the STM32's SPIv1 controllers: I2S2 by DMA (DMA1 stream 3 for
// reception, stream 4 for transmission, channel 0), circular, with half and
// complete interrupts; a stream error is fatal.
#pragma once

#include "hal_i2s.h"

void i2s_lld_init(void);
void i2s_lld_start(I2SDriver* i2sp);
void i2s_lld_stop(I2SDriver* i2sp);
void i2s_lld_start_exchange(I2SDriver* i2sp);
void i2s_lld_stop_exchange(I2SDriver* i2sp);
