// WAV playback from the SD card: a thread reads the file in 512-byte
// blocks (after a 44-byte header it skips), scales its 16-bit mono samples
// to the file's peak and the volume, and feeds the speaker through two
// alternating buffers that the converter's interrupt switches.
#pragma once

#include <cstdint>

typedef enum { SF_SIMPLE_PLAY = 0, SF_WAIT_AND_CHANGE, SF_FORCE_CHANGE } playSoundFileOption_t;

void playSoundFileStart(void);
// Plays the file at `freq` samples per second; the path must stay valid
// until the file is open. What happens while a file plays is the option's.
void playSoundFile(char* pathToFile, playSoundFileOption_t option, uint32_t freq);
void stopCurrentSoundFile(void);
void waitSoundFileHasFinished(void);
// 1 to 100 (0 gives 1), from the next block on.
void setSoundFileVolume(uint8_t volume);
