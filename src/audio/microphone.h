// The four microphones: start-up with the microphones' clock, the default
// full-buffer callback's volumes and the getters of the last buffer.
#pragma once

#include <stdint.h>

#include "audio/mp45dt02_processing.h"

// Starts acquisition with `customFullbufferCb`, or with handlePCMdata when
// it is NULL; does nothing once started.
void mic_start(mp45dt02FullBufferCb customFullbufferCb);
// Peak-to-peak amplitude of microphone 0 to 3 over the last buffer
// (default callback only); 0 for any other number.
uint16_t mic_get_volume(uint8_t mic);
// The last completed buffer: 160 frames of 4 int16 samples.
int16_t* mic_get_buffer_ptr(void);
bool mic_buffer_is_ready(void);
void mic_buffer_ready_reset(void);
// Bytes in one PCM buffer: 1280.
uint16_t mic_buffer_get_size(void);

void handlePCMdata(int16_t* data, uint16_t num_samples);
