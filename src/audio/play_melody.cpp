#include "audio/play_melody.h"

#include <array>

#include "audio/audio_thread.h"
#include "ch.h"

namespace {

// Equal-tempered pitches, rounded to whole hertz.
enum Note : uint16_t {
  R = 0,
  C3 = 131, D3 = 147, E3 = 165, F3 = 175, FS3 = 185, G3 = 196, GS3 = 208, A3 = 220, AS3 = 233, B3 = 247,
  C4 = 262, CS4 = 277, D4 = 294, DS4 = 311, E4 = 330, F4 = 349, FS4 = 370, G4 = 392, GS4 = 415, A4 = 440,
  AS4 = 466, B4 = 494,
  C5 = 523, CS5 = 554, D5 = 587, DS5 = 622, E5 = 659, F5 = 698, FS5 = 740, G5 = 784, GS5 = 831, A5 = 880,
  AS5 = 932, B5 = 988, C6 = 1047,
};

// A melody's two tables side by side, checked for equal length.
template <std::size_t N>
struct Tune {
  std::array<uint16_t, N> notes;
  std::array<float, N> tempo;
};

// Our own tunes, and traditional ones written out here.

// A tense figure in five beats, over and over, rising at the end.
constexpr Tune<16> kAgent = {
    {G4, G4, R, G4, G4, R, AS4, C5, G4, G4, R, G4, G4, R, F4, FS4},
    {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}};
// Beethoven's "Ode to Joy" (Ninth Symphony, 1824).
constexpr Tune<15> kOde = {
    {E4, E4, F4, G4, G4, F4, E4, D4, C4, C4, D4, E4, E4, D4, D4},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2.667f, 8, 2}};
// "Korobeiniki", a nineteenth-century Russian folk song.
constexpr Tune<19> kKorobeiniki = {
    {E5, B4, C5, D5, C5, B4, A4, A4, C5, E5, D5, C5, B4, C5, D5, E5, C5, A4, A4},
    {4, 8, 8, 4, 8, 8, 4, 8, 8, 4, 8, 8, 2.667f, 8, 4, 4, 4, 4, 2}};
// A bouncing major tune of our own.
constexpr Tune<16> kJolly = {
    {E5, E5, R, E5, R, C5, E5, R, G5, R, G4, R, C5, G4, E4, A4},
    {12, 12, 12, 12, 12, 12, 12, 12, 12, 6, 12, 6, 8, 8, 8, 4}};
// A low creeping figure of our own.
constexpr Tune<12> kCave = {
    {C4, C3, A3, A3, AS3, AS3, R, C4, C3, A3, A3, AS3},
    {12, 12, 12, 12, 12, 6, 3, 12, 12, 12, 12, 6}};
// A short rising jingle of our own.
constexpr Tune<6> kStart = {{C5, E5, G5, E5, G5, C6}, {16, 16, 16, 16, 16, 4}};
// A falling figure of our own that ends low.
constexpr Tune<8> kFall = {{B4, F5, R, F5, F5, E5, D5, C5}, {8, 8, 8, 8, 6, 6, 6, 2}};
// A climbing arpeggio of our own, to a long high note.
constexpr Tune<10> kFlag = {
    {G3, C4, E4, G4, C5, E5, G5, E5, GS3, C6},
    {16, 16, 16, 16, 16, 16, 5.333f, 5.333f, 16, 2}};
// "Frere Jacques", a traditional French round.
constexpr Tune<16> kWalking = {
    {C4, D4, E4, C4, C4, D4, E4, C4, E4, F4, G4, R, E4, F4, G4, R},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 4, 4, 4, 2, 4}};
// "Drunken Sailor", a traditional sea shanty.
constexpr Tune<20> kShanty = {
    {A4, A4, A4, A4, A4, A4, A4, D4, F4, A4, G4, G4, G4, G4, G4, G4, G4, C4, E4, G4},
    {8, 16, 16, 8, 16, 16, 8, 8, 8, 8, 8, 16, 16, 8, 16, 16, 8, 8, 8, 8}};
// A lopsided tune of our own with a rising end.
constexpr Tune<12> kCartoon = {
    {C5, E5, FS5, A5, G5, E5, C5, A4, FS4, FS4, FS4, G4},
    {2.667f, 4, 4, 8, 2.667f, 4, 4, 8, 8, 8, 8, 2.667f}};
// A heroic fanfare of our own in fifths and octaves.
constexpr Tune<13> kFanfare = {
    {G4, G4, G4, C5, G5, F5, E5, D5, C6, G5, F5, E5, D5},
    {12, 12, 12, 2, 2, 12, 12, 12, 2, 4, 12, 12, 12}};
// A fast repeated figure of our own that climbs a step.
constexpr Tune<18> kStorm = {
    {B4, B4, B4, B4, B4, B4, B4, B4, B4, E5, E5, E5, E5, E5, E5, E5, D5, D5},
    {16, 16, 16, 16, 8, 16, 16, 16, 16, 16, 16, 16, 16, 8, 16, 16, 8, 8}};
// A heavy riff of our own in the low register.
constexpr Tune<7> kRiff = {{E3, E3, G3, E3, D3, C3, B3}, {2.667f, 8, 5.333f, 5.333f, 8, 2, 2}};
// "We Wish You a Merry Christmas", a traditional English carol.
constexpr Tune<30> kCarol = {
    {D4, G4, G4, A4, G4, FS4, E4, E4, E4, A4, A4, B4, A4, G4, FS4,
     D4, D4, B4, B4, C5, B4, A4, G4, E4, D4, D4, E4, A4, FS4, G4},
    {4, 4, 8, 8, 8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 4, 4, 4, 4, 8, 8, 8, 8, 4, 4, 8, 8, 4, 4, 4, 2}};

template <std::size_t N>
constexpr melody_t of(const Tune<N>& t) {
  return {t.notes.data(), t.tempo.data(), static_cast<uint16_t>(N)};
}

// Indexed by song_selection_t.
melody_t melody[NB_SONGS] = {
    of(kAgent), of(kOde), of(kKorobeiniki), of(kJolly), of(kCave), of(kStart), of(kFall), of(kFlag),
    of(kWalking), of(kShanty), of(kCartoon), of(kFanfare), of(kStorm), of(kRiff), of(kCarol),
};

bool play = false;  // the current melody may go on
bool playing = false;  // from the thread's resumption to its end report
thread_reference_t play_melody_ref = nullptr;  // set while the thread waits for a melody
melody_t* song = nullptr;  // handed to the thread as it is resumed
MUTEX_DECL(play_melody_lock);
CONDVAR_DECL(play_melody_condvar);

THD_WORKING_AREA(play_melody_wa, 128);

THD_FUNCTION(PlayMelodyThd, arg) {
  (void)arg;
  chRegSetThreadName("PlayMelody Thd");
  chMtxLock(&play_melody_lock);
  for (;;) {
    // Idle, and the lock given up in the same step: a waiter that sees the
    // thread busy is sure to hear the end, and one that sees it idle can
    // resume it.
    chSysLock();
    chMtxUnlockS(&play_melody_lock);
    (void)chThdSuspendS(&play_melody_ref);
    chSysUnlock();
    for (uint16_t i = 0; i < song->length && play; ++i) {
      const uint16_t duration = static_cast<uint16_t>(1000.0f / song->tempo[i]);
      playNote(song->notes[i], duration);
      chThdSleepMilliseconds(static_cast<uint32_t>(static_cast<float>(duration) * 1.3f));
    }
    chMtxLock(&play_melody_lock);
    play = false;
    playing = false;
    chCondBroadcast(&play_melody_condvar);
  }
}

bool melody_playing() { return playing; }

}  // namespace

void playMelodyStart(void) {
  chThdCreateStatic(play_melody_wa, sizeof play_melody_wa, NORMALPRIO, PlayMelodyThd, nullptr);
}

void playMelody(song_selection_t choice, play_melody_option_t option, melody_t* external_melody) {
  melody_t* selected = nullptr;
  if (choice == EXTERNAL_SONG) selected = external_melody;
  else if (choice < NB_SONGS) selected = &melody[choice];
  if (selected == nullptr) return;
  switch (option) {
    case ML_SIMPLE_PLAY:
      if (melody_playing()) return;
      break;
    case ML_WAIT_AND_CHANGE:
      waitMelodyHasFinished();
      break;
    case ML_FORCE_CHANGE:
      play = false;
      waitMelodyHasFinished();
      break;
    default:
      return;
  }
  chSysLock();
  // Another caller may have taken the player meanwhile: last caller wins the next turn.
  if (play_melody_ref != nullptr) {
    song = selected;
    play = true;
    playing = true;
    chThdResumeS(&play_melody_ref, MSG_OK);
  }
  chSysUnlock();
}

void stopCurrentMelody(void) { play = false; }

void waitMelodyHasFinished(void) {
  chMtxLock(&play_melody_lock);
  if (melody_playing()) chCondWait(&play_melody_condvar);
  chMtxUnlock(&play_melody_lock);
}

void playNote(uint16_t note, uint16_t duration_ms) {
  if (note != 0) dac_play(note);
  chThdSleepMilliseconds(duration_ms);
  dac_stop();
}
