#include "hal_serial.h"

#include "board.h"
#include "cpu.h"
#include "trace.h"

SerialDriver SD3;

namespace {

// 8 data bits, one start and one stop bit.
constexpr uint32_t kBitsPerFrame = 10;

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

// Starts shifting the next byte out when the transmitter is idle.
void start_tx(SerialDriver* sdp) {
  if (sdp->tx_busy || sdp->state != SD_READY) return;
  const msg_t b = sdRequestDataI(sdp);
  if (b < Q_OK) return;
  sdp->tx_busy = true;
  sdp->tx_byte = static_cast<uint8_t>(b);
  vm::cpu().schedule_in(sdp->tx_done, sdp->byte_time);
}

void output_notify(io_queue_t* qp) { start_tx(static_cast<SerialDriver*>(qp->q_link)); }

// Transmission of one byte complete (interrupt context).
void tx_complete(void* p) {
  auto* sdp = static_cast<SerialDriver*>(p);
  vm::cpu().exception([sdp] {
  chSysLockFromISR();
  sdp->tx_busy = false;
  vm::trace().line("uart", "%s tx %02x", sdp->name, sdp->tx_byte);
  if (sdp->line != nullptr) sdp->line->transmitted(sdp->tx_byte);
  start_tx(sdp);
  if (!sdp->tx_busy) chnAddFlagsI(sdp, CHN_OUTPUT_EMPTY | CHN_TRANSMISSION_END);
  chSysUnlockFromISR();
  });
}

// A received byte, with the line errors the USART flagged on it.
struct RxEvent {
  vm::Event event;
  SerialDriver* sdp;
  uint8_t byte;
  uint32_t errors;
};

void rx_interrupt(void* p) {
  auto* rx = static_cast<RxEvent*>(p);
  SerialDriver* sdp = rx->sdp;
  vm::cpu().exception([rx, sdp] {
  chSysLockFromISR();
  eventflags_t flags = 0;
  if (rx->errors & vm::line_error::kParity) flags |= SD_PARITY_ERROR;
  if (rx->errors & vm::line_error::kFraming) flags |= SD_FRAMING_ERROR;
  if (rx->errors & vm::line_error::kOverrun) flags |= SD_OVERRUN_ERROR;
  if (rx->errors & vm::line_error::kNoise) flags |= SD_NOISE_ERROR;
  vm::trace().line("uart", "%s rx %02x%s", sdp->name, rx->byte, flags != 0 ? " error" : "");
  if (flags != 0) chnAddFlagsI(sdp, flags);
  if (sdp->state == SD_READY) sdIncomingDataI(sdp, rx->byte);
  chSysUnlockFromISR();
  });
  delete rx;
}

void attach_line(SerialDriver* sdp, vm::SerialLine* line, const char* name) {
  sdp->line = line;
  sdp->name = name;
  line->on_receive = [sdp](uint8_t b, uint32_t errors) {
    auto* rx = new RxEvent{{}, sdp, b, errors};
    rx->event.bind(&rx_interrupt, rx, vm::event_priority::kDevice);
    vm::cpu().schedule_at(rx->event, vm::cpu().now());
  };
}

}  // namespace

void sdInit(void) {
  sdObjectInit(&SD3, nullptr, &output_notify);
  attach_line(&SD3, &vm::board().usart3, "SD3");
}

void sdObjectInit(SerialDriver* sdp, qnotify_t inotify, qnotify_t onotify) {
  sdp->vmt = &kVmt;
  chEvtObjectInit(&sdp->event);
  sdp->state = SD_STOP;
  iqObjectInit(&sdp->iqueue, sdp->ib, SERIAL_BUFFERS_SIZE, inotify, sdp);
  oqObjectInit(&sdp->oqueue, sdp->ob, SERIAL_BUFFERS_SIZE, onotify, sdp);
  sdp->config = nullptr;
  sdp->tx_busy = false;
  sdp->tx_done.bind(&tx_complete, sdp, vm::event_priority::kDevice);
}

void sdStart(SerialDriver* sdp, const SerialConfig* config) {
  chSysLock();
  chDbgAssert(sdp->state == SD_STOP || sdp->state == SD_READY, "invalid state");
  static const SerialConfig kDefault = {SERIAL_DEFAULT_BITRATE, 0, 0, 0};
  sdp->config = config != nullptr ? config : &kDefault;
  const uint32_t speed = sdp->config->speed != 0 ? sdp->config->speed : SERIAL_DEFAULT_BITRATE;
  sdp->byte_time = vm::kSecond * kBitsPerFrame / speed;
  sdp->state = SD_READY;
  chSysUnlock();
}

void sdStop(SerialDriver* sdp) {
  chSysLock();
  chDbgAssert(sdp->state == SD_STOP || sdp->state == SD_READY, "invalid state");
  sdp->state = SD_STOP;
  vm::cpu().cancel(sdp->tx_done);
  sdp->tx_busy = false;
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
