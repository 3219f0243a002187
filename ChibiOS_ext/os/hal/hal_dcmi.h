// DCMI driver: frames from the camera sensor into memory through the DMA.
// The portable part: the driver object, its states and the operations,
// each a short critical section that accepts only the states listed for it
// and otherwise halts. The low-level part (hal_dcmi_lld) touches only the
// DCMI's and the stream's registers and vectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "hal.h"
#include "stm32_dcmi.h"
#include "stm32_dma_streams.h"

typedef enum {
  DCMI_UNINIT = 0,
  DCMI_STOP = 1,
  DCMI_READY = 2,
  DCMI_ACTIVE_STREAM = 3,
  DCMI_ACTIVE_ONESHOT = 4,
  DCMI_COMPLETE = 5,
  DCMI_ERROR = 6,
  DCMI_TIMEOUT = 7,
} dcmistate_t;

typedef enum {
  DCMI_ERR_DMAFAILURE = 0,
  DCMI_ERR_OVERFLOW = 1,
} dcmierror_t;

typedef struct DCMIDriver DCMIDriver;
typedef void (*dcmicallback_t)(DCMIDriver* dcmip);
typedef void (*dcmierrorcallback_t)(DCMIDriver* dcmip, dcmierror_t err);

typedef struct {
  dcmicallback_t frame_end_cb;
  dcmicallback_t transfer_complete_cb;
  dcmicallback_t half_transfer_complete_cb;
  dcmierrorcallback_t error_cb;
  uint32_t cr;  // DCMI_CR; capture and enable are the driver's
} DCMIConfig;

struct DCMIDriver {
  volatile dcmistate_t state;
  const DCMIConfig* config;
  DCMI_TypeDef* dcmi;
  const stm32_dma_stream_t* dmastp;
  uint32_t dmamode;
};

extern DCMIDriver DCMID;

// A stream stop waits at most this long for the frame under way to end.
#define DCMI_STOP_STREAM_TIMEOUT 200  // system ticks

void dcmiInit(void);
void dcmiObjectInit(DCMIDriver* dcmip);
// `size` bytes per frame, a multiple of 4 of at most 65 535 words;
// `rxbuf1` non-null selects double buffering.
void dcmiPrepare(DCMIDriver* dcmip, const DCMIConfig* config, uint32_t size, void* rxbuf0, void* rxbuf1);
void dcmiUnprepare(DCMIDriver* dcmip);
void dcmiRelease(DCMIDriver* dcmip);
void dcmiStartOneShot(DCMIDriver* dcmip);
void dcmiStartStream(DCMIDriver* dcmip);
// 0 once stopped (state DCMI_READY), -1 when the frame did not end in time
// (state DCMI_TIMEOUT).
msg_t dcmiStopStream(DCMIDriver* dcmip);

// Called by the low-level part from its interrupts.
void _dcmi_isr_frame_end(DCMIDriver* dcmip);
void _dcmi_isr_error(DCMIDriver* dcmip, dcmierror_t err);
void _dcmi_isr_transfer_complete(DCMIDriver* dcmip);
void _dcmi_isr_half_transfer(DCMIDriver* dcmip);
