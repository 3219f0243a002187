// CAN on bxCAN CAN1: initialisation mode, bit timing, the accept-all
// filter in bank 0, the transmit mailboxes, the receive FIFOs and the
// four vectors (transmit, FIFO 0, FIFO 1, status change and error).
#pragma once

#include "hal_can.h"

void can_lld_init(void);
// Called locked.
void can_lld_start(CANDriver* canp);
void can_lld_stop(CANDriver* canp);
bool can_lld_is_tx_empty(CANDriver* canp, canmbx_t mailbox);
void can_lld_transmit(CANDriver* canp, canmbx_t mailbox, const CANTxFrame* ctfp);
bool can_lld_is_rx_nonempty(CANDriver* canp, canmbx_t mailbox);
void can_lld_receive(CANDriver* canp, canmbx_t mailbox, CANRxFrame* crfp);
