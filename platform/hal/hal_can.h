// CAN driver over bxCAN CAN1. Portable part (hal_can.cpp): states and
// their checks, the queues of threads waiting for a free transmit mailbox
// or a received frame, the event sources. Low-level part (hal_can_lld.cpp):
// CAN1's registers and its four interrupt vectors (transmit, FIFO 0,
// FIFO 1, status change and error).
// Frames take their time on the wire in the controller's model; a transmit
// returns once the frame is in a mailbox, not when it has been sent.
//
// At start the driver sets one filter, bank 0 as a 32-bit mask that
// accepts every frame, into FIFO 0.
#pragma once

#include <cstdint>

#include "ch.h"
#include "stm32_can.h"

#define CAN_TX_MAILBOXES 3U
#define CAN_RX_MAILBOXES 2U
#define CAN_ANY_MAILBOX 0U
#define CAN_MAILBOX_TO_MASK(mbx) (1U << ((mbx) - 1U))

// Error event flags; the error status register sits in bits 16-31.
#define CAN_LIMIT_WARNING 1U
#define CAN_LIMIT_ERROR 2U
#define CAN_BUS_OFF_ERROR 4U
#define CAN_FRAMING_ERROR 8U
#define CAN_OVERFLOW_ERROR 16U

#define CAN_IDE_STD 0U
#define CAN_IDE_EXT 1U
#define CAN_RTR_DATA 0U
#define CAN_RTR_REMOTE 1U

typedef uint32_t canmbx_t;

typedef enum {
  CAN_UNINIT = 0,
  CAN_STOP = 1,
  CAN_STARTING = 2,
  CAN_READY = 3,
  CAN_SLEEP = 4,
} canstate_t;

typedef struct {
  uint8_t DLC : 4;
  uint8_t RTR : 1;
  uint8_t IDE : 1;
  union {
    uint32_t SID : 11;
    uint32_t EID : 29;
  };
  union {
    uint8_t data8[8];
    uint16_t data16[4];
    uint32_t data32[2];
    uint64_t data64[1];
  };
} CANTxFrame;

typedef struct {
  uint8_t FMI;  // the filter that accepted the frame
  uint16_t TIME;
  uint8_t DLC : 4;
  uint8_t RTR : 1;
  uint8_t IDE : 1;
  union {
    uint32_t SID : 11;
    uint32_t EID : 29;
  };
  union {
    uint8_t data8[8];
    uint16_t data16[4];
    uint32_t data32[2];
    uint64_t data64[1];
  };
} CANRxFrame;

// MCR (INRQ and SLEEP are the driver's) and BTR as the controller takes them.
typedef struct {
  uint32_t mcr;
  uint32_t btr;
} CANConfig;

typedef struct CANDriver {
  canstate_t state;
  const CANConfig* config;
  threads_queue_t txqueue;
  threads_queue_t rxqueue;
  event_source_t rxfull_event;   // flags: the FIFO masks
  event_source_t txempty_event;  // flags: mailbox masks, failed ones in bits 16+
  event_source_t error_event;
  const char* name;
  CAN_TypeDef* can;
} CANDriver;

extern CANDriver CAND1;

void canInit(void);
void canObjectInit(CANDriver* canp);
// Only from CAN_STOP.
void canStart(CANDriver* canp, const CANConfig* config);
// Wakes every waiting sender and receiver with MSG_RESET.
void canStop(CANDriver* canp);
// Waits up to `timeout` for the mailbox (1-3, or CAN_ANY_MAILBOX) to be
// free and queues the frame: MSG_OK, MSG_TIMEOUT or MSG_RESET.
msg_t canTransmit(CANDriver* canp, canmbx_t mailbox, const CANTxFrame* ctfp, systime_t timeout);
// Waits up to `timeout` for a frame in the FIFO (1-2, or CAN_ANY_MAILBOX).
msg_t canReceive(CANDriver* canp, canmbx_t mailbox, CANRxFrame* crfp, systime_t timeout);

// ---- for the low-level part's interrupt handlers, called unlocked
// Mailboxes done (`flags`: mailbox masks, failed ones in bits 16+).
void can_tx_empty_isr(CANDriver* canp, eventflags_t flags);
// Frames waiting in the FIFOs of `flags`.
void can_rx_full_isr(CANDriver* canp, eventflags_t flags);
void can_error_isr(CANDriver* canp, eventflags_t flags);

// The low-level part's queries (mailbox free, frame waiting) are part of
// the API.
#include "hal_can_lld.h"
