// I2S driver. Portable part: states and checks, the exchange's half and
// full callbacks. Low-level part: I2S2 (SPI2 in I2S mode) with its
// receive and transmit DMA streams in circular mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "stm32_dma_streams.h"
#include "stm32_spi.h"

typedef enum {
  I2S_UNINIT = 0,
  I2S_STOP = 1,
  I2S_READY = 2,
  I2S_ACTIVE = 3,
  I2S_COMPLETE = 4,
} i2sstate_t;

typedef struct I2SDriver I2SDriver;
// Called in interrupt context when the first half (offset 0) or the second
// half (offset size / 2) of the buffers has been exchanged; offset and n
// count samples of the configured data length.
typedef void (*i2scallback_t)(I2SDriver* i2sp, size_t offset, size_t n);

typedef struct {
  const void* tx_buffer;  // NULL: no transmission
  void* rx_buffer;        // NULL: no reception
  size_t size;            // samples in each buffer
  i2scallback_t end_cb;
  int16_t i2scfgr;  // I2SMOD and I2SE are added by the driver
  int16_t i2spr;
} I2SConfig;

struct I2SDriver {
  i2sstate_t state;
  const I2SConfig* config;
  // Low-level part.
  const char* name;
  SPI_TypeDef* spi;
  const stm32_dma_stream_t* dmarx;
  const stm32_dma_stream_t* dmatx;
  uint32_t rxdmamode;
  uint32_t txdmamode;
};

extern I2SDriver I2SD2;

void i2sInit(void);
void i2sObjectInit(I2SDriver* i2sp);
void i2sStart(I2SDriver* i2sp, const I2SConfig* config);
void i2sStop(I2SDriver* i2sp);
// A continuous exchange over the configured buffers, until stopped.
void i2sStartExchange(I2SDriver* i2sp);
void i2sStopExchange(I2SDriver* i2sp);
void i2sStartExchangeI(I2SDriver* i2sp);
void i2sStopExchangeI(I2SDriver* i2sp);

// For the low-level part's interrupts.
void i2s_isr_half(I2SDriver* i2sp);
void i2s_isr_full(I2SDriver* i2sp);
