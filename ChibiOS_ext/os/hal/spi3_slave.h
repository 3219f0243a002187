// SPI3 as a slave receiver: the firmware's own small driver, for a data
// line clocked by another peripheral. Portable part: states, the checks
// that halt, and the half and full callbacks of a continuous exchange; the
// registers and streams are in spi3_slave_lld.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal.h"

typedef enum {
  SPI_SLAVE_UNINIT = 0,
  SPI_SLAVE_STOP = 1,
  SPI_SLAVE_READY = 2,
  SPI_SLAVE_ACTIVE = 3,
} spislavestate_t;

typedef struct SPISlaveDriver SPISlaveDriver;
// Called in interrupt context with (0, size / 2) when the first half of the
// receive buffer is filled and (size / 2, size / 2) when the second is.
typedef void (*spislavecallback_t)(SPISlaveDriver* spip, size_t offset, size_t n);

typedef struct {
  spislavecallback_t end_cb;
  ioportid_t ssport;  // NULL: no chip-select pin, always selected
  uint16_t sspad;
  uint16_t cr1;  // slave mode is the driver's; SPE is set at the exchange
  size_t size;   // what the callbacks' offset and count are halves of
} SPISlaveConfig;

struct SPISlaveDriver {
  spislavestate_t state;
  const SPISlaveConfig* config;
  // Low-level part.
  SPI_TypeDef* spi;
  const stm32_dma_stream_t* dmarx;
  const stm32_dma_stream_t* dmatx;
  uint32_t rxdmamode;
  uint32_t txdmamode;
};

extern SPISlaveDriver SPISLAVED3;

// Puts the driver in its stopped state.
void spi3SlaveInit(SPISlaveDriver* spip);
// Configures the peripheral and claims its streams; halts with
// "spi3SlaveStart" unless the driver is stopped.
void spi3SlaveStart(SPISlaveDriver* spip, const SPISlaveConfig* config);
// Starts receiving `n` frames into `rxbuf` and sending `n` from `txbuf`, in
// circular mode, for ever; halts with "spi3SlaveStartExchange" unless the
// driver is started and idle. A stream error halts with "DMA failure".
void spi3SlaveStartExchange(SPISlaveDriver* spip, size_t n, const void* txbuf, void* rxbuf);

// For the low-level part's interrupt.
void spi3_slave_isr_half(SPISlaveDriver* spip);
void spi3_slave_isr_full(SPISlaveDriver* spip);
