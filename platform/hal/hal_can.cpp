#include "hal_can.h"

#include "debug_trace.h"
#include "hal_can_lld.h"
#include "osal.h"

CANDriver CAND1;

void canInit(void) { can_lld_init(); }

void canObjectInit(CANDriver* canp) {
  canp->state = CAN_STOP;
  canp->config = nullptr;
  osalThreadQueueObjectInit(&canp->txqueue);
  osalThreadQueueObjectInit(&canp->rxqueue);
  osalEventObjectInit(&canp->rxfull_event);
  osalEventObjectInit(&canp->txempty_event);
  osalEventObjectInit(&canp->error_event);
  canp->name = "CAN";
  canp->can = nullptr;
}

void canStart(CANDriver* canp, const CANConfig* config) {
  osalDbgCheck(canp != nullptr && config != nullptr);
  osalSysLock();
  osalDbgAssert(canp->state == CAN_STOP, "invalid state");
  canp->config = config;
  canp->state = CAN_STARTING;
  can_lld_start(canp);
  canp->state = CAN_READY;
  debug_trace("driver", "%s start btr=0x%08x", canp->name, static_cast<unsigned>(config->btr));
  osalSysUnlock();
}

void canStop(CANDriver* canp) {
  osalDbgCheck(canp != nullptr);
  osalSysLock();
  osalDbgAssert(canp->state == CAN_STOP || canp->state == CAN_READY, "invalid state");
  if (canp->state != CAN_STOP) {
    can_lld_stop(canp);
    debug_trace("driver", "%s stop", canp->name);
  }
  canp->state = CAN_STOP;
  osalThreadDequeueAllI(&canp->txqueue, MSG_RESET);
  osalThreadDequeueAllI(&canp->rxqueue, MSG_RESET);
  osalOsRescheduleS();
  osalSysUnlock();
}

msg_t canTransmit(CANDriver* canp, canmbx_t mailbox, const CANTxFrame* ctfp, systime_t timeout) {
  osalDbgCheck(canp != nullptr && ctfp != nullptr && mailbox <= CAN_TX_MAILBOXES);
  osalSysLock();
  osalDbgAssert(canp->state == CAN_READY || canp->state == CAN_SLEEP, "invalid state");
  while (canp->state == CAN_SLEEP || !can_lld_is_tx_empty(canp, mailbox)) {
    const msg_t msg = osalThreadEnqueueTimeoutS(&canp->txqueue, timeout);
    if (msg != MSG_OK) {
      osalSysUnlock();
      return msg;
    }
  }
  can_lld_transmit(canp, mailbox, ctfp);
  osalSysUnlock();
  return MSG_OK;
}

msg_t canReceive(CANDriver* canp, canmbx_t mailbox, CANRxFrame* crfp, systime_t timeout) {
  osalDbgCheck(canp != nullptr && crfp != nullptr && mailbox <= CAN_RX_MAILBOXES);
  osalSysLock();
  osalDbgAssert(canp->state == CAN_READY || canp->state == CAN_SLEEP, "invalid state");
  while (canp->state == CAN_SLEEP || !can_lld_is_rx_nonempty(canp, mailbox)) {
    const msg_t msg = osalThreadEnqueueTimeoutS(&canp->rxqueue, timeout);
    if (msg != MSG_OK) {
      osalSysUnlock();
      return msg;
    }
  }
  can_lld_receive(canp, mailbox, crfp);
  osalSysUnlock();
  return MSG_OK;
}

void can_tx_empty_isr(CANDriver* canp, eventflags_t flags) {
  osalSysLockFromISR();
  osalThreadDequeueAllI(&canp->txqueue, MSG_OK);
  osalEventBroadcastFlagsI(&canp->txempty_event, flags);
  osalSysUnlockFromISR();
}

void can_rx_full_isr(CANDriver* canp, eventflags_t flags) {
  osalSysLockFromISR();
  osalThreadDequeueAllI(&canp->rxqueue, MSG_OK);
  osalEventBroadcastFlagsI(&canp->rxfull_event, flags);
  osalSysUnlockFromISR();
}

void can_error_isr(CANDriver* canp, eventflags_t flags) {
  osalSysLockFromISR();
  osalEventBroadcastFlagsI(&canp->error_event, flags);
  osalSysUnlockFromISR();
}
