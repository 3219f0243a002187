#include "aseba_vm/aseba_can_interface.h"

#include <cstring>

#include "aseba/can_net.h"
#include "hal.h"

#define ASEBA_CAN_QUEUE_SIZE 256

// Automatic bus-off recovery, transmit by request order; 42 MHz / 2 /
// (1 + 12 + 8) = 1 Mbit/s with a resynchronisation jump of 1.
static const CANConfig can1_config = {CAN_MCR_ABOM | CAN_MCR_TXFP, 0x007B0001};

static CanFrame aseba_can_send_queue[ASEBA_CAN_QUEUE_SIZE];
static CanFrame aseba_can_receive_queue[ASEBA_CAN_QUEUE_SIZE];
static MUTEX_DECL(can_lock);

static THD_WORKING_AREA(can_rx_thread_wa, 256);

namespace {

constexpr systime_t kTransmitTimeout = MS2ST(100);
constexpr systime_t kReceiveTimeout = MS2ST(1000);

// A frame that finds no mailbox within the time-out is lost; the transport
// is told it went, so that it moves on.
void aseba_can_send_frame(const CanFrame* frame) {
  chMtxLock(&can_lock);
  CANTxFrame tx{};
  tx.IDE = CAN_IDE_STD;
  tx.RTR = CAN_RTR_DATA;
  tx.SID = frame->id;
  tx.DLC = frame->len;
  std::memcpy(tx.data8, frame->data, frame->len);
  (void)canTransmit(&CAND1, CAN_ANY_MAILBOX, &tx, kTransmitTimeout);
  chThdSleepMilliseconds(1);
  AsebaCanFrameSent();
  chMtxUnlock(&can_lock);
}

int aseba_can_is_frame_room(void) { return can_lld_is_tx_empty(&CAND1, CAN_ANY_MAILBOX) ? 1 : 0; }

// Dropped packets are not counted.
void aseba_can_rx_dropped(void) {}
void aseba_can_tx_dropped(void) {}

void can_rx_thread(void* arg) {
  (void)arg;
  chRegSetThreadName("CAN rx");
  for (;;) {
    CANRxFrame rx{};
    if (canReceive(&CAND1, CAN_ANY_MAILBOX, &rx, kReceiveTimeout) != MSG_OK) continue;
    if (rx.IDE == CAN_IDE_EXT || rx.RTR == CAN_RTR_REMOTE) continue;
    CanFrame frame{};
    frame.id = rx.SID;
    frame.len = rx.DLC > 8 ? 8 : rx.DLC;
    std::memcpy(frame.data, rx.data8, sizeof frame.data);
    AsebaCanFrameReceived(&frame);
  }
}

}  // namespace

void aseba_can_start(AsebaVMState* vm_state) {
  canStart(&CAND1, &can1_config);
  chThdCreateStatic(can_rx_thread_wa, sizeof can_rx_thread_wa, NORMALPRIO + 1, can_rx_thread, nullptr);
  AsebaCanInit(vm_state->nodeId, aseba_can_send_frame, aseba_can_is_frame_room, aseba_can_rx_dropped,
               aseba_can_tx_dropped, aseba_can_send_queue, ASEBA_CAN_QUEUE_SIZE, aseba_can_receive_queue,
               ASEBA_CAN_QUEUE_SIZE);
}
