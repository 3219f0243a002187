/*
 * Guards the state machine of a camera capture driver and leaves the register work to the dcmi_lld
 * functions. dcmiPrepare takes a stopped driver to DCMI_READY, a start call makes it active, and
 * dcmiUnprepare returns it to DCMI_STOP. Events come back from the interrupts through the
 * _dcmi_isr functions, which take no lock; they run the callbacks of the config given to
 * dcmiPrepare, so that config must outlive the capture.
 */
#include "hal_dcmi.h"

#include "hal_dcmi_lld.h"
#include "osal.h"

void dcmiInit(void) { dcmi_lld_init(); }

void dcmiObjectInit(DCMIDriver* dcmip) {
  dcmip->state = DCMI_STOP;
  dcmip->config = nullptr;
}

void dcmiPrepare(DCMIDriver* dcmip, const DCMIConfig* config, uint32_t size, void* rxbuf0, void* rxbuf1) {
  osalDbgCheck(dcmip != nullptr && config != nullptr && rxbuf0 != nullptr);
  // The DMA moves 32-bit words and its counter has 16 bits: 38400 bytes become 9600 words, and
  // 262140 bytes is the largest size accepted.
  osalDbgCheck(size > 0 && (size % 4U) == 0 && size / 4U <= 0xFFFFU);
  osalSysLock();
  osalDbgAssert(dcmip->state == DCMI_STOP, "dcmiPrepare(), invalid state");
  // Stored first because dcmi_lld_prepare reads the control bits through dcmip->config.
  dcmip->config = config;
  dcmi_lld_prepare(dcmip, size, rxbuf0, rxbuf1);
  dcmip->state = DCMI_READY;
  osalSysUnlock();
}

void dcmiUnprepare(DCMIDriver* dcmip) {
  osalDbgCheck(dcmip != nullptr);
  osalSysLock();
  osalDbgAssert(dcmip->state == DCMI_READY, "dcmiUnprepare(), invalid state");
  dcmi_lld_unprepare(dcmip);
  dcmip->state = DCMI_STOP;
  osalSysUnlock();
}

// Accepts every state, so it is the way out of DCMI_ERROR and DCMI_TIMEOUT, which dcmiUnprepare
// rejects. On a driver already stopped it leaves the hardware alone.
void dcmiRelease(DCMIDriver* dcmip) {
  osalDbgCheck(dcmip != nullptr);
  osalSysLock();
  if (dcmip->state != DCMI_STOP && dcmip->state != DCMI_UNINIT) dcmi_lld_unprepare(dcmip);
  dcmip->state = DCMI_STOP;
  osalSysUnlock();
}

void dcmiStartOneShot(DCMIDriver* dcmip) {
  osalDbgCheck(dcmip != nullptr);
  osalSysLock();
  osalDbgAssert(dcmip->state == DCMI_READY, "dcmiStartOneShot(), invalid state");
  // Set before capture is enabled, so the first interrupt already finds the active state.
  dcmip->state = DCMI_ACTIVE_ONESHOT;
  dcmi_lld_start_oneshot(dcmip);
  osalSysUnlock();
}

void dcmiStartStream(DCMIDriver* dcmip) {
  osalDbgCheck(dcmip != nullptr);
  osalSysLock();
  osalDbgAssert(dcmip->state == DCMI_READY, "dcmiStartStream(), invalid state");
  dcmip->state = DCMI_ACTIVE_STREAM;
  dcmi_lld_start_stream(dcmip);
  osalSysUnlock();
}

msg_t dcmiStopStream(DCMIDriver* dcmip) {
  osalDbgCheck(dcmip != nullptr);
  osalSysLock();
  osalDbgAssert(dcmip->state == DCMI_ACTIVE_STREAM, "dcmiStopStream(), invalid state");
  dcmi_lld_request_stop(dcmip);
  osalSysUnlock();
  // The frame under way still lands; the system tick keeps counting while
  // this polls, which it would not inside the lock.
  const systime_t start = osalOsGetSystemTimeX();
  bool stopped = false;
  // The unsigned difference stays right when the tick counter wraps during the wait.
  while (!(stopped = !dcmi_lld_capturing(dcmip)) &&
         static_cast<systime_t>(osalOsGetSystemTimeX() - start) < DCMI_STOP_STREAM_TIMEOUT) {
  }
  osalSysLock();
  // The last frame's end may have moved the state meanwhile; an error
  // stays an error.
  if (dcmip->state == DCMI_ACTIVE_STREAM || dcmip->state == DCMI_READY) dcmip->state = stopped ? DCMI_READY : DCMI_TIMEOUT;
  osalSysUnlock();
  return stopped ? MSG_OK : -1;
}

void _dcmi_isr_frame_end(DCMIDriver* dcmip) {
  const dcmistate_t was = dcmip->state;
  // A late frame end must not bring a failed or timed-out driver back to life.
  if (was == DCMI_ERROR || was == DCMI_TIMEOUT) return;
  dcmip->state = DCMI_COMPLETE;
  if (dcmip->config != nullptr && dcmip->config->frame_end_cb != nullptr) dcmip->config->frame_end_cb(dcmip);
  // The next state follows from the one before the callback: a one-shot returns to DCMI_READY, a
  // stream goes on. A frame end that comes after a stop has already set DCMI_READY leaves it
  // there.
  dcmip->state = (was == DCMI_ACTIVE_ONESHOT || was == DCMI_READY) ? DCMI_READY : DCMI_ACTIVE_STREAM;
}

void _dcmi_isr_error(DCMIDriver* dcmip, dcmierror_t err) {
  dcmip->state = DCMI_ERROR;
  if (dcmip->config != nullptr && dcmip->config->error_cb != nullptr) dcmip->config->error_cb(dcmip, err);
}

void _dcmi_isr_transfer_complete(DCMIDriver* dcmip) {
  if (dcmip->config != nullptr && dcmip->config->transfer_complete_cb != nullptr)
    dcmip->config->transfer_complete_cb(dcmip);
}

void _dcmi_isr_half_transfer(DCMIDriver* dcmip) {
  if (dcmip->config != nullptr && dcmip->config->half_transfer_complete_cb != nullptr)
    dcmip->config->half_transfer_complete_cb(dcmip);
}
