#include "audio/microphone.h"

#include "hal.h"
#include "hal_lld.h"

namespace {

constexpr uint8_t kMics = 4;
constexpr uint16_t kBufferBytes = 1280;

uint16_t mic_volume[kMics];
int16_t mic_last[kMics];
bool mic_buffer_ready = false;

// TIM9 divides the I2S bit clock on its channel-1 input by two, on channel
// 2, for the microphones: external clock mode 1 on the filtered TI1 input,
// counting 0, 1, 0..., channel 2 high while the count is below 1.
void mic_clock_start(void) {
  rccEnableAPB2(RCC_APB2ENR_TIM9EN);
  RCC->APB2RSTR |= RCC_APB2RSTR_TIM9RST;
  RCC->APB2RSTR &= ~RCC_APB2RSTR_TIM9RST;
  TIM_TypeDef* tim = TIM9;
  tim->CCMR1 = TIM_CCMR1_CC1S_0 | (6U << TIM_CCMR1_OC2M_Pos) | TIM_CCMR1_OC2PE;
  tim->SMCR = TIM_SMCR_SMS | (5U << 4);
  tim->ARR = 1;
  tim->PSC = 0;
  tim->EGR = TIM_EGR_UG;
  tim->CCR2 = 1;
  tim->CCER = TIM_CCER_CC1E | TIM_CCER_CC2E;
  tim->CR1 |= TIM_CR1_CEN;
}

}  // namespace

void mic_start(mp45dt02FullBufferCb customFullbufferCb) {
  if (I2SD2.state != I2S_STOP) return;
  mic_clock_start();
  static mp45dt02Config config;
  config.fullbufferCb = customFullbufferCb != NULL ? customFullbufferCb : handlePCMdata;
  mp45dt02Init(&config);
}

uint16_t mic_get_volume(uint8_t mic) { return mic < kMics ? mic_volume[mic] : 0; }

int16_t* mic_get_buffer_ptr(void) { return mp45dt02BufferPtr(); }

bool mic_buffer_is_ready(void) { return mic_buffer_ready; }

void mic_buffer_ready_reset(void) { mic_buffer_ready = false; }

uint16_t mic_buffer_get_size(void) { return kBufferBytes; }

void handlePCMdata(int16_t* data, uint16_t num_samples) {
  mic_buffer_ready = true;
  if (num_samples < kMics) return;
  // Microphones 1 to 3 count 0 as a sample too: their range always holds it.
  int16_t high[kMics] = {data[0], 0, 0, 0};
  int16_t low[kMics] = {data[0], 0, 0, 0};
  for (uint16_t i = 0; i + kMics <= num_samples; i += kMics) {
    for (uint8_t m = 0; m < kMics; ++m) {
      const int16_t v = data[i + m];
      if (v > high[m]) high[m] = v;
      if (v < low[m]) low[m] = v;
    }
  }
  for (uint8_t m = 0; m < kMics; ++m) {
    mic_volume[m] = static_cast<uint16_t>(high[m] - low[m]);
    mic_last[m] = data[num_samples - kMics + m];
  }
}
