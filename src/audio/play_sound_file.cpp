#include "audio/play_sound_file.h"

#include <cstdlib>

#include "audio/audio_thread.h"
#include "ch.h"
#include "fat.h"
#include "ff.h"

namespace {

constexpr UINT kHeaderBytes = 44;
constexpr uint32_t kBufferSamples = 256;  // one 512-byte block

uint16_t sound_buffer1[kBufferSamples];
uint16_t sound_buffer2[kBufferSamples];
uint16_t* volatile buffer_to_read = sound_buffer1;
volatile uint32_t size_buffer_to_read = 0;
uint16_t wav_max_value = 0;
uint8_t sound_file_volume = 20;
volatile uint32_t samp_freq = 16000;
volatile bool play = false;
bool playing = false;  // from the thread's resumption to its end report
BSEMAPHORE_DECL(change_buffer, true);
BSEMAPHORE_DECL(dac_stopped, true);
thread_reference_t play_sound_file_ref = nullptr;
const char* requested_path = nullptr;  // handed to the thread as it is resumed
MUTEX_DECL(play_sound_file_lock);
CONDVAR_DECL(play_sound_file_condvar);
FIL file;

// A sample scaled to the file's peak and the volume, around mid-scale; the
// peak at full volume (4096) is held at the converter's top.
uint16_t convert(int16_t s) {
  if (wav_max_value == 0) return 2048;
  const int64_t num = int64_t{sound_file_volume} * s * 2048;
  const int64_t v = 2048 + num / (int64_t{wav_max_value} * 100);
  return static_cast<uint16_t>(v > 4095 ? 4095 : v);
}

// The converter plays an even number of samples (its end report must
// differ from its middle one): an odd count loses its last sample, a
// single sample is played twice.
uint32_t even_count(uint16_t* buf, uint32_t count) {
  if (count == 1) {
    buf[1] = buf[0];
    return 2;
  }
  return count & ~1U;
}

// The converter's report of the middle or the end of the buffer it plays.
void end_cb(DACDriver* dacp, dacsample_t* buffer, size_t n) {
  (void)dacp;
  (void)n;
  if (buffer == sound_buffer1 || buffer == sound_buffer2) return;  // the middle
  chSysLockFromISR();
  buffer_to_read = buffer_to_read == sound_buffer1 ? sound_buffer2 : sound_buffer1;
  uint32_t count = size_buffer_to_read;
  if (count == 0) {
    dac_stopI();
    chBSemSignalI(&dac_stopped);
  } else {
    if ((count & 1U) != 0) {
      count = even_count(buffer_to_read, count);
      size_buffer_to_read = count;
    }
    dac_change_bufferI(buffer_to_read, count, samp_freq);
    if (count < kBufferSamples) size_buffer_to_read = 0;
    chBSemSignalI(&change_buffer);
  }
  chSysUnlockFromISR();
}

// 0 at the end of the file or when stopped, 1 on a failure.
bool stopped_on_request = false;

int playWAVFile(const char* pathToFile) {
  stopped_on_request = false;
  if (!mountSDCard()) return 1;
  if (f_open(&file, pathToFile, FA_READ) != FR_OK) return 1;
  UINT got = 0;
  if (f_read(&file, sound_buffer1, kHeaderBytes, &got) != FR_OK) {
    f_close(&file);
    return 1;
  }
  // The peak of the whole file first.
  wav_max_value = 0;
  do {
    if (f_read(&file, sound_buffer1, sizeof sound_buffer1, &got) != FR_OK) {
      f_close(&file);
      return 1;
    }
    const auto* s = reinterpret_cast<const int16_t*>(sound_buffer1);
    for (UINT i = 0; i < got / 2; ++i) {
      const uint16_t a = static_cast<uint16_t>(std::abs(static_cast<int32_t>(s[i])));
      if (a > wav_max_value) wav_max_value = a;
    }
  } while (got / 2 >= kBufferSamples);
  if (f_lseek(&file, kHeaderBytes) != FR_OK) {
    f_close(&file);
    return 1;
  }
  chBSemReset(&change_buffer, true);
  chBSemReset(&dac_stopped, true);
  buffer_to_read = sound_buffer1;
  uint16_t* fill = sound_buffer1;
  bool first = true;
  for (;;) {
    if (!play) {
      dac_stop();
      f_close(&file);
      stopped_on_request = true;
      return 0;
    }
    if (f_read(&file, fill, sizeof sound_buffer1, &got) != FR_OK) {
      // The output would go on alternating its two buffers: end it here.
      dac_stop();
      f_close(&file);
      return 1;
    }
    const uint32_t samples = got / 2;
    auto* s = reinterpret_cast<int16_t*>(fill);
    for (uint32_t i = 0; i < samples; ++i) fill[i] = convert(s[i]);
    size_buffer_to_read = samples;
    if (first) {
      first = false;
      if (samples == 0) {
        f_close(&file);
        return 1;  // no sample to play
      }
      dac_play_buffer(sound_buffer1, even_count(sound_buffer1, samples), samp_freq, end_cb);
      if (samples < kBufferSamples) {
        size_buffer_to_read = 0;
        f_close(&file);
        return 0;
      }
    } else {
      if (samples == 0) {
        size_buffer_to_read = 0;
        f_close(&file);
        return 0;
      }
      chBSemWait(&change_buffer);
      if (size_buffer_to_read < kBufferSamples) {
        f_close(&file);
        return 0;
      }
    }
    fill = fill == sound_buffer1 ? sound_buffer2 : sound_buffer1;
  }
}

THD_WORKING_AREA(play_sound_file_wa, 1536);

THD_FUNCTION(PlaySoundFileThd, arg) {
  (void)arg;
  chRegSetThreadName("PlaySoundFile Thd");
  chMtxLock(&play_sound_file_lock);
  for (;;) {
    // Idle, and the lock given up in the same step (as the melody player).
    chSysLock();
    chMtxUnlockS(&play_sound_file_lock);
    (void)chThdSuspendS(&play_sound_file_ref);
    chSysUnlock();
    // At the end of the file the output stops by itself after its last buffer.
    if (playWAVFile(requested_path) == 0 && !stopped_on_request) chBSemWait(&dac_stopped);
    play = false;
    chThdSleepMilliseconds(10);
    chMtxLock(&play_sound_file_lock);
    playing = false;
    chCondBroadcast(&play_sound_file_condvar);
  }
}

bool file_playing() { return playing; }

}  // namespace

void playSoundFileStart(void) {
  chThdCreateStatic(play_sound_file_wa, sizeof play_sound_file_wa, NORMALPRIO, PlaySoundFileThd, nullptr);
}

void playSoundFile(char* pathToFile, playSoundFileOption_t option, uint32_t freq) {
  if (pathToFile == nullptr) return;
  samp_freq = freq;
  switch (option) {
    case SF_SIMPLE_PLAY:
      if (file_playing()) return;
      break;
    case SF_WAIT_AND_CHANGE:
      waitSoundFileHasFinished();
      break;
    case SF_FORCE_CHANGE:
      play = false;
      waitSoundFileHasFinished();
      break;
    default:
      return;
  }
  chSysLock();
  if (play_sound_file_ref != nullptr) {
    requested_path = pathToFile;
    play = true;
    playing = true;
    chThdResumeS(&play_sound_file_ref, MSG_OK);
  }
  chSysUnlock();
}

void stopCurrentSoundFile(void) { play = false; }

void waitSoundFileHasFinished(void) {
  chMtxLock(&play_sound_file_lock);
  if (file_playing()) chCondWait(&play_sound_file_condvar);
  chMtxUnlock(&play_sound_file_lock);
}

void setSoundFileVolume(uint8_t volume) {
  sound_file_volume = volume == 0 ? 1 : volume > 100 ? 100 : volume;
}
