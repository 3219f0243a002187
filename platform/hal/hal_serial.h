// Serial driver over the USARTs: byte queues, an event source with the line
// error flags, and a low-level part on the USART's registers and vector.
#pragma once

#include <cstdint>

#include "ch.h"
#include "hal_queues.h"
#include "hal_streams.h"
#include "stm32_usart.h"

#define SERIAL_DEFAULT_BITRATE 38400
#define SERIAL_BUFFERS_SIZE 16

#define SD_PARITY_ERROR 32
#define SD_FRAMING_ERROR 64
#define SD_OVERRUN_ERROR 128
#define SD_NOISE_ERROR 256
#define SD_BREAK_DETECTED 512

typedef enum { SD_UNINIT = 0, SD_STOP = 1, SD_READY = 2 } sdstate_t;

typedef struct {
  uint32_t speed;
  uint16_t cr1;
  uint16_t cr2;
  uint16_t cr3;
} SerialConfig;

struct SerialDriverVMT {
  _base_channel_methods
};

typedef struct SerialDriver {
  const struct SerialDriverVMT* vmt;
  event_source_t event;
  sdstate_t state;
  input_queue_t iqueue;
  output_queue_t oqueue;
  uint8_t ib[SERIAL_BUFFERS_SIZE];
  uint8_t ob[SERIAL_BUFFERS_SIZE];
  // Low-level part.
  const SerialConfig* config;
  USART_TypeDef* usart;
  uint32_t clock;
} SerialDriver;

extern SerialDriver SD3;

void sdInit(void);
void sdObjectInit(SerialDriver* sdp, qnotify_t inotify, qnotify_t onotify);
void sdStart(SerialDriver* sdp, const SerialConfig* config);
void sdStop(SerialDriver* sdp);
void sdIncomingDataI(SerialDriver* sdp, uint8_t b);
msg_t sdRequestDataI(SerialDriver* sdp);

#define sdPut(sdp, b) oqPutTimeout(&(sdp)->oqueue, b, TIME_INFINITE)
#define sdPutTimeout(sdp, b, t) oqPutTimeout(&(sdp)->oqueue, b, t)
#define sdGet(sdp) iqGetTimeout(&(sdp)->iqueue, TIME_INFINITE)
#define sdGetTimeout(sdp, t) iqGetTimeout(&(sdp)->iqueue, t)
#define sdWrite(sdp, b, n) oqWriteTimeout(&(sdp)->oqueue, b, n, TIME_INFINITE)
#define sdWriteTimeout(sdp, b, n, t) oqWriteTimeout(&(sdp)->oqueue, b, n, t)
#define sdAsynchronousWrite(sdp, b, n) oqWriteTimeout(&(sdp)->oqueue, b, n, TIME_IMMEDIATE)
#define sdRead(sdp, b, n) iqReadTimeout(&(sdp)->iqueue, b, n, TIME_INFINITE)
#define sdReadTimeout(sdp, b, n, t) iqReadTimeout(&(sdp)->iqueue, b, n, t)
#define sdAsynchronousRead(sdp, b, n) iqReadTimeout(&(sdp)->iqueue, b, n, TIME_IMMEDIATE)
