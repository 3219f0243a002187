#include "tarlo1x/a_d/advance_ad_scan/tl_micro.h"

#include <cstdint>

#include "audio/microphone.h"

int tl_get_micro_volume(unsigned int micro_id) {
  // An id beyond 255 must not wrap onto a real microphone.
  if (micro_id > 0xFF) return 0;
  return mic_get_volume(static_cast<uint8_t>(micro_id)) >> 4;
}
