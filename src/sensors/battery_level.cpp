/*
 * Measures the battery in an endless chain of ADC conversions. The completion callback averages a
 * buffer, starts the next conversion and signals a semaphore; the thread wakes twice a second,
 * smooths the latest mean and publishes it. battery_value is at once the filter's memory, the
 * topic's buffer and the source of the getters.
 */
#include "sensors/battery_level.h"

#include "hal.h"
#include "messagebus/messagebus.h"

extern messagebus_t bus;

namespace {

constexpr size_t kDepth = 32;
// 4096 counts would be 5 V: 3072 counts give 3.75 V, which is 43.75 percent between kEmpty and
// kFull.
constexpr float kCountsPerVolt = 819.2f;
constexpr float kEmpty = 3.4f, kFull = 4.2f;

adcsample_t adc_samples[kDepth];
uint32_t adc_value = 0;
// Starts out taken, so the first wait blocks until a real mean exists.
BSEMAPHORE_DECL(measurement_ready, true);
battery_msg_t battery_value;

messagebus_topic_t battery_topic;
MUTEX_DECL(battery_topic_lock);
CONDVAR_DECL(battery_topic_condvar);

void adc_cb(ADCDriver* adcp, adcsample_t* buffer, size_t n);

const ADCConversionGroup group = {
    false,  // not circular
    1,      // one channel
    adc_cb,
    nullptr,
    0,  // CR1
    0,  // CR2: started by software
    0,  // SMPR1
    ADC_SMPR2_SMP_AN1(ADC_SAMPLE_480),
    ADC_SQR1_NUM_CH(1),
    0,
    ADC_SQR3_SQ1_N(ADC_CHANNEL_IN1),
};

void adc_cb(ADCDriver* adcp, adcsample_t* buffer, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += buffer[i];
  adc_value = n == 0 ? 0 : sum / static_cast<uint32_t>(n);
  // The I-class calls below are only legal inside this lock.
  chSysLockFromISR();
  // Converting without pause: the thread takes the latest mean when it wants.
  adcStartConversionI(adcp, &group, adc_samples, kDepth);
  // A binary semaphore: a signal while one is pending is dropped.
  chBSemSignalI(&measurement_ready);
  chSysUnlockFromISR();
}

THD_WORKING_AREA(battery_thd_wa, 256);

THD_FUNCTION(battery_thd, arg) {
  (void)arg;
  chRegSetThreadName("Battery Thd");
  messagebus_topic_init(&battery_topic, &battery_topic_lock, &battery_topic_condvar, &battery_value,
                        sizeof battery_value);
  messagebus_advertise_topic(&bus, &battery_topic, "/battery_level");
  // Kept for good, because the conversions never end.
  adcAcquireBus(&ADCD3);
  adcStartConversion(&ADCD3, &group, adc_samples, kDepth);
  chBSemWait(&measurement_ready);
  // The first mean seeds the filter, which would otherwise climb slowly from 0.
  battery_value.raw_value = static_cast<uint16_t>(adc_value);
  for (;;) {
    battery_value.voltage = static_cast<float>(battery_value.raw_value) / kCountsPerVolt;
    battery_value.percentage = (battery_value.voltage - kEmpty) * 100.0f / (kFull - kEmpty);
    messagebus_topic_publish(&battery_topic, &battery_value, sizeof battery_value);
    chThdSleepMilliseconds(500);
    chBSemWait(&measurement_ready);
    // One fifth of the new mean is blended in and the fraction dropped: 3000 with a mean of 3100
    // becomes 3020.
    battery_value.raw_value =
        static_cast<uint16_t>(static_cast<float>(battery_value.raw_value) * 0.8f + static_cast<float>(adc_value) * 0.2f);
  }
}

}  // namespace

void battery_level_start(void) {
  // Must precede the thread, which starts converting.
  adcStart(&ADCD3, nullptr);
  chThdCreateStatic(battery_thd_wa, sizeof battery_thd_wa, NORMALPRIO, battery_thd, nullptr);
}

uint16_t get_battery_raw(void) { return battery_value.raw_value; }

float get_battery_percentage(void) { return battery_value.percentage; }
