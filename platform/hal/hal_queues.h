// Byte queues between drivers and threads. A blocking read or write moves
// all its bytes unless a wait for one byte times out or the queue is reset;
// the timeout applies to each wait.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"

#define Q_OK MSG_OK
#define Q_TIMEOUT MSG_TIMEOUT
#define Q_RESET MSG_RESET
#define Q_EMPTY MSG_TIMEOUT
#define Q_FULL MSG_TIMEOUT

typedef struct io_queue io_queue_t;
typedef void (*qnotify_t)(io_queue_t* qp);

struct io_queue {
  threads_queue_t q_waiting;
  size_t q_counter;  // bytes held (input) or space left (output)
  uint8_t* q_buffer;
  uint8_t* q_top;
  uint8_t* q_wrptr;
  uint8_t* q_rdptr;
  qnotify_t q_notify;
  void* q_link;
};

typedef io_queue_t input_queue_t;
typedef io_queue_t output_queue_t;

#define qSizeX(qp) ((size_t)((qp)->q_top - (qp)->q_buffer))
#define iqGetFullI(iqp) ((iqp)->q_counter)
#define iqGetEmptyI(iqp) (qSizeX(iqp) - iqGetFullI(iqp))
#define iqIsEmptyI(iqp) ((bool)(iqGetFullI(iqp) == 0U))
#define iqIsFullI(iqp) ((bool)(((iqp)->q_wrptr == (iqp)->q_rdptr) && ((iqp)->q_counter != 0U)))
#define oqGetEmptyI(oqp) ((oqp)->q_counter)
#define oqGetFullI(oqp) (qSizeX(oqp) - oqGetEmptyI(oqp))
#define oqIsEmptyI(oqp) ((bool)(((oqp)->q_wrptr == (oqp)->q_rdptr) && ((oqp)->q_counter != 0U)))
#define oqIsFullI(oqp) ((bool)((oqp)->q_counter == 0U))

void iqObjectInit(input_queue_t* iqp, uint8_t* bp, size_t size, qnotify_t infy, void* link);
void iqResetI(input_queue_t* iqp);
msg_t iqPutI(input_queue_t* iqp, uint8_t b);
msg_t iqGetTimeout(input_queue_t* iqp, systime_t timeout);
size_t iqReadTimeout(input_queue_t* iqp, uint8_t* bp, size_t n, systime_t timeout);

void oqObjectInit(output_queue_t* oqp, uint8_t* bp, size_t size, qnotify_t onfy, void* link);
void oqResetI(output_queue_t* oqp);
msg_t oqPutTimeout(output_queue_t* oqp, uint8_t b, systime_t timeout);
msg_t oqGetI(output_queue_t* oqp);
size_t oqWriteTimeout(output_queue_t* oqp, const uint8_t* bp, size_t n, systime_t timeout);
