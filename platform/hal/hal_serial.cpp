#include "hal_serial.h"

#include "hal_serial_lld.h"

namespace {

size_t sd_write(void* ip, const uint8_t* bp, size_t n) {
  return oqWriteTimeout(&static_cast<SerialDriver*>(ip)->oqueue, bp, n, TIME_INFINITE);
}
size_t sd_read(void* ip, uint8_t* bp, size_t n) {
  return iqReadTimeout(&static_cast<SerialDriver*>(ip)->iqueue, bp, n, TIME_INFINITE);
}
msg_t sd_put(void* ip, uint8_t b) { return oqPutTimeout(&static_cast<SerialDriver*>(ip)->oqueue, b, TIME_INFINITE); }
msg_t sd_get(void* ip) { return iqGetTimeout(&static_cast<SerialDriver*>(ip)->iqueue, TIME_INFINITE); }
msg_t sd_putt(void* ip, uint8_t b, systime_t t) { return oqPutTimeout(&static_cast<SerialDriver*>(ip)->oqueue, b, t); }
msg_t sd_gett(void* ip, systime_t t) { return iqGetTimeout(&static_cast<SerialDriver*>(ip)->iqueue, t); }
size_t sd_writet(void* ip, const uint8_t* bp, size_t n, systime_t t) {
  return oqWriteTimeout(&static_cast<SerialDriver*>(ip)->oqueue, bp, n, t);
}
size_t sd_readt(void* ip, uint8_t* bp, size_t n, systime_t t) {
  return iqReadTimeout(&static_cast<SerialDriver*>(ip)->iqueue, bp, n, t);
}

const SerialDriverVMT kVmt = {sd_write, sd_read, sd_put, sd_get, sd_putt, sd_gett, sd_writet, sd_readt};

}  // namespace

void sdInit(void) { sd_lld_init(); }

void sdObjectInit(SerialDriver* sdp, qnotify_t inotify, qnotify_t onotify) {
  sdp->vmt = &kVmt;
  chEvtObjectInit(&sdp->event);
  sdp->state = SD_STOP;
  iqObjectInit(&sdp->iqueue, sdp->ib, SERIAL_BUFFERS_SIZE, inotify, sdp);
  oqObjectInit(&sdp->oqueue, sdp->ob, SERIAL_BUFFERS_SIZE, onotify, sdp);
  sdp->config = nullptr;
}

void sdStart(SerialDriver* sdp, const SerialConfig* config) {
  chSysLock();
  chDbgAssert(sdp->state == SD_STOP || sdp->state == SD_READY, "invalid state");
  static const SerialConfig kDefault = {SERIAL_DEFAULT_BITRATE, 0, 0, 0};
  sdp->config = config != nullptr ? config : &kDefault;
  sd_lld_start(sdp, sdp->config);
  sdp->state = SD_READY;
  chSysUnlock();
}

void sdStop(SerialDriver* sdp) {
  chSysLock();
  chDbgAssert(sdp->state == SD_STOP || sdp->state == SD_READY, "invalid state");
  sd_lld_stop(sdp);
  sdp->state = SD_STOP;
  oqResetI(&sdp->oqueue);
  iqResetI(&sdp->iqueue);
  chSchRescheduleS();
  chSysUnlock();
}

void sdIncomingDataI(SerialDriver* sdp, uint8_t b) {
  chDbgCheckClassI();
  if (iqIsEmptyI(&sdp->iqueue)) chnAddFlagsI(sdp, CHN_INPUT_AVAILABLE);
  // This line of the driver reports a full input queue as an overrun.
  if (iqPutI(&sdp->iqueue, b) < Q_OK) chnAddFlagsI(sdp, SD_OVERRUN_ERROR);
}

msg_t sdRequestDataI(SerialDriver* sdp) {
  chDbgCheckClassI();
  return oqGetI(&sdp->oqueue);
}
