#include "ircom/ircomReceive.h"

#include "ircom/ircomMessages.h"
#include "ircom/ircomTools.h"

namespace {

// Sign switches above this are a 0 (mark); from kSpaceMin up a 1 (space).
constexpr int kMarkMin = 8;
constexpr int kSpaceMin = 4;
constexpr int kMinDetectionSwitches = 2;

void listen_locked(void) {
  ircomPause(1);
  ircomReceiveData.done = 0;
  ircomReceiveData.receiving = 0;
  ircomReceiveData.state = 0;
  ircomData.fsm = 1;
  ircomReceiveData.distance = -1.0f;
  ircom_set_period_i(IRCOM_IDLE_PERIOD);
  ircomPause(0);
}

int switches_of(const int16_t* samples, int sensor) {
  long sum = 0;
  for (int k = 0; k < IRCOM_WINDOW_SCANS; ++k) sum += samples[IRCOM_SENSORS * k + sensor];
  const int mean = static_cast<int>(sum / IRCOM_WINDOW_SCANS);
  bool positive = samples[sensor] - mean > 0;
  int switches = 0;
  for (int k = 1; k < IRCOM_WINDOW_SCANS; ++k) {
    const int v = samples[IRCOM_SENSORS * k + sensor] - mean;
    if ((v > 0 && !positive) || (v <= 0 && positive)) {
      positive = !positive;
      ++switches;
    }
  }
  return switches;
}

}  // namespace

int ircom_range(const int16_t* samples, int n, int stride) {
  int min = 4096, max = 0;
  for (int k = 0; k < n; ++k) {
    const int v = samples[k * stride];
    if (v < min) min = v;
    else if (v > max) max = v;
  }
  return max - min;
}

void ircomListen(void) {
  chSysLock();
  listen_locked();
  chSysUnlock();
}

void ircomStopListening(void) {
  ircomReceiveData.done = 0;
  ircomReceiveData.receiving = 0;
  ircomReceiveData.state = 0;
  ircomEnableProximity();
  ircomData.fsm = 0;
}

void ircomEnableContinuousListening(void) { ircomReceiveData.continuousListening = 1; }

int ircomReceiveGetMaxSensor(void) {
  const int16_t* w = window_data;
  int best = -1, best_range = -1;
  for (int s = 0; s < IRCOM_SENSORS; ++s) {
    const int r = ircom_range(w + s, IRCOM_WINDOW_SCANS, IRCOM_SENSORS);
    if (r > best_range) {
      best_range = r;
      best = s;
    }
  }
  return best_range > IRCOM_DETECTION_THRESHOLD ? best : -1;
}

int ircomReceiveDemodulate(int raw) {
  const int16_t* w = window_data;
  const int sensor = ircomReceiveData.receivingSensor;
  const int range = ircom_range(w + sensor, IRCOM_WINDOW_SCANS, IRCOM_SENSORS);
  if (range <= IRCOM_DETECTION_THRESHOLD) return -1;
  const int switches = switches_of(w, sensor);
  if (raw != 0) return switches;
  if (switches >= kMarkMin) {
    ircomReceiveData.distance = static_cast<float>(range);
    return 0;
  }
  if (switches >= kSpaceMin) return 1;
  return -1;
}

void ircomReceiveListen(void) {
  const int sensor = ircomReceiveGetMaxSensor();
  if (sensor < 0) return;
  const int16_t* w = window_data;
  if (switches_of(w, sensor) < kMinDetectionSwitches) return;
  // Onset: where the running range first exceeds the threshold.
  int onset = IRCOM_WINDOW_SCANS;
  int min = 4096, max = 0;
  for (int k = 0; k < IRCOM_WINDOW_SCANS; ++k) {
    const int v = w[IRCOM_SENSORS * k + sensor];
    if (v < min) min = v;
    else if (v > max) max = v;
    if (max - min > IRCOM_DETECTION_THRESHOLD) {
      onset = k;
      break;
    }
  }
  // The next window starts two symbols after the onset, at the first data bit.
  ircom_skip_samples(onset - ircom_last_ir_scan_id + IRCOM_WINDOW_SCANS);
  ircomDisableProximity();
  ircomReceiveData.receivingSensor = sensor;
  ircomReceiveData.currentBit = 0;
  ircomReceiveData.done = 0;
  ircomReceiveData.error = 0;
  ircomReceiveData.receiving = 1;
  ircomReceiveData.state = 1;
}

void ircomReceiveWord(void) {
  const int symbol = ircomReceiveDemodulate(0);
  if (symbol < 0) {
    ircomReceiveData.done = 1;
    ircomReceiveData.error = 1;
    ircomReceiveData.receiving = 0;
    ircomReceiveData.state = 0;
  } else {
    ircomReceiveData.word[ircomReceiveData.currentBit] = static_cast<char>(symbol);
    ircomReceiveData.currentBit = ircomReceiveData.currentBit + 1;
    if (ircomReceiveData.currentBit < IRCOM_DATA_BITS + 2) return;
    int ones = 0;
    for (int i = 0; i < IRCOM_DATA_BITS; ++i) ones += ircomReceiveData.word[i];
    ircomReceiveData.error = (ones + 2 * ircomReceiveData.word[8] + ircomReceiveData.word[9]) % 4;
    ircomReceiveData.done = 1;
    ircomReceiveData.receiving = 0;
    ircomReceiveData.state = 0;
    ircomReceiveData.distance = ircomEstimateDistanceNew(static_cast<int>(ircomReceiveData.distance));
    ircomReceiveData.direction = ircomEstimateDirection(ircomReceiveData.receivingSensor);
    ircomPushMessage(ircomBin2Int(ircomReceiveData.word), ircomReceiveData.distance, ircomReceiveData.direction,
                     ircomReceiveData.receivingSensor, ircomReceiveData.error);
  }
  ircomEnableProximity();
  if (ircomReceiveData.continuousListening != 0) listen_locked();
  else ircomData.fsm = 0;
}

void ircomReceiveMain(void) {
  if (ircom_is_array_filled() == 0) return;
  if (ircomReceiveData.state == 0) ircomReceiveListen();
  else ircomReceiveWord();
}
