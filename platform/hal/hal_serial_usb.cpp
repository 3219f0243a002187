#include "hal_serial_usb.h"

#include <algorithm>
#include <cstring>


namespace {

constexpr size_t kInSize = sizeof(SerialUSBDriver::ib);
constexpr unsigned kOutBuffers = SERIAL_USB_BUFFERS_NUMBER;
constexpr size_t kOutSize = SERIAL_USB_BUFFERS_SIZE;

// One record for every port, as the host last set it: 38400 8N1 by default.
cdc_linecoding_t linecoding = {{0x00, 0x96, 0x00, 0x00}, LC_STOP_1, LC_PARITY_NONE, 8};


bool usb_active(const SerialUSBDriver* sdup) {
  return sdup->config != nullptr && usbGetDriverStateI(sdup->config->usbp) == USB_ACTIVE;
}

// Waits on `q` for the rest of a whole-call deadline.
msg_t wait_for(threads_queue_t* q, systime_t start, systime_t timeout) {
  if (timeout == TIME_INFINITE || timeout == TIME_IMMEDIATE) return chThdEnqueueTimeoutS(q, timeout);
  const systime_t elapsed = chVTTimeElapsedSinceX(start);
  if (elapsed >= timeout) return MSG_TIMEOUT;
  return chThdEnqueueTimeoutS(q, timeout - elapsed);
}

// Empties both queues and wakes every waiter with `msg`.
void reset_queues(SerialUSBDriver* sdup, msg_t msg) {
  sdup->ib_rd = 0;
  sdup->ib_count = 0;
  for (size_t& n : sdup->ob_len) n = 0;
  sdup->ob_first = 0;
  sdup->ob_posted = 0;
  chThdDequeueAllI(&sdup->in_waiting, msg);
  chThdDequeueAllI(&sdup->out_waiting, msg);
}

// Arms the OUT endpoint for one packet if there is room for it (locked).
void start_receive(SerialUSBDriver* sdup) {
  if (!sdup->connected || !usb_active(sdup)) return;
  USBDriver* usbp = sdup->config->usbp;
  const usbep_t ep = sdup->config->bulk_out;
  if (usbGetReceiveStatusI(usbp, ep) || usbp->epc[ep] == nullptr) return;
  const size_t packet = std::min<size_t>(usbp->epc[ep]->out_maxsize, sizeof sdup->rx_packet);
  if (kInSize - sdup->ib_count < packet) return;  // NAK until a reader makes room
  usbStartReceiveI(usbp, ep, sdup->rx_packet, packet);
}

// Starts an IN transfer if the endpoint is idle: the oldest full buffer,
// else the one being filled (locked).
void start_transmit(SerialUSBDriver* sdup) {
  if (!sdup->connected || !usb_active(sdup)) return;
  USBDriver* usbp = sdup->config->usbp;
  const usbep_t ep = sdup->config->bulk_in;
  if (usbGetTransmitStatusI(usbp, ep) || usbp->epc[ep] == nullptr) return;
  if (sdup->ob_posted == 0) {
    if (sdup->ob_len[sdup->ob_first] == 0) return;
    sdup->ob_posted = 1;
  }
  usbStartTransmitI(usbp, ep, sdup->ob[sdup->ob_first], sdup->ob_len[sdup->ob_first]);
}

size_t take_input(SerialUSBDriver* sdup, uint8_t* bp, size_t n) {
  const size_t k = std::min(n, sdup->ib_count);
  for (size_t i = 0; i < k; ++i) {
    bp[i] = sdup->ib[sdup->ib_rd];
    sdup->ib_rd = (sdup->ib_rd + 1) % kInSize;
  }
  sdup->ib_count -= k;
  return k;
}

size_t write_locked(SerialUSBDriver* sdup, const uint8_t* bp, size_t n, systime_t timeout, msg_t* why) {
  const systime_t start = chVTGetSystemTimeX();
  size_t done = 0;
  *why = MSG_OK;
  while (done < n) {
    if (!sdup->connected) {
      *why = MSG_RESET;
      break;
    }
    if (sdup->ob_posted == kOutBuffers) {
      const msg_t msg = wait_for(&sdup->out_waiting, start, timeout);
      if (msg != MSG_OK) {
        *why = msg;
        break;
      }
      continue;
    }
    const unsigned f = (sdup->ob_first + sdup->ob_posted) % kOutBuffers;
    const size_t k = std::min(n - done, kOutSize - sdup->ob_len[f]);
    std::memcpy(&sdup->ob[f][sdup->ob_len[f]], bp + done, k);
    sdup->ob_len[f] += k;
    done += k;
    if (sdup->ob_len[f] == kOutSize) ++sdup->ob_posted;
    start_transmit(sdup);
  }
  return done;
}

size_t read_locked(SerialUSBDriver* sdup, uint8_t* bp, size_t n, systime_t timeout, msg_t* why) {
  const systime_t start = chVTGetSystemTimeX();
  size_t done = 0;
  *why = MSG_OK;
  while (done < n) {
    if (!sdup->connected) {
      *why = MSG_RESET;
      break;
    }
    if (sdup->ib_count == 0) {
      const msg_t msg = wait_for(&sdup->in_waiting, start, timeout);
      if (msg != MSG_OK) {
        *why = msg;
        break;
      }
      continue;
    }
    done += take_input(sdup, bp + done, n - done);
    start_receive(sdup);
  }
  return done;
}

// ------------------------------------------------------- channel methods

size_t sdu_writet(void* ip, const uint8_t* bp, size_t n, systime_t timeout) {
  auto* sdup = static_cast<SerialUSBDriver*>(ip);
  if (n == 0) return 0;
  msg_t why;
  chSysLock();
  const size_t done = write_locked(sdup, bp, n, timeout, &why);
  chSysUnlock();
  return done;
}

size_t sdu_readt(void* ip, uint8_t* bp, size_t n, systime_t timeout) {
  auto* sdup = static_cast<SerialUSBDriver*>(ip);
  if (n == 0) return 0;
  msg_t why;
  chSysLock();
  const size_t done = read_locked(sdup, bp, n, timeout, &why);
  chSysUnlock();
  return done;
}

msg_t sdu_putt(void* ip, uint8_t b, systime_t timeout) {
  auto* sdup = static_cast<SerialUSBDriver*>(ip);
  msg_t why;
  chSysLock();
  write_locked(sdup, &b, 1, timeout, &why);
  chSysUnlock();
  return why;
}

msg_t sdu_gett(void* ip, systime_t timeout) {
  auto* sdup = static_cast<SerialUSBDriver*>(ip);
  uint8_t b = 0;
  msg_t why;
  chSysLock();
  const size_t got = read_locked(sdup, &b, 1, timeout, &why);
  chSysUnlock();
  return got == 1 ? static_cast<msg_t>(b) : why;
}

size_t sdu_write(void* ip, const uint8_t* bp, size_t n) { return sdu_writet(ip, bp, n, TIME_INFINITE); }
size_t sdu_read(void* ip, uint8_t* bp, size_t n) { return sdu_readt(ip, bp, n, TIME_INFINITE); }
msg_t sdu_put(void* ip, uint8_t b) { return sdu_putt(ip, b, TIME_INFINITE); }
msg_t sdu_get(void* ip) { return sdu_gett(ip, TIME_INFINITE); }

const SerialUSBDriverVMT vmt = {sdu_write, sdu_read, sdu_put, sdu_get, sdu_putt, sdu_gett, sdu_writet, sdu_readt};

bool valid_ep(usbep_t ep) { return ep >= 1 && ep <= USB_MAX_ENDPOINTS; }

}  // namespace

void sduInit(void) {}

void sduObjectInit(SerialUSBDriver* sdup) {
  std::memset(sdup, 0, sizeof *sdup);
  sdup->vmt = &vmt;
  chEvtObjectInit(&sdup->event);
  chThdQueueObjectInit(&sdup->in_waiting);
  chThdQueueObjectInit(&sdup->out_waiting);
  sdup->state = SDU_STOP;
}

void sduStart(SerialUSBDriver* sdup, const SerialUSBConfig* config) {
  osalDbgCheck(sdup != nullptr && config != nullptr && config->usbp != nullptr);
  osalDbgCheck(valid_ep(config->bulk_in) && valid_ep(config->bulk_out) &&
               (config->int_in == 0 || valid_ep(config->int_in)));
  osalSysLock();
  osalDbgAssert(sdup->state == SDU_STOP || sdup->state == SDU_READY, "invalid state");
  USBDriver* usbp = config->usbp;
  usbp->in_params[config->bulk_in - 1U] = sdup;
  usbp->out_params[config->bulk_out - 1U] = sdup;
  if (config->int_in > 0) usbp->in_params[config->int_in - 1U] = sdup;
  sdup->config = config;
  sdup->state = SDU_READY;
  osalSysUnlock();
}

void sduStop(SerialUSBDriver* sdup) {
  osalDbgCheck(sdup != nullptr);
  osalSysLock();
  osalDbgAssert(sdup->state == SDU_STOP || sdup->state == SDU_READY, "invalid state");
  if (sdup->config != nullptr) {
    USBDriver* usbp = sdup->config->usbp;
    for (auto& p : usbp->in_params)
      if (p == sdup) p = nullptr;
    for (auto& p : usbp->out_params)
      if (p == sdup) p = nullptr;
  }
  sdup->state = SDU_STOP;
  chnAddFlagsI(sdup, CHN_DISCONNECTED);
  sdup->connected = false;
  reset_queues(sdup, MSG_RESET);
  chSchRescheduleS();
  osalSysUnlock();
}

void sduConfigureHookI(SerialUSBDriver* sdup) {
  osalDbgCheckClassI();
  reset_queues(sdup, MSG_RESET);
  sdup->connected = true;
  chnAddFlagsI(sdup, CHN_CONNECTED);
  start_receive(sdup);
}

void sduSuspendHookI(SerialUSBDriver* sdup) {
  osalDbgCheckClassI();
  chnAddFlagsI(sdup, CHN_DISCONNECTED);
  sdup->connected = false;
  chThdDequeueAllI(&sdup->in_waiting, MSG_RESET);
  chThdDequeueAllI(&sdup->out_waiting, MSG_RESET);
}

void sduWakeupHookI(SerialUSBDriver* sdup) {
  osalDbgCheckClassI();
  chnAddFlagsI(sdup, CHN_CONNECTED);
  sdup->connected = true;
  start_receive(sdup);
  start_transmit(sdup);
}

void sduSOFHookI(SerialUSBDriver* sdup) {
  osalDbgCheckClassI();
  start_transmit(sdup);
}

bool sduRequestsHook(USBDriver* usbp) {
  if ((usbp->setup[0] & USB_RTYPE_TYPE_MASK) != USB_RTYPE_TYPE_CLASS) return false;
  const bool dev2host = (usbp->setup[0] & USB_RTYPE_DIR_MASK) == USB_RTYPE_DIR_DEV2HOST;
  switch (usbp->setup[1]) {
    case CDC_GET_LINE_CODING:
      if (!dev2host) return false;
      usbSetupTransfer(usbp, reinterpret_cast<uint8_t*>(&linecoding), sizeof linecoding, nullptr);
      return true;
    case CDC_SET_LINE_CODING:
      if (dev2host) return false;
      usbSetupTransfer(usbp, reinterpret_cast<uint8_t*>(&linecoding), sizeof linecoding, nullptr);
      return true;
    case CDC_SET_CONTROL_LINE_STATE:
      if (dev2host) return false;
      usbSetupTransfer(usbp, nullptr, 0, nullptr);
      return true;
    default:
      return false;
  }
}

void sduDataTransmitted(USBDriver* usbp, usbep_t ep) {
  auto* sdup = static_cast<SerialUSBDriver*>(usbp->in_params[ep - 1U]);
  if (sdup == nullptr) return;
  chSysLockFromISR();
  const size_t sent = usbp->epc[ep]->in_state->txsize;
  if (sent > 0 && sdup->ob_posted > 0) {
    sdup->ob_len[sdup->ob_first] = 0;
    sdup->ob_first = (sdup->ob_first + 1) % kOutBuffers;
    --sdup->ob_posted;
    chnAddFlagsI(sdup, CHN_OUTPUT_EMPTY);
    chThdDequeueAllI(&sdup->out_waiting, MSG_OK);
  }
  if (sdup->ob_posted > 0 || sdup->ob_len[sdup->ob_first] > 0) {
    start_transmit(sdup);
  } else if (sent > 0 && sent % usbp->epc[ep]->in_maxsize == 0) {
    // The host ends a transfer on a short packet: close this one.
    usbStartTransmitI(usbp, ep, nullptr, 0);
  }
  chSysUnlockFromISR();
}

void sduDataReceived(USBDriver* usbp, usbep_t ep) {
  auto* sdup = static_cast<SerialUSBDriver*>(usbp->out_params[ep - 1U]);
  if (sdup == nullptr) return;
  chSysLockFromISR();
  const size_t n = std::min(usbGetReceiveTransactionSizeI(usbp, ep), kInSize - sdup->ib_count);
  for (size_t i = 0; i < n; ++i) sdup->ib[(sdup->ib_rd + sdup->ib_count + i) % kInSize] = sdup->rx_packet[i];
  sdup->ib_count += n;
  if (n > 0) {
    chnAddFlagsI(sdup, CHN_INPUT_AVAILABLE);
    chThdDequeueAllI(&sdup->in_waiting, MSG_OK);
  }
  start_receive(sdup);
  chSysUnlockFromISR();
}

void sduInterruptTransmitted(USBDriver* usbp, usbep_t ep) {
  // No serial-state notifications are sent.
  (void)usbp;
  (void)ep;
}
