// The sending side: a byte as twelve symbols of square-wave light, the
// emitters toggled by timer 14 at the symbol's half period. No samples are
// taken while a word goes out.
#pragma once

#include "ircom/ircom.h"

void ircomSend(long value);
int ircomSendDone(void);

// Fills the word, durations and switch counts for `value`.
void ircomSendCalcSending(long value);
// Timer 14's sender step and the load of the next symbol (locked context).
void ircomSendMain(void);
void ircomSendNextBit(void);
