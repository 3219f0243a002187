/*
 * Enforces the call order of an SPI slave receiver, init, then start, then a single exchange that
 * keeps running, and halts the system on a wrong call. The low-level part reports each half of the
 * buffer back here, to be passed to the configured callback.
 */
#include "spi3_slave.h"

#include "spi3_slave_lld.h"

SPISlaveDriver SPISLAVED3;

void spi3SlaveInit(SPISlaveDriver* spip) {
  spip->state = SPI_SLAVE_STOP;
  spip->config = nullptr;
  spi3_slave_lld_init(spip);
}

void spi3SlaveStart(SPISlaveDriver* spip, const SPISlaveConfig* config) {
  chSysLock();
  if (spip->state != SPI_SLAVE_STOP || config == nullptr) chSysHalt("spi3SlaveStart");
  spip->config = config;
  spi3_slave_lld_start(spip);
  spip->state = SPI_SLAVE_READY;
  chSysUnlock();
}

void spi3SlaveStartExchange(SPISlaveDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  chSysLock();
  // The upper limit is that of the 16-bit DMA counter.
  if (spip->state != SPI_SLAVE_READY || n == 0 || n > 0xFFFFU || txbuf == nullptr || rxbuf == nullptr)
    chSysHalt("spi3SlaveStartExchange");
  spip->state = SPI_SLAVE_ACTIVE;
  spi3_slave_lld_start_exchange(spip, n, txbuf, rxbuf);
  chSysUnlock();
}

void spi3_slave_isr_half(SPISlaveDriver* spip) {
  // The range comes from the config's size, not from the exchange's n: a size of 1024 gives (0,
  // 512) here and (512, 512) from the full event.
  const SPISlaveConfig* c = spip->config;
  if (c->end_cb != nullptr) c->end_cb(spip, 0, c->size / 2);
}

void spi3_slave_isr_full(SPISlaveDriver* spip) {
  const SPISlaveConfig* c = spip->config;
  if (c->end_cb != nullptr) c->end_cb(spip, c->size / 2, c->size / 2);
}
