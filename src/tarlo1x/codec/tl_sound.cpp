#include "tarlo1x/codec/tl_sound.h"

#include <cstdint>

#include "audio/audio_thread.h"

namespace {

struct Tone {
  int sound_nbr;
  uint16_t hz;
};
// The first generation's sound numbers were offsets into its sample table.
constexpr Tone kTones[] = {{0, 100}, {2116, 500}, {3878, 2000}, {7294, 4000}, {11028, 10000}};

}  // namespace

// The speaker is started by main.
void tl_init_sound(void) {}

void tl_play_sound(int sound_nbr, int sound_length) {
  (void)sound_length;
  for (const Tone& t : kTones)
    if (t.sound_nbr == sound_nbr) {
      dac_play(t.hz);
      return;
    }
}

void tl_close_sound(void) { dac_stop(); }
