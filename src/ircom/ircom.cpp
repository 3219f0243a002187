/*
 * Runs the shared infrared sampling stream and the timer that steps the byte link. TIM2 triggers
 * ADC1, whose callback sends each scan either to the communication window or, during a periodic
 * proximity cycle, to the ambient and reflected measurements. Full windows are handed over by
 * swapping two buffers and raising a flag, proximity readings through a semaphore to a thread that
 * publishes them. Timer 14 separately steps the receiver or the sender according to the link's
 * state. The start routine sets all this shared state before it lets the interrupts run.
 */
#include "ircom/ircom.h"

#include <string.h>

#include "board_tarlo2.h"
#include "ircom/ircomMessages.h"
#include "ircom/ircomReceive.h"
#include "ircom/ircomSend.h"
#include "messagebus/messagebus.h"

extern messagebus_t bus;

Ircom ircomData;
IrcomReceive ircomReceiveData;
IrcomSend ircomSendData;

int16_t adc_buffer1[IRCOM_WINDOW_SAMPLES];
int16_t adc_buffer2[IRCOM_WINDOW_SAMPLES];
// The interrupt side writes through window_sampling only. window_data keeps the last full window
// until the next swap, at least 32 scans or about 2.6 ms later.
int16_t* volatile window_sampling = adc_buffer1;
int16_t* volatile window_data = adc_buffer2;
volatile int ircom_last_ir_scan_id = 0;
volatile uint8_t array_filled = 0;
volatile int ircom_samples_to_skip = 0;
volatile uint8_t ircom_enabled = 0;

volatile uint8_t adc_mode = 0;
volatile uint8_t prox_sampling_enabled = 0;
volatile int prox_trigger = 0;

namespace {

// Scans between two proximity cycles (about 200 ms) and the scans a cycle
// waits before each ambient reading and before each reflected one.
constexpr int kProxCycleScans = 2460;
// At 81 us a scan, these are about 2.1 ms and 0.32 ms. A cycle takes 4 x (26 + 4) scans plus a
// last wait of 26, so 146 scans or about 11.8 ms.
constexpr int kProxAmbientWait = 26;
constexpr int kProxReflectedWait = 4;
// TIM2 at 1 MHz: a scan every 81 us, started by the falling edge of a
// one-tick pulse on channel 2.
constexpr pwmcnt_t kScanPeriod = 81;
constexpr pwmcnt_t kTriggerPulse = 1;
constexpr pwmchannel_t kTriggerChannel = 1;

volatile int prox_counter = 0;
volatile int prox_maxcounter = 0;
volatile int prox_index = 0;
// 0 when the next reading is ambient, with the group's emitter off; 1 when it is reflected, with
// the emitter on.
volatile int prox_phase = 0;
proximity_msg_t prox_values;
// Starts taken, so the proximity thread blocks until the first reading.
BSEMAPHORE_DECL(adc2_ready, true);

adcsample_t scan_samples[IRCOM_SENSORS];
messagebus_topic_t ircom_prox_topic;
messagebus_topic_t* prox_topic = nullptr;
MUTEX_DECL(ircom_prox_topic_lock);
CONDVAR_DECL(ircom_prox_topic_condvar);
THD_WORKING_AREA(ircom_proximity_thd_wa, 256);

struct EmitterPin {
  stm32_gpio_t* port;
  uint16_t pad;
};
const EmitterPin kEmitters[4] = {
    {GPIOB, GPIOB_PULSE_0}, {GPIOB, GPIOB_PULSE_1}, {GPIOE, GPIOE_PULSE_2}, {GPIOE, GPIOE_PULSE_3}};

void emitter_on(int group) { palSetPad(kEmitters[group].port, kEmitters[group].pad); }
void emitter_off(int group) { palClearPad(kEmitters[group].port, kEmitters[group].pad); }

void gpt14_callback(GPTDriver* gptp) {
  (void)gptp;
  // A pause freezes the state machine and the time count together.
  if (ircomData.paused != 0) return;
  // Both steps may change the timer's period, an I-class call.
  chSysLockFromISR();
  if (ircomData.fsm == 1) ircomReceiveMain();
  else if (ircomData.fsm == 2) ircomSendMain();
  chSysUnlockFromISR();
  // Counts timer steps, not microseconds, since a step may change the period. It stops at the
  // maximum instead of overflowing.
  if (ircomData.time < __LONG_MAX__) ircomData.time = ircomData.time + 1;
}

const GPTConfig gpt14cfg = {
    1000000,  // 1 us per tick
    gpt14_callback,
    0,
    0,
};

const PWMConfig pwmcfg_ircom = {
    1000000,
    kScanPeriod,
    nullptr,
    {
        {PWM_OUTPUT_DISABLED, nullptr},
        {PWM_OUTPUT_ACTIVE_HIGH, nullptr},  // its falling edge triggers a scan
        {PWM_OUTPUT_DISABLED, nullptr},
        {PWM_OUTPUT_DISABLED, nullptr},
    },
    0,
    0,
};

// Sensors 0 to 7 on channels 12, 13, 14, 15, 9, 8, 10, 11, 84 cycles each;
// the whole group on each trigger.
const ADCConversionGroup adcgrpcfg_ircom = {
    true,
    IRCOM_SENSORS,
    ircom_adc_cb,
    nullptr,
    0,
    ADC_CR2_EXTEN_FALLING | ADC_CR2_EXTSEL_SRC(ADC_EXTSEL_TIM2_CC2),
    ADC_SMPR1_SMP_AN10(ADC_SAMPLE_84) | ADC_SMPR1_SMP_AN11(ADC_SAMPLE_84) | ADC_SMPR1_SMP_AN12(ADC_SAMPLE_84) |
        ADC_SMPR1_SMP_AN13(ADC_SAMPLE_84) | ADC_SMPR1_SMP_AN14(ADC_SAMPLE_84) | ADC_SMPR1_SMP_AN15(ADC_SAMPLE_84),
    ADC_SMPR2_SMP_AN8(ADC_SAMPLE_84) | ADC_SMPR2_SMP_AN9(ADC_SAMPLE_84),
    ADC_SQR1_NUM_CH(IRCOM_SENSORS),
    ADC_SQR2_SQ7_N(ADC_CHANNEL_IN10) | ADC_SQR2_SQ8_N(ADC_CHANNEL_IN11),
    ADC_SQR3_SQ1_N(ADC_CHANNEL_IN12) | ADC_SQR3_SQ2_N(ADC_CHANNEL_IN13) | ADC_SQR3_SQ3_N(ADC_CHANNEL_IN14) |
        ADC_SQR3_SQ4_N(ADC_CHANNEL_IN15) | ADC_SQR3_SQ5_N(ADC_CHANNEL_IN9) | ADC_SQR3_SQ6_N(ADC_CHANNEL_IN8),
};

void ircom_interrupt(const adcsample_t* buffer) {
  if (ircom_enabled == 0) return;
  if (ircom_samples_to_skip > 0) {
    ircom_samples_to_skip = ircom_samples_to_skip - 1;
    return;
  }
  // Scan-major: sensor 5 of scan 3 goes to index 8 x 3 + 5 = 29.
  int16_t* w = window_sampling + IRCOM_SENSORS * ircom_last_ir_scan_id;
  for (int s = 0; s < IRCOM_SENSORS; ++s) w[s] = static_cast<int16_t>(buffer[s]);
  ircom_last_ir_scan_id = ircom_last_ir_scan_id + 1;
  if (ircom_last_ir_scan_id >= IRCOM_WINDOW_SCANS) {
    int16_t* full = window_sampling;
    window_sampling = window_data;
    window_data = full;
    ircom_last_ir_scan_id = 0;
    // Raised after the swap, so whoever sees the flag finds the full window behind window_data.
    array_filled = 1;
  }
}

// Measures the four groups in turn, acting only on the scan that ends each wait. The scans in
// between are dropped, which gives the signal time to settle after an emitter changes.
void proximity_interrupt(const adcsample_t* buffer) {
  prox_counter = prox_counter + 1;
  if (prox_counter < prox_maxcounter) return;
  prox_counter = 0;
  // Reached one ambient wait after the last emitter went off. The window restarts so that scans
  // from before and after the cycle do not mix.
  if (prox_index > 3) {
    ircom_scan_reset();
    adc_mode = 0;
    return;
  }
  const int g = prox_index;
  if (prox_phase == 0) {
    // Group g covers sensors g and g + 4. Ambient has to be read before the emitter goes on.
    prox_values.ambient[g] = buffer[g];
    prox_values.ambient[g + 4] = buffer[g + 4];
    emitter_on(g);
    prox_phase = 1;
    prox_maxcounter = kProxReflectedWait;
  } else {
    for (int s = g; s < IRCOM_SENSORS; s += 4) {
      prox_values.reflected[s] = buffer[s];
      // Reflected light lowers the reading, so delta is the drop: ambient 3500 and reflected 3100
      // give 400, while a rise gives 0.
      prox_values.delta[s] = prox_values.reflected[s] <= prox_values.ambient[s]
                                 ? prox_values.ambient[s] - prox_values.reflected[s]
                                 : 0;
    }
    emitter_off(g);
    prox_phase = 0;
    prox_index = prox_index + 1;
    prox_maxcounter = kProxAmbientWait;
  }
  chSysLockFromISR();
  // Signalled after ambient readings as well, so a published message can hold a new ambient value
  // beside the reflected value and delta of the previous cycle.
  chBSemSignalI(&adc2_ready);  // a signalled binary semaphore stays signalled once
  chSysUnlockFromISR();
}

THD_FUNCTION(ircom_proximity_thd, arg) {
  (void)arg;
  chRegSetThreadName("proximity_thd");
  // The proximity service advertised the name before it was stopped; its
  // readers keep waiting on that topic, so the readings go there.
  messagebus_topic_init(&ircom_prox_topic, &ircom_prox_topic_lock, &ircom_prox_topic_condvar, &prox_values,
                        sizeof(prox_values));
  if (messagebus_advertise_topic(&bus, &ircom_prox_topic, "/proximity")) prox_topic = &ircom_prox_topic;
  else prox_topic = messagebus_find_topic(&bus, "/proximity");
  proximity_msg_t reading;
  for (;;) {
    chBSemWait(&adc2_ready);
    // The interrupt updates prox_values field by field, so the copy is made under the lock.
    // Publishing, which may block, follows outside it.
    chSysLock();
    reading = prox_values;
    chSysUnlock();
    if (prox_topic != nullptr) messagebus_topic_publish(prox_topic, &reading, sizeof(reading));
  }
}

}  // namespace

// Runs once per scan in interrupt context. It decides when a proximity cycle starts and passes the
// scan to the current mode's handler.
void ircom_adc_cb(ADCDriver* adcp, adcsample_t* buffer, size_t n) {
  (void)adcp;
  (void)n;
  // Copied out because the circular conversion overwrites the driver's buffer with the next scan.
  for (int s = 0; s < IRCOM_SENSORS; ++s) scan_samples[s] = buffer[s];
  if (prox_sampling_enabled != 0) prox_trigger = prox_trigger + 1;
  if (prox_trigger >= kProxCycleScans) {
    prox_trigger = 0;
    // A transmission may have left emitters on, which would spoil the first ambient reading.
    ircom_emitters_off();
    prox_counter = 0;
    prox_maxcounter = kProxAmbientWait;
    prox_phase = 0;
    prox_index = 0;
    adc_mode = 1;
  }
  // The scan that starts a cycle already counts toward its first wait.
  if (adc_mode == 0) ircom_interrupt(scan_samples);
  else proximity_interrupt(scan_samples);
}

void ircom_emitters_on(int type, int group) {
  if (type == 0) {
    // Type 0 ignores the group; for other types a group outside 0 to 3 lights nothing.
    for (int g = 0; g < 4; ++g) emitter_on(g);
  } else if (group >= 0 && group < 4) {
    emitter_on(group);
  }
}

void ircom_emitters_off(void) {
  for (int g = 0; g < 4; ++g) emitter_off(g);
}

void ircomPause(int status) { ircomData.paused = status; }
void ircomEnableProximity(void) { prox_sampling_enabled = 1; }
// Stops new cycles only: one already running goes on to its end, and the scan count keeps its
// value for the next enable.
void ircomDisableProximity(void) { prox_sampling_enabled = 0; }

void ircom_adc_on(void) {
  chSysLock();
  ircom_adc_on_i();
  chSysUnlock();
}

void ircom_adc_off(void) {
  chSysLock();
  ircom_adc_off_i();
  chSysUnlock();
}

void ircom_adc_on_i(void) { pwmEnableChannelI(&PWMD2, kTriggerChannel, kTriggerPulse); }
// The ADC stays armed but gets no trigger, so the window and the proximity count both stand still
// until the pulse returns.
void ircom_adc_off_i(void) { pwmDisableChannelI(&PWMD2, kTriggerChannel); }

void ircom_scan_reset(void) {
  ircom_last_ir_scan_id = 0;
  array_filled = 0;
}

void ircom_skip_samples(int n) {
  // Set before the reset: a scan arriving between the two steps is then discarded instead of
  // landing in the new window.
  ircom_samples_to_skip = n;
  ircom_scan_reset();
}

int ircom_is_array_filled(void) {
  const int filled = array_filled;
  array_filled = 0;
  return filled;
}

// Ticks are microseconds. The caller holds the system lock, and timer 14 must already be running.
void ircom_set_period_i(int ticks) { gptChangeIntervalI(&GPTD14, static_cast<gptcnt_t>(ticks)); }

void ircomStart(void) {
  // Also makes a second call do nothing, since the first leaves ADC1 started.
  if (ADCD1.state != ADC_STOP) return;
  ircom_emitters_off();
  ircomFlushMessages();
  ircomReceiveData.continuousListening = 0;
  ircomData.paused = 0;
  ircomSendData.type = 0;
  ircomData.fsm = 0;
  ircomData.time = 0;
  ircomReceiveData.receiving = 0;
  ircomReceiveData.done = 1;
  ircomSendData.done = 1;
  // Count times duration is 2600 for both symbols, 10 x 260 and 5 x 520; changing one value alone
  // breaks that balance.
  ircomSendData.markSwitchCount = 10;
  ircomSendData.spaceSwitchCount = 5;
  ircomSendData.markDuration = 260.0;
  ircomSendData.spaceDuration = 520.0;
  prox_trigger = 0;
  prox_sampling_enabled = 1;
  adc_mode = 0;
  window_sampling = adc_buffer1;
  window_data = adc_buffer2;
  ircom_scan_reset();
  ircom_samples_to_skip = 0;
  ircom_enabled = 1;
  // From here on interrupts use the state set above, so new fields need their initial values
  // before this point.
  gptStart(&GPTD14, &gpt14cfg);
  gptStartContinuous(&GPTD14, IRCOM_IDLE_PERIOD);
  // Static because the DMA goes on writing here after this function has returned.
  static adcsample_t dma_samples[IRCOM_SENSORS];
  adcStart(&ADCD1, NULL);
  adcStartConversion(&ADCD1, &adcgrpcfg_ircom, dma_samples, 1);
  pwmStart(&PWMD2, &pwmcfg_ircom);
  // The trigger comes last, so the ADC is already waiting when the first pulse falls.
  pwmEnableChannel(&PWMD2, kTriggerChannel, kTriggerPulse);
  // Starting the thread after the sampling loses no wake-up: the semaphore stays signalled until
  // it waits.
  chThdCreateStatic(ircom_proximity_thd_wa, sizeof(ircom_proximity_thd_wa), NORMALPRIO, ircom_proximity_thd,
                    NULL);
}
