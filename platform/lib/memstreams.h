// A byte stream over a caller's buffer, as the target's library offers it:
// writes append at the end of the data until the buffer is full, reads
// consume from the start. chsnprintf prints into one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_streams.h"

// Layout as on the target: the stream's method table first, so a
// MemoryStream* can be passed wherever a BaseSequentialStream* is expected.
typedef struct {
  const struct BaseSequentialStreamVMT* vmt;
  uint8_t* buffer;
  size_t size;    // capacity of `buffer`
  size_t eos;     // end of the data written so far
  size_t offset;  // next byte to read
} MemoryStream;

// `eos` is the amount of data already in the buffer (0 for an empty one);
// a value above `size` is taken as `size`, so nothing can land past it.
void msObjectInit(MemoryStream* msp, uint8_t* buffer, size_t size, size_t eos);
