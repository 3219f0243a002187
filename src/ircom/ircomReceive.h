// The receiving side: detection of a transmission on the sensor with the
// strongest modulation, alignment to the symbols, demodulation of each
// window and the word's check. Runs in timer 14's interrupt.
#pragma once

#include "ircom/ircom.h"

// Signal ranges at or below this are no signal.
#define IRCOM_DETECTION_THRESHOLD 74

void ircomListen(void);
void ircomStopListening(void);
void ircomEnableContinuousListening(void);

// Steps of the receiver, for the timer callback and the tests.
void ircomReceiveMain(void);
void ircomReceiveListen(void);
void ircomReceiveWord(void);
// The sensor with the largest range over the last window, or -1.
int ircomReceiveGetMaxSensor(void);
// The symbol of the last window on the receiving sensor (0, 1 or -1), or
// with `raw` its count of sign switches.
int ircomReceiveDemodulate(int raw);
// Range of n samples taken every `stride` entries.
int ircom_range(const int16_t* samples, int n, int stride);
