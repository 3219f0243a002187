// SPI driver, master side. Portable part: states, checks, the bus mutex,
// chip select through PAL. Low-level part: SPI1 on APB2 (84 MHz) clocks the
// frames out to the board's SPI bus; a transfer lasts as long as its bits take
// at the configured baud rate and ends with the DMA completion interrupt.
//
// Trace: one "spi" line per transfer, at its end:
//   SPID1 n=12 tx=[65 65 ...] rx=[00 00 ...]
// Byte lists longer than SPI_TRACE_MAX_BYTES end in "+N" for the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "hal_pal.h"
#include "timeline.h"

// CR1 fields the configuration may set (reference manual names).
#ifndef SPI_CR1_CPHA
#define SPI_CR1_CPHA 0x0001U
#define SPI_CR1_CPOL 0x0002U
#define SPI_CR1_MSTR 0x0004U
#define SPI_CR1_BR_0 0x0008U
#define SPI_CR1_BR_1 0x0010U
#define SPI_CR1_BR_2 0x0020U
#define SPI_CR1_BR 0x0038U
#define SPI_CR1_SPE 0x0040U
#define SPI_CR1_LSBFIRST 0x0080U
#define SPI_CR1_SSI 0x0100U
#define SPI_CR1_SSM 0x0200U
#define SPI_CR1_RXONLY 0x0400U
#define SPI_CR1_DFF 0x0800U
#endif

#define SPI_TRACE_MAX_BYTES 16U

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
  uint32_t pclk;  // the peripheral clock, Hz
  vm::Event done;
  size_t bytes;
  const void* txbuf;  // NULL: the line sends 0xFF
  void* rxbuf;        // NULL: received bytes are dropped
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

// How long `frames` frames take with this configuration (low-level part,
// exposed for tests and the board's timing checks).
vm::Time spi_lld_transfer_time(const SPIDriver* spip, size_t frames);
