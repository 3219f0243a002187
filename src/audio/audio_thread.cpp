#include "audio/audio_thread.h"

#include <cmath>

#include "board_tarlo2.h"

namespace {

constexpr uint32_t kTimerHz = 84000000;
constexpr size_t kSineSamples = 360;
// TIM6 counts 16 bits: periods of 1 to 65536 timer ticks.
constexpr uint32_t kLongestInterval = 65536;

// One period of a sine an eighth of full scale peak to peak, around
// mid-scale: 1792 to 2303.
dacsample_t sinus_buffer[kSineSamples];

uint8_t dac_state = 0;  // 0 idle, 1 converting

void error_cb(DACDriver* dacp, dacerror_t err) {
  (void)dacp;
  (void)err;
  chSysHalt("DAC failure");
}

DACConversionGroup dac_conversion = {
    1,        // one channel
    nullptr,  // end callback, set per use
    error_cb,
    DAC_TRG(DAC_TSEL_TIM6_TRGO),
};

const DACConfig dac_config = {
    2048,  // mid-scale
    DAC_DHRM_12BIT_RIGHT,
    0,
};

const GPTConfig config = {
    kTimerHz,
    nullptr,
    TIM_CR2_MMS_UPDATE,  // trigger output on update
    0,
};

// The timer interval of a sample rate, within what TIM6 can count.
uint32_t interval_of(uint32_t rate) {
  if (rate == 0) return kLongestInterval;
  const uint32_t n = kTimerHz / rate;
  return n == 0 ? 1 : n > kLongestInterval ? kLongestInterval : n;
}

void start_output(dacsample_t* buf, uint32_t size, uint32_t rate, daccallback_t end_cb) {
  dac_conversion.end_cb = end_cb;
  dac_state = 1;
  palClearPad(GPIOD, GPIOD_AUDIO_PWR);
  dacStartConversion(&DACD2, &dac_conversion, buf, size);
  gptStartContinuous(&GPTD6, interval_of(rate));
}

}  // namespace

void dac_start(void) {
  for (size_t i = 0; i < kSineSamples; ++i) {
    const float x = 2047.5f + 255.5f * std::sin(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / 360.0f);
    sinus_buffer[i] = static_cast<dacsample_t>(std::floor(x));
  }
  dacStart(&DACD2, &dac_config);
  gptStart(&GPTD6, &config);
  dac_stop();
}

void dac_play(uint16_t freq) {
  // No tone of 0 Hz: silence.
  if (freq == 0) {
    dac_stop();
    return;
  }
  const uint32_t rate = static_cast<uint32_t>(freq) * kSineSamples;
  if (dac_state == 1) {
    gptChangeInterval(&GPTD6, interval_of(rate));
    return;
  }
  start_output(sinus_buffer, kSineSamples, rate, nullptr);
}

void dac_play_buffer(uint16_t* buf, uint32_t size, uint32_t sampling_frequency, daccallback_t end_cb) {
  if (dac_state == 1) {
    gptChangeInterval(&GPTD6, interval_of(sampling_frequency));
    return;
  }
  start_output(buf, size, sampling_frequency, end_cb);
}

// The timer runs on: a restart would trigger a conversion at once (its
// update event) and cut the old buffer's last sample short. The new
// buffer's first sample comes at the next trigger, on time.
void dac_change_bufferI(uint16_t* buf, uint32_t size, uint32_t sampling_frequency) {
  dacStopConversionI(&DACD2);
  dacStartConversionI(&DACD2, &dac_conversion, buf, size);
  const uint32_t interval = interval_of(sampling_frequency);
  if (GPTD6.state != GPT_CONTINUOUS) gptStartContinuousI(&GPTD6, interval);
  else if (gptGetIntervalX(&GPTD6) != interval) gptChangeIntervalI(&GPTD6, interval);
}

void dac_stop(void) {
  palSetPad(GPIOD, GPIOD_AUDIO_PWR);
  chSysLock();
  dac_stopI();
  chSysUnlock();
}

void dac_stopI(void) {
  palSetPad(GPIOD, GPIOD_AUDIO_PWR);
  if (GPTD6.state == GPT_CONTINUOUS) gptStopTimerI(&GPTD6);
  if (DACD2.state == DAC_ACTIVE) dacStopConversionI(&DACD2);
  dac_state = 0;
}
