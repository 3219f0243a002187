#include "sensors/proximity.h"

#include <string.h>

#include "board_tarlo2.h"
#include "messagebus/messagebus.h"

extern messagebus_t bus;

bool tof_measuring = false;

namespace {

constexpr int kSamples = 2 * PROXIMITY_NB_CHANNELS;  // every sensor dark, then lit
constexpr uint8_t kTofBlankScans = 5;
constexpr uint8_t kCalibrationScans = 100;

constexpr pwmcnt_t kPeriodNormal = 1250;  // 800 Hz: a scan of 8 periods in 10 ms
constexpr pwmcnt_t kPeriodSlow = 6250;    // 160 Hz: 50 ms
constexpr pwmcnt_t kPulseWidth = 300;     // the emitters are lit for 300 us
constexpr pwmcnt_t kSampleAt = 260;       // the ADC samples 40 us before they go dark

// Emitter outputs: PB12 lights sensors 0 and 4, PB14 1 and 5, PE2 2 and 6,
// PE3 3 and 7.
constexpr uint16_t kEmittersB = (1U << GPIOB_PULSE_0) | (1U << GPIOB_PULSE_1);
constexpr uint16_t kEmittersE = (1U << GPIOE_PULSE_2) | (1U << GPIOE_PULSE_3);

adcsample_t adc2_proximity_samples[kSamples];
unsigned int adc2_values[kSamples];
BSEMAPHORE_DECL(adc2_ready, true);
volatile uint8_t pulseSeqState = 0;

uint8_t discardNum = 0;
volatile uint8_t calibrationInProgress = 0;
volatile uint8_t calibrationState = 0;
uint8_t calibrationNumSamples = 0;
int32_t calibrationSum[PROXIMITY_NB_CHANNELS];
// The offsets a running calibration replaced, given back if it is abandoned.
unsigned int calibrationPrevious[PROXIMITY_NB_CHANNELS];

thread_t* prox_thd_handle = nullptr;

// The live record, also the topic's buffer; the thread builds each scan in
// `prox_scan` so that a topic reader never sees half a scan.
proximity_msg_t prox_values;
proximity_msg_t prox_scan;
unsigned int scan_samples[kSamples];
messagebus_topic_t proximity_topic;
MUTEX_DECL(prox_topic_lock);
CONDVAR_DECL(prox_topic_condvar);
bool topic_advertised = false;  // once for the whole run

THD_WORKING_AREA(proximity_thd_wa, 256);

void emitters_off(void) {
  GPIOB->BSRR.H.clear = kEmittersB;
  GPIOE->BSRR.H.clear = kEmittersE;
}

// Start of each timer period: light the next pair every other period.
void pwm_reset_cb(PWMDriver* pwmp) {
  (void)pwmp;
  switch (pulseSeqState) {
    case 1: pulseSeqState = 2; break;
    case 2: GPIOB->BSRR.H.set = 1U << GPIOB_PULSE_0; pulseSeqState = 3; break;
    case 3: pulseSeqState = 4; break;
    case 4: GPIOB->BSRR.H.set = 1U << GPIOB_PULSE_1; pulseSeqState = 5; break;
    case 5: pulseSeqState = 6; break;
    case 6: GPIOE->BSRR.H.set = 1U << GPIOE_PULSE_2; pulseSeqState = 7; break;
    case 7: pulseSeqState = 8; break;
    case 8: GPIOE->BSRR.H.set = 1U << GPIOE_PULSE_3; pulseSeqState = 1; break;
    default: break;  // 0: not aligned with the ADC yet
  }
}

// End of the pulse.
void pwm_ch1_cb(PWMDriver* pwmp) {
  (void)pwmp;
  emitters_off();
}

// A whole scan is in the buffer.
void adc_cb(ADCDriver* adcp, adcsample_t* buffer, size_t n) {
  (void)adcp;
  (void)n;
  memset(adc2_values, 0, sizeof adc2_values);
  for (int i = 0; i < kSamples; ++i) adc2_values[i] = buffer[i];
  chSysLockFromISR();
  chBSemSignalI(&adc2_ready);  // a scan not yet taken is replaced, not queued
  chSysUnlockFromISR();
  // Realigns the pulses with the conversion sequence after every scan.
  pulseSeqState = 1;
}

PWMConfig pwmcfg_proximity = {
    1000000,  // 1 us per count
    kPeriodNormal,
    pwm_reset_cb,
    {
        {PWM_OUTPUT_ACTIVE_HIGH, pwm_ch1_cb},
        {PWM_OUTPUT_ACTIVE_HIGH, nullptr},  // its compare triggers the ADC
        {PWM_OUTPUT_DISABLED, nullptr},
        {PWM_OUTPUT_DISABLED, nullptr},
    },
    0,
    0,
};

constexpr uint32_t smpr_all(int first, int last, int shift_of_first) {
  uint32_t v = 0;
  for (int ch = first; ch <= last; ++ch)
    v |= static_cast<uint32_t>(ADC_SAMPLE_112) << (3 * (ch - shift_of_first));
  return v;
}

// Two conversions per falling edge of TIM2 channel 2: one sensor of each
// emitter pair, dark then lit.
const ADCConversionGroup adcgrpcfg2 = {
    true,
    kSamples,
    adc_cb,
    nullptr,
    ADC_CR1_DISCEN | ADC_CR1_DISCNUM_0,
    ADC_CR2_EXTEN_FALLING | ADC_CR2_EXTSEL_SRC(ADC_EXTSEL_TIM2_CC2),
    smpr_all(10, 18, 10),
    smpr_all(0, 9, 0),
    ADC_SQR1_NUM_CH(kSamples) | ADC_SQR1_SQ13_N(ADC_CHANNEL_IN15) | ADC_SQR1_SQ14_N(ADC_CHANNEL_IN11) |
        ADC_SQR1_SQ15_N(ADC_CHANNEL_IN15) | ADC_SQR1_SQ16_N(ADC_CHANNEL_IN11),
    ADC_SQR2_SQ7_N(ADC_CHANNEL_IN13) | ADC_SQR2_SQ8_N(ADC_CHANNEL_IN8) | ADC_SQR2_SQ9_N(ADC_CHANNEL_IN14) |
        ADC_SQR2_SQ10_N(ADC_CHANNEL_IN10) | ADC_SQR2_SQ11_N(ADC_CHANNEL_IN14) |
        ADC_SQR2_SQ12_N(ADC_CHANNEL_IN10),
    ADC_SQR3_SQ1_N(ADC_CHANNEL_IN12) | ADC_SQR3_SQ2_N(ADC_CHANNEL_IN9) | ADC_SQR3_SQ3_N(ADC_CHANNEL_IN12) |
        ADC_SQR3_SQ4_N(ADC_CHANNEL_IN9) | ADC_SQR3_SQ5_N(ADC_CHANNEL_IN13) | ADC_SQR3_SQ6_N(ADC_CHANNEL_IN8),
};

// Sample numbers (in sequence order) of each sensor, dark and lit.
struct SensorSamples {
  uint8_t ambient, reflected;
};
constexpr SensorSamples kSensorSamples[PROXIMITY_NB_CHANNELS] = {
    {0, 2}, {4, 6}, {8, 10}, {12, 14}, {1, 3}, {5, 7}, {9, 11}, {13, 15},
};

void take_sensor(int i) {
  prox_scan.ambient[i] = scan_samples[kSensorSamples[i].ambient];
  prox_scan.reflected[i] = scan_samples[kSensorSamples[i].reflected];
}

// After the scan is published.
void calibration_step(void) {
  if (!calibrationInProgress) return;
  if (calibrationState == 0) {
    chMtxLock(&prox_topic_lock);
    for (int i = 0; i < PROXIMITY_NB_CHANNELS; ++i) {
      calibrationPrevious[i] = prox_values.initValue[i];
      prox_values.initValue[i] = 0;
      calibrationSum[i] = 0;
    }
    chMtxUnlock(&prox_topic_lock);
    calibrationNumSamples = 0;
    calibrationState = 1;  // this scan is not summed
    return;
  }
  for (int i = 0; i < PROXIMITY_NB_CHANNELS; ++i)
    calibrationSum[i] += static_cast<int32_t>(prox_values.delta[i]);
  if (++calibrationNumSamples < kCalibrationScans) return;
  chMtxLock(&prox_topic_lock);
  for (int i = 0; i < PROXIMITY_NB_CHANNELS; ++i)
    prox_values.initValue[i] = static_cast<unsigned int>(calibrationSum[i] / kCalibrationScans);
  chMtxUnlock(&prox_topic_lock);
  calibrationInProgress = 0;
}

// A calibration cannot finish without the thread: give the offsets back.
void abandon_calibration(void) {
  if (!calibrationInProgress) return;
  if (calibrationState == 1) {
    chMtxLock(&prox_topic_lock);
    for (int i = 0; i < PROXIMITY_NB_CHANNELS; ++i) prox_values.initValue[i] = calibrationPrevious[i];
    chMtxUnlock(&prox_topic_lock);
  }
  calibrationInProgress = 0;
}

THD_FUNCTION(proximity_thd, arg) {
  (void)arg;
  chRegSetThreadName("proximity_thd");
  if (!topic_advertised) {
    messagebus_topic_init(&proximity_topic, &prox_topic_lock, &prox_topic_condvar, &prox_values,
                          sizeof(prox_values));
    messagebus_advertise_topic(&bus, &proximity_topic, "/proximity");
    topic_advertised = true;
  }

  while (!chThdShouldTerminateX()) {
    chBSemWait(&adc2_ready);
    chSysLock();
    memcpy(scan_samples, adc2_values, sizeof scan_samples);
    chSysUnlock();

    prox_scan = prox_values;
    // The distance sensor's light blinds sensors 0 and 7 while it measures.
    if (tof_measuring) {
      if (++discardNum >= kTofBlankScans) {
        discardNum = 0;
        tof_measuring = false;
      }
    } else {
      take_sensor(0);
      take_sensor(7);
    }
    for (int i = 1; i < 7; ++i) take_sensor(i);
    // More light reflected than ambient is noise, not a huge delta.
    for (int i = 0; i < PROXIMITY_NB_CHANNELS; ++i) {
      const unsigned int a = prox_scan.ambient[i], r = prox_scan.reflected[i];
      prox_scan.delta[i] = r <= a ? a - r : 0;
    }

    messagebus_topic_publish(&proximity_topic, &prox_scan, sizeof(prox_scan));
    calibration_step();
  }
}

}  // namespace

void proximity_start(uint8_t mode) {
  if (ADCD1.state != ADC_STOP) return;  // already running
  if (mode > 1) return;
  pwmcfg_proximity.period = mode == 1 ? kPeriodSlow : kPeriodNormal;
  adcStart(&ADCD1, NULL);
  adcStartConversion(&ADCD1, &adcgrpcfg2, adc2_proximity_samples, 1);
  pwmStart(&PWMD2, &pwmcfg_proximity);
  pwmEnableChannel(&PWMD2, 0, kPulseWidth);
  pwmEnableChannelNotification(&PWMD2, 0);
  pwmEnablePeriodicNotification(&PWMD2);
  pwmEnableChannel(&PWMD2, 1, kSampleAt);
  prox_thd_handle =
      chThdCreateStatic(proximity_thd_wa, sizeof(proximity_thd_wa), NORMALPRIO, proximity_thd, NULL);
}

void proximity_stop(void) {
  if (ADCD1.state == ADC_STOP) return;
  if (prox_thd_handle != nullptr) {
    chThdTerminate(prox_thd_handle);
    chThdWait(prox_thd_handle);  // it leaves after its next scan
    prox_thd_handle = nullptr;
  }
  pwmStop(&PWMD2);
  adcStopConversion(&ADCD1);
  adcStop(&ADCD1);
  emitters_off();
  abandon_calibration();
}

void calibrate_ir(void) {
  // Nothing would ever finish a calibration asked of a stopped service, or
  // asked by the service's own thread.
  if (prox_thd_handle == nullptr || chThdGetSelfX() == prox_thd_handle) return;
  calibrationState = 0;
  calibrationInProgress = 1;
  while (calibrationInProgress) chThdSleepMilliseconds(20);
}

int get_prox(unsigned int sensor_number) {
  if (sensor_number >= PROXIMITY_NB_CHANNELS) return 0;
  return static_cast<int>(prox_values.delta[sensor_number]);
}

int get_calibrated_prox(unsigned int sensor_number) {
  if (sensor_number >= PROXIMITY_NB_CHANNELS) return 0;
  const int v = static_cast<int>(prox_values.delta[sensor_number]) -
                static_cast<int>(prox_values.initValue[sensor_number]);
  return v < 0 ? 0 : v;
}

int get_ambient_light(unsigned int sensor_number) {
  if (sensor_number >= PROXIMITY_NB_CHANNELS) return 0;
  return static_cast<int>(prox_values.ambient[sensor_number]);
}
