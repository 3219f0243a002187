// SPI driver, master side. Portable part: states, checks, the bus mutex,
// chip select through PAL. Low-level part: SPI1 with its receive and
// transmit DMA streams (DMA2 streams 0 and 3); a transfer ends with the
// receive stream's interrupt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "hal_pal.h"
#include "stm32_dma_streams.h"
#include "stm32_spi.h"

typedef enum {
  SPI_UNINIT = 0,
  SPI_STOP = 1,
  SPI_READY = 2,
  SPI_ACTIVE = 3,
  SPI_COMPLETE = 4,
} spistate_t;

typedef struct SPIDriver SPIDriver;
typedef void (*spicallback_t)(SPIDriver* spip);

typedef struct {
  spicallback_t end_cb;  // NULL for the synchronous API
  ioportid_t ssport;
  uint16_t sspad;
  uint16_t cr1;
  uint16_t cr2;
} SPIConfig;

struct SPIDriver {
  spistate_t state;
  const SPIConfig* config;
  thread_reference_t thread;  // waiting for the end of a synchronous transfer
  mutex_t mutex;
  // Low-level part.
  const char* name;
  SPI_TypeDef* spi;
  const stm32_dma_stream_t* dmarx;
  const stm32_dma_stream_t* dmatx;
  uint32_t rxdmamode;
  uint32_t txdmamode;
};

extern SPIDriver SPID1;

void spiInit(void);
void spiObjectInit(SPIDriver* spip);
void spiStart(SPIDriver* spip, const SPIConfig* config);
void spiStop(SPIDriver* spip);
void spiSelect(SPIDriver* spip);
void spiUnselect(SPIDriver* spip);
// Asynchronous transfers: end_cb runs in interrupt context at the end.
void spiStartIgnoreI(SPIDriver* spip, size_t n);
void spiStartExchangeI(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf);
void spiStartSendI(SPIDriver* spip, size_t n, const void* txbuf);
void spiStartReceiveI(SPIDriver* spip, size_t n, void* rxbuf);
void spiStartIgnore(SPIDriver* spip, size_t n);
void spiStartExchange(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf);
void spiStartSend(SPIDriver* spip, size_t n, const void* txbuf);
void spiStartReceive(SPIDriver* spip, size_t n, void* rxbuf);
// Synchronous transfers (no end_cb allowed): the caller sleeps until done.
// `n` counts frames of 8 or 16 bits as CR1.DFF says.
void spiIgnore(SPIDriver* spip, size_t n);
void spiExchange(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf);
void spiSend(SPIDriver* spip, size_t n, const void* txbuf);
void spiReceive(SPIDriver* spip, size_t n, void* rxbuf);
// One frame exchanged by polling, outside the DMA path.
uint16_t spiPolledExchange(SPIDriver* spip, uint16_t frame);
void spiAcquireBus(SPIDriver* spip);
void spiReleaseBus(SPIDriver* spip);

// For the low-level part's interrupt: the transfer is over.
void spi_isr_end(SPIDriver* spip);
