#include "ircom/ircomSend.h"

#include "ircom/ircomReceive.h"
#include "ircom/ircomTools.h"

void ircomSendCalcSending(long value) {
  IrcomSend& s = ircomSendData;
  s.word[0] = 0;
  s.word[1] = 0;
  ircomInt2Bin(static_cast<int>(value & 0xFF), s.word + 2);
  int ones = 0;
  for (int i = 2; i < 2 + IRCOM_DATA_BITS; ++i) ones += s.word[i];
  const int check = (4 - ones % 4) % 4;
  s.word[10] = static_cast<char>(check >> 1);
  s.word[11] = static_cast<char>(check & 1);
  for (int i = 0; i < IRCOM_WORDSIZE; ++i) {
    s.durations[i] = s.word[i] == 0 ? s.markDuration : s.spaceDuration;
    s.switchCounts[i] = s.word[i] == 0 ? s.markSwitchCount : s.spaceSwitchCount;
  }
}

void ircomSendNextBit(void) {
  IrcomSend& s = ircomSendData;
  if (s.currentBit < IRCOM_WORDSIZE) {
    s.switchCounter = 0;
    ircom_set_period_i(static_cast<int>(s.durations[s.currentBit]));
    s.switchCountMax = s.switchCounts[s.currentBit];
    s.currentBit = s.currentBit + 1;
    return;
  }
  ircom_emitters_off();
  s.done = 1;
  ircom_set_period_i(IRCOM_IDLE_PERIOD);
  ircomData.fsm = 0;
  ircomEnableProximity();
  if (s.interruptedListening != 0) {
    ircomReceiveData.done = 0;
    ircomReceiveData.receiving = 0;
    ircomReceiveData.state = 0;
    ircomReceiveData.distance = -1.0f;
    ircomData.fsm = 1;
  }
  ircom_scan_reset();
  ircom_adc_on_i();
}

void ircomSendMain(void) {
  IrcomSend& s = ircomSendData;
  if (s.pulseState == 0) {
    ircom_emitters_on(s.type, s.sensor);
    s.pulseState = 1;
  } else {
    ircom_emitters_off();
    s.pulseState = 0;
  }
  s.switchCounter = s.switchCounter + 1;
  if (s.switchCounter >= s.switchCountMax) ircomSendNextBit();
}

void ircomSend(long value) {
  ircomPause(1);
  if (ircomData.fsm == 1) {
    ircomStopListening();
    ircomSendData.interruptedListening = 1;
  } else {
    ircomSendData.interruptedListening = 0;
  }
  chSysLock();
  ircom_adc_off_i();
  chSysUnlock();
  ircomDisableProximity();
  ircomSendCalcSending(value);
  ircomSendData.done = 0;
  ircomSendData.currentBit = 0;
  ircomSendData.pulseState = 0;
  chSysLock();
  ircomSendNextBit();
  chSysUnlock();
  ircomData.fsm = 2;
  ircomPause(0);
}

int ircomSendDone(void) { return ircomSendData.done; }
