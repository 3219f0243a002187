/*
 * Runs SPI3 as a slave with one circular DMA stream for each direction. Init chooses the streams
 * and their base modes, start claims them and sets up the peripheral while it is still disabled,
 * and the exchange loads the buffers and switches everything on. Progress is reported from the
 * receive stream alone; the transmit stream interrupts only on errors.
 */
#include "spi3_slave_lld.h"

#include "debug_trace.h"
#include "hal_lld.h"
#include "stm32_isr.h"

namespace {

constexpr uint32_t kCommon = STM32_DMA_CR_CHSEL(0) | STM32_DMA_CR_PL(2) | DMA_SxCR_MINC | DMA_SxCR_CIRC |
                             DMA_SxCR_TEIE | DMA_SxCR_DMEIE;

void serve_rx(void* p, uint32_t flags) {
  auto* spip = static_cast<SPISlaveDriver*>(p);
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) chSysHalt("DMA failure");
  // Two separate tests, so if both flags are pending the halves are still reported in buffer
  // order.
  if ((flags & DMA_HTIF) != 0) spi3_slave_isr_half(spip);
  if ((flags & DMA_TCIF) != 0) spi3_slave_isr_full(spip);
}

void serve_tx(void*, uint32_t flags) {
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) chSysHalt("DMA failure");
}

}  // namespace

void spi3_slave_lld_init(SPISlaveDriver* spip) {
  spip->spi = SPI3;
  spip->dmarx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(1, 2));
  spip->dmatx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(1, 5));
  spip->rxdmamode = kCommon | STM32_DMA_CR_DIR_P2M | DMA_SxCR_HTIE | DMA_SxCR_TCIE;
  spip->txdmamode = kCommon | STM32_DMA_CR_DIR_M2P;
  debug_trace_name(spip->spi, "SPISLAVED3");
}

void spi3_slave_lld_start(SPISlaveDriver* spip) {
  const SPISlaveConfig* c = spip->config;
  bool ok = dmaStreamAllocate(spip->dmarx, STM32_SPI_DMA_IRQ_PRIORITY, serve_rx, spip);
  ok = ok && dmaStreamAllocate(spip->dmatx, STM32_SPI_DMA_IRQ_PRIORITY, serve_tx, spip);
  if (!ok) chSysHalt("spi3SlaveStart");
  // The peripheral's clock must run before the register writes below can take effect.
  rccEnableAPB1(RCC_APB1ENR_SPI3EN);
  dmaStreamSetPeripheral(spip->dmarx, &spip->spi->DR);
  dmaStreamSetPeripheral(spip->dmatx, &spip->spi->DR);
  // The transfer width must match the SPI frame: with 16-bit frames, an exchange of 1000 fills
  // 2000 bytes.
  const bool wide = (c->cr1 & SPI_CR1_DFF) != 0;
  const uint32_t sizes = wide ? STM32_DMA_CR_PSIZE_HWORD | STM32_DMA_CR_MSIZE_HWORD
                              : STM32_DMA_CR_PSIZE_BYTE | STM32_DMA_CR_MSIZE_BYTE;
  spip->rxdmamode |= sizes;
  spip->txdmamode |= sizes;
  SPI_TypeDef* spi = spip->spi;
  spi->CR1 = 0;
  // Without a chip-select pin the slave is selected by software for good.
  const uint32_t nss = c->ssport == nullptr ? SPI_CR1_SSM : 0U;
  // SSI is masked out because, with SSM set, a zero there is what holds the slave selected. MSTR
  // and SPE are masked so that the config can neither make this a master nor enable it early.
  spi->CR1 = (c->cr1 & ~(SPI_CR1_MSTR | SPI_CR1_SPE | SPI_CR1_SSI)) | nss;
  spi->CR2 = SPI_CR2_RXDMAEN | SPI_CR2_TXDMAEN;
}

void spi3_slave_lld_start_exchange(SPISlaveDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  dmaStreamSetMemory0(spip->dmarx, rxbuf);
  dmaStreamSetTransactionSize(spip->dmarx, n);
  dmaStreamSetMode(spip->dmarx, spip->rxdmamode);
  dmaStreamSetMemory0(spip->dmatx, txbuf);
  dmaStreamSetTransactionSize(spip->dmatx, n);
  dmaStreamSetMode(spip->dmatx, spip->txdmamode);
  // Both streams are ready before SPE is set, so the first frame clocked in finds a reader and
  // data to send.
  dmaStreamEnable(spip->dmarx);
  dmaStreamEnable(spip->dmatx);
  spip->spi->CR1 |= SPI_CR1_SPE;
}
