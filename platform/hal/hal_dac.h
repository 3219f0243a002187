// DAC: the STM32F4's two converter channels as drivers DACD1 (DAC_OUT1,
// PA4) and DACD2 (DAC_OUT2, PA5). dacStart sets the output to the
// configuration's initial value; a conversion plays the caller's buffer of
// depth rows of num_channels samples, one row per trigger (the group's
// TSEL code, DAC_TRG(n)), by DMA and always circularly. The end callback
// runs in interrupt context: for depth > 1 at the half buffer with
// (buf, depth/2) and at its end with (buf + depth/2 rows, depth/2); for
// depth 1 with (buf, 1) each time round. A DMA failure or an underrun (a
// trigger before the stream delivered the sample) stops the conversion and
// runs the error callback with the driver in DAC_ERROR, which becomes
// DAC_READY afterwards unless the callback started a new conversion.
// DACD1 plays on DMA1 stream 5, DACD2 on DMA1 stream 6 (channel 7).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "stm32_dac.h"
#include "stm32_dma_streams.h"

typedef uint16_t dacsample_t;
typedef uint32_t dacchannel_t;

typedef enum {
  DAC_UNINIT = 0,
  DAC_STOP = 1,
  DAC_READY = 2,
  DAC_ACTIVE = 3,
  DAC_COMPLETE = 4,
  DAC_ERROR = 5
} dacstate_t;

typedef enum {
  DAC_DHRM_12BIT_RIGHT = 0,
  DAC_DHRM_12BIT_LEFT = 1,
  DAC_DHRM_8BIT_RIGHT = 2,
  DAC_DHRM_12BIT_RIGHT_DUAL = 3,
  DAC_DHRM_12BIT_LEFT_DUAL = 4,
  DAC_DHRM_8BIT_RIGHT_DUAL = 5
} dacdhrmode_t;

typedef enum { DAC_ERR_DMAFAILURE = 0, DAC_ERR_UNDERFLOW = 1 } dacerror_t;

// The trigger of a conversion group: a DAC_CR TSEL code (DAC_TSEL_...).
#define DAC_TRG(n) ((uint32_t)(n))

typedef struct DACDriver DACDriver;
typedef void (*daccallback_t)(DACDriver* dacp, dacsample_t* buffer, size_t n);
typedef void (*dacerrorcallback_t)(DACDriver* dacp, dacerror_t err);

typedef struct {
  dacsample_t init;      // the output after dacStart
  dacdhrmode_t datamode;
  uint32_t cr;           // extra DAC_CR bits of the channel (BOFF), as for channel 1
} DACConfig;

typedef struct {
  uint32_t num_channels;  // 1, or 2 in the dual modes
  daccallback_t end_cb;
  dacerrorcallback_t error_cb;
  uint32_t trigger;
} DACConversionGroup;

struct DACDriver {
  dacstate_t state;
  const DACConfig* config;
  const DACConversionGroup* grpp;  // the running group, or NULL
  dacsample_t* samples;
  uint16_t depth;
  mutex_t mutex;
  // Low-level part.
  DAC_TypeDef* dac;
  unsigned channel;  // 0 or 1
  const stm32_dma_stream_t* dmastp;
  uint32_t dmamode;
  const char* name;
};

extern DACDriver DACD1;
extern DACDriver DACD2;

void dacInit(void);
void dacObjectInit(DACDriver* dacp);
void dacStart(DACDriver* dacp, const DACConfig* config);
void dacStop(DACDriver* dacp);
// Writes one sample straight to the output (no conversion running).
void dacPutChannelX(DACDriver* dacp, dacchannel_t channel, dacsample_t sample);
void dacStartConversion(DACDriver* dacp, const DACConversionGroup* grpp, dacsample_t* samples, size_t depth);
void dacStartConversionI(DACDriver* dacp, const DACConversionGroup* grpp, dacsample_t* samples, size_t depth);
void dacStopConversion(DACDriver* dacp);
void dacStopConversionI(DACDriver* dacp);
void dacAcquireBus(DACDriver* dacp);
void dacReleaseBus(DACDriver* dacp);

// For the low-level part's interrupts.
void dac_isr_half(DACDriver* dacp);
void dac_isr_full(DACDriver* dacp);
void dac_isr_error(DACDriver* dacp, dacerror_t err);
