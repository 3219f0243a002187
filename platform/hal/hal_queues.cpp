/*
 * Implements ring buffers that join interrupt code to blocking threads. For input, the interrupt
 * side puts bytes and threads take them; for output it is the reverse. Both directions share one
 * structure, but the counter means bytes held for input and free space for output. Equal read and
 * write pointers can mean full or empty, and the counter decides which.
 */
#include "hal_queues.h"


void iqObjectInit(input_queue_t* iqp, uint8_t* bp, size_t size, qnotify_t infy, void* link) {
  chThdQueueObjectInit(&iqp->q_waiting);
  iqp->q_counter = 0;
  iqp->q_buffer = iqp->q_rdptr = iqp->q_wrptr = bp;
  iqp->q_top = bp + size;
  iqp->q_notify = infy;
  iqp->q_link = link;
}

void iqResetI(input_queue_t* iqp) {
  chDbgCheckClassI();
  iqp->q_rdptr = iqp->q_wrptr = iqp->q_buffer;
  iqp->q_counter = 0;
  chThdDequeueAllI(&iqp->q_waiting, Q_RESET);
}

msg_t iqPutI(input_queue_t* iqp, uint8_t b) {
  chDbgCheckClassI();
  // A full queue refuses the new byte and keeps the old ones. With 4 bytes of buffer, four puts
  // bring the write pointer back to the start with the counter at 4.
  if (iqIsFullI(iqp)) return Q_FULL;
  iqp->q_counter++;
  *iqp->q_wrptr++ = b;
  if (iqp->q_wrptr >= iqp->q_top) iqp->q_wrptr = iqp->q_buffer;
  chThdDequeueNextI(&iqp->q_waiting, Q_OK);
  return Q_OK;
}

msg_t iqGetTimeout(input_queue_t* iqp, systime_t timeout) {
  chSysLock();
  // The hook runs with the lock held and before the empty check, so it is called even when a byte
  // is already there.
  if (iqp->q_notify != nullptr) iqp->q_notify(iqp);
  // Checked again after a wake-up, since another thread may have taken the byte first; a new wait
  // gets the full timeout.
  while (iqIsEmptyI(iqp)) {
    const msg_t msg = chThdEnqueueTimeoutS(&iqp->q_waiting, timeout);
    if (msg < Q_OK) {
      chSysUnlock();
      return msg;
    }
  }
  iqp->q_counter--;
  const uint8_t b = *iqp->q_rdptr++;
  if (iqp->q_rdptr >= iqp->q_top) iqp->q_rdptr = iqp->q_buffer;
  chSysUnlock();
  return b;
}

size_t iqReadTimeout(input_queue_t* iqp, uint8_t* bp, size_t n, systime_t timeout) {
  chDbgCheck(n > 0U);
  const qnotify_t nfy = iqp->q_notify;
  size_t r = 0;
  chSysLock();
  while (n > 0) {
    if (nfy != nullptr) nfy(iqp);
    while (iqIsEmptyI(iqp)) {
      if (chThdEnqueueTimeoutS(&iqp->q_waiting, timeout) != Q_OK) {
        chSysUnlock();
        return r;
      }
    }
    iqp->q_counter--;
    *bp++ = *iqp->q_rdptr++;
    if (iqp->q_rdptr >= iqp->q_top) iqp->q_rdptr = iqp->q_buffer;
    // Opening the lock between bytes lets interrupts in during a long read.
    chSysUnlock();
    r++;
    n--;
    chSysLock();
  }
  chSysUnlock();
  return r;
}

void oqObjectInit(output_queue_t* oqp, uint8_t* bp, size_t size, qnotify_t onfy, void* link) {
  chThdQueueObjectInit(&oqp->q_waiting);
  // An empty output queue starts with its whole size as free space.
  oqp->q_counter = size;
  oqp->q_buffer = oqp->q_rdptr = oqp->q_wrptr = bp;
  oqp->q_top = bp + size;
  oqp->q_notify = onfy;
  oqp->q_link = link;
}

void oqResetI(output_queue_t* oqp) {
  chDbgCheckClassI();
  oqp->q_rdptr = oqp->q_wrptr = oqp->q_buffer;
  oqp->q_counter = qSizeX(oqp);
  chThdDequeueAllI(&oqp->q_waiting, Q_RESET);
}

msg_t oqPutTimeout(output_queue_t* oqp, uint8_t b, systime_t timeout) {
  chSysLock();
  while (oqIsFullI(oqp)) {
    const msg_t msg = chThdEnqueueTimeoutS(&oqp->q_waiting, timeout);
    if (msg < Q_OK) {
      chSysUnlock();
      return msg;
    }
  }
  oqp->q_counter--;
  *oqp->q_wrptr++ = b;
  if (oqp->q_wrptr >= oqp->q_top) oqp->q_wrptr = oqp->q_buffer;
  // Called after the byte is stored, so a hook that starts the transmitter finds it in the queue.
  if (oqp->q_notify != nullptr) oqp->q_notify(oqp);
  chSysUnlock();
  return Q_OK;
}

msg_t oqGetI(output_queue_t* oqp) {
  chDbgCheckClassI();
  if (oqIsEmptyI(oqp)) return Q_EMPTY;
  oqp->q_counter++;
  const uint8_t b = *oqp->q_rdptr++;
  if (oqp->q_rdptr >= oqp->q_top) oqp->q_rdptr = oqp->q_buffer;
  chThdDequeueNextI(&oqp->q_waiting, Q_OK);
  return b;
}

size_t oqWriteTimeout(output_queue_t* oqp, const uint8_t* bp, size_t n, systime_t timeout) {
  chDbgCheck(n > 0U);
  const qnotify_t nfy = oqp->q_notify;
  size_t w = 0;
  chSysLock();
  while (n > 0) {
    while (oqIsFullI(oqp)) {
      if (chThdEnqueueTimeoutS(&oqp->q_waiting, timeout) != Q_OK) {
        chSysUnlock();
        // The count tells the caller how many bytes were queued before the timeout or reset.
        return w;
      }
    }
    oqp->q_counter--;
    *oqp->q_wrptr++ = *bp++;
    if (oqp->q_wrptr >= oqp->q_top) oqp->q_wrptr = oqp->q_buffer;
    if (nfy != nullptr) nfy(oqp);
    chSysUnlock();
    w++;
    n--;
    chSysLock();
  }
  chSysUnlock();
  return w;
}
