// The melody player: a thread that plays one of fifteen built-in melodies,
// or a caller's, note by note on the speaker. Each note sounds for
// 1000 / tempo ms and is followed by a silence 1.3 times as long.
#pragma once

#include <cstdint>

typedef struct {
  const uint16_t* notes;  // Hz, 0 for a rest
  const float* tempo;     // note values: a note lasts 1000 / tempo ms
  uint16_t length;        // entries of both tables
} melody_t;

typedef enum {
  IMPOSSIBLE_MISSION = 0,
  WE_ARE_THE_CHAMPIONS,
  RUSSIA,
  MARIO,
  UNDERWORLD,
  MARIO_START,
  MARIO_DEATH,
  MARIO_FLAG,
  WALKING,
  PIRATES_OF_THE_CARIBBEAN,
  SIMPSON,
  STARWARS,
  SANDSTORMS,
  SEVEN_NATION_ARMY,
  WE_WISH_YOU,
  NB_SONGS,
  EXTERNAL_SONG
} song_selection_t;

typedef enum { ML_SIMPLE_PLAY = 0, ML_WAIT_AND_CHANGE, ML_FORCE_CHANGE } play_melody_option_t;

void playMelodyStart(void);
// Plays `choice` (EXTERNAL_SONG: `external_melody`); what happens when a
// melody plays already is the option's: dropped, after it, or after its
// current note.
void playMelody(song_selection_t choice, play_melody_option_t option, melody_t* external_melody);
void stopCurrentMelody(void);
void waitMelodyHasFinished(void);
void playNote(uint16_t note, uint16_t duration_ms);
