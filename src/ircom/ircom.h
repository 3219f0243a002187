// Infrared byte link between robots over the proximity sensors: the
// sampling stream of ADC1 (all eight phototransistors every 81 us, paced by
// TIM2 channel 2), the modes of that stream, the link's state and its
// start-up. Receiving, sending, the message queue and the conversions live
// in ircomReceive, ircomSend, ircomMessages and ircomTools.
#pragma once

#include <stdint.h>

#include "hal.h"
#include "sensors/proximity.h"

#define IRCOM_SENSORS 8
#define IRCOM_WINDOW_SCANS 32
#define IRCOM_WINDOW_SAMPLES (IRCOM_WINDOW_SCANS * IRCOM_SENSORS)
#define IRCOM_WORDSIZE 12
#define IRCOM_DATA_BITS 8
#define IRCOM_MESSAGES_MAX 20
// Timer 14's period while idle or receiving, in 1 us ticks.
#define IRCOM_IDLE_PERIOD 100

// One symbol value (0 or 1) per byte.
typedef char ircomWord[IRCOM_WORDSIZE];

typedef struct {
  long value;
  float distance;
  float direction;  // rad
  int receivingSensor;
  int error;  // 0 valid, non-zero checksum mismatch, -1 empty queue
} IrcomMessage;

typedef struct {
  volatile int paused;
  volatile int fsm;  // 0 idle, 1 receiving, 2 sending
  IrcomMessage messages[IRCOM_MESSAGES_MAX];
  volatile int messagesBegin;
  volatile int messagesEnd;
  volatile int messagesCount;
  volatile long time;
} Ircom;

typedef struct {
  volatile int receiving;
  volatile int done;
  volatile int error;
  ircomWord word;
  volatile float distance;
  volatile float direction;
  volatile int state;  // 0 waiting for a transmission, 1 receiving a word
  volatile int currentBit;
  volatile int receivingSensor;
  volatile int continuousListening;
} IrcomReceive;

typedef struct {
  volatile int done;
  ircomWord word;
  int type;  // 0: all four emitter groups together, else group `sensor`
  int sensor;
  volatile int pulseState;
  volatile int switchCounter;
  volatile int switchCountMax;
  volatile int signal;
  volatile int currentBit;
  int markSwitchCount;
  int spaceSwitchCount;
  double markDuration;
  double spaceDuration;
  double durations[IRCOM_WORDSIZE];
  int switchCounts[IRCOM_WORDSIZE];
  int interruptedListening;
} IrcomSend;

extern Ircom ircomData;
extern IrcomReceive ircomReceiveData;
extern IrcomSend ircomSendData;

// The sampling windows: 32 scans of 8 sensors, scan-major.
extern int16_t adc_buffer1[IRCOM_WINDOW_SAMPLES];
extern int16_t adc_buffer2[IRCOM_WINDOW_SAMPLES];
extern int16_t* volatile window_sampling;
extern int16_t* volatile window_data;
extern volatile int ircom_last_ir_scan_id;
extern volatile uint8_t array_filled;
extern volatile int ircom_samples_to_skip;
extern volatile uint8_t ircom_enabled;

// 0 communication sampling, 1 proximity cycle.
extern volatile uint8_t adc_mode;
extern volatile uint8_t prox_sampling_enabled;
extern volatile int prox_trigger;

// Needs ADC1 stopped (the proximity service stopped first); otherwise it
// does nothing.
void ircomStart(void);
void ircomPause(int status);
void ircomEnableProximity(void);
void ircomDisableProximity(void);
// The sampling trigger (TIM2 channel 2's pulse).
void ircom_adc_on(void);
void ircom_adc_off(void);
// Discards the next n scans and restarts the window.
void ircom_skip_samples(int n);
// Returns and clears the flag of a completed window.
int ircom_is_array_filled(void);
void ircom_scan_reset(void);

// Emitters: all four groups (type 0) or one group.
void ircom_emitters_on(int type, int group);
void ircom_emitters_off(void);

// The ADC's group callback and its two halves, exposed for the tests of
// the stream's modes.
void ircom_adc_cb(ADCDriver* adcp, adcsample_t* buffer, size_t n);

// Locked-context forms, for the interrupt side.
void ircom_adc_on_i(void);
void ircom_adc_off_i(void);
void ircom_set_period_i(int ticks);
