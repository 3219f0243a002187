// The first generation's tones, played on the speaker.
#pragma once

void tl_init_sound(void);
// sound_nbr 0, 2116, 3878, 7294 or 11028: a continuous tone of 100, 500,
// 2000, 4000 or 10000 Hz (sound_length is not used); any other does nothing.
void tl_play_sound(int sound_nbr, int sound_length);
void tl_close_sound(void);
