// The window arithmetic the two PO sensors share: a caller's window in
// full-resolution pixels turned into the sensor's output coordinates for
// a subsampling, and the middle third its automatic controls look at.
#pragma once

#include <cstdint>

#include "camera/camera.h"

struct po_window {
  unsigned int start, end;        // output coordinates, inclusive
  unsigned int auto_start, auto_end;
};

// `bad_multiple` is returned when `size` does not divide by the
// subsampling; 0 on success.
inline int8_t po_window_for(unsigned int first, unsigned int size, subsampling_t s, int8_t bad_multiple,
                            po_window* w) {
  switch (s) {
    case SUBSAMPLING_X1:
      w->start = first;
      w->end = first + size - 1;
      w->auto_start = w->start + size / 3;
      w->auto_end = w->start + (2 * size) / 3;
      return 0;
    case SUBSAMPLING_X2:
      if (size % 2 != 0) return bad_multiple;
      w->start = first / 2 + 1;
      w->end = first / 2 + size / 2;
      w->auto_start = w->start + size / 6;
      w->auto_end = w->start + size / 3;
      return 0;
    case SUBSAMPLING_X4:
      if (size % 4 != 0) return bad_multiple;
      w->start = first / 4 + 1;
      w->end = first / 4 + size / 4;
      w->auto_start = w->start + size / 12;
      w->auto_end = w->start + size / 6;
      return 0;
    default:
      // The full-resolution window; the register takes the value given.
      w->start = first;
      w->end = first + size - 1;
      w->auto_start = 0;
      w->auto_end = 0;
      return 0;
  }
}
