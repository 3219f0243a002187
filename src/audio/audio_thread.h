// The speaker: DAC channel 2 paced by timer 6's update trigger, its output
// stage enabled by driving PD7 low. Tones replay a 360-sample sine table;
// buffers play in a loop with a completion callback at each half.
#pragma once

#include <cstdint>

#include "hal.h"

void dac_start(void);
// A tone of `freq` Hz (0: none); while the output plays, only the rate changes.
void dac_play(uint16_t freq);
// `buf` of `size` samples in a loop at `sampling_frequency`, `end_cb` at
// each half; while the output plays, only the rate changes.
void dac_play_buffer(uint16_t* buf, uint32_t size, uint32_t sampling_frequency, daccallback_t end_cb);
// From the end callback: the next buffer at its rate.
void dac_change_bufferI(uint16_t* buf, uint32_t size, uint32_t sampling_frequency);
void dac_stop(void);
void dac_stopI(void);
