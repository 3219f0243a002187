// Acquisition of the four MP45DT02 microphones: the I2S2 and SPI3 receive
// rings, the demultiplexing of each pair's interleaved bits, the PDM to
// PCM filters and the double buffer of four interleaved channels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hal.h"
#include "spi3_slave.h"

// Called from the processing thread with each completed buffer of
// `num_samples` int16 values (160 frames of 4 microphones).
typedef void (*mp45dt02FullBufferCb)(int16_t* data, uint16_t num_samples);

typedef struct {
  mp45dt02FullBufferCb fullbufferCb;
} mp45dt02Config;

void mp45dt02Init(mp45dt02Config* config);
// The last completed buffer.
int16_t* mp45dt02BufferPtr(void);

void mp45dt02I2SCb(I2SDriver* i2sp, size_t offset, size_t number);
void mp45dt02SPICb(SPISlaveDriver* spip, size_t offset, size_t number);

// Bit compaction: bits 0, 2, 4, 6 of the index into bits 0 to 3.
extern const uint8_t Channel_Demux[128];
