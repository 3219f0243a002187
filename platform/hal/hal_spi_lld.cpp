/*
 * Drives SPI1 with a pair of DMA streams that run for every DMA transfer, even when the caller
 * wants only one direction. Starting claims the streams and the clock, then programs the frame
 * format; an exchange loads both streams and returns. The receive stream's completion stops the
 * pair and passes control to spi_isr_end in the portable part. The driver state set there decides
 * whether start and stop claim or release anything.
 */
#include "hal_spi_lld.h"

#include "debug_trace.h"
#include "hal_lld.h"
#include "osal.h"
#include "stm32_isr.h"

SPIDriver SPID1;

namespace {

// One-sided transfers send all ones and drop what they receive.
const uint16_t kDummyTx = 0xFFFFU;
// Sixteen bits wide, so it can take a frame of either size.
uint16_t g_dummy_rx;

// The receive stream's interrupt ends the transfer; a stream error is fatal.
void serve_rx(void* p, uint32_t flags) {
  auto* spip = static_cast<SPIDriver*>(p);
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) osalSysHalt("DMA failure");
  // The last frame received means the last one was also sent, so both streams can stop. They must
  // be off before spi_isr_end, after which a new transfer may begin.
  dmaStreamDisable(spip->dmatx);
  dmaStreamDisable(spip->dmarx);
  spi_isr_end(spip);
}

void serve_tx(void*, uint32_t flags) {
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) osalSysHalt("DMA failure");
}

}  // namespace

void spi_lld_init(void) {
  // First, because the fields below are the ones it leaves unset.
  spiObjectInit(&SPID1);
  SPID1.name = "SPID1";
  SPID1.spi = SPI1;
  SPID1.dmarx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(2, 0));
  SPID1.dmatx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(2, 3));
  // Only the receive stream interrupts on completion; the transmit stream finishes earlier and
  // interrupts on errors alone.
  SPID1.rxdmamode = STM32_DMA_CR_CHSEL(3) | STM32_DMA_CR_PL(1) | STM32_DMA_CR_DIR_P2M | DMA_SxCR_TCIE |
                    DMA_SxCR_DMEIE | DMA_SxCR_TEIE;
  SPID1.txdmamode = STM32_DMA_CR_CHSEL(3) | STM32_DMA_CR_PL(1) | STM32_DMA_CR_DIR_M2P | DMA_SxCR_DMEIE |
                    DMA_SxCR_TEIE;
  debug_trace_name(SPID1.spi, SPID1.name);
}

void spi_lld_start(SPIDriver* spip) {
  // A restart from SPI_READY keeps the streams and clock it already holds and only reprograms the
  // format.
  if (spip->state == SPI_STOP) {
    bool ok = dmaStreamAllocate(spip->dmarx, STM32_SPI_DMA_IRQ_PRIORITY, serve_rx, spip);
    ok = ok && dmaStreamAllocate(spip->dmatx, STM32_SPI_DMA_IRQ_PRIORITY, serve_tx, spip);
    osalDbgAssert(ok, "stream already allocated");
    rccEnableAPB2(RCC_APB2ENR_SPI1EN);
    dmaStreamSetPeripheral(spip->dmarx, &spip->spi->DR);
    dmaStreamSetPeripheral(spip->dmatx, &spip->spi->DR);
  }
  // The frame size sets both streams' item size.
  const bool wide = (spip->config->cr1 & SPI_CR1_DFF) != 0;
  const uint32_t sizes = wide ? STM32_DMA_CR_PSIZE_HWORD | STM32_DMA_CR_MSIZE_HWORD
                              : STM32_DMA_CR_PSIZE_BYTE | STM32_DMA_CR_MSIZE_BYTE;
  // Old size bits are cleared first, or a change from 16-bit to 8-bit frames would leave them
  // mixed.
  const uint32_t keep = ~(DMA_SxCR_PSIZE | DMA_SxCR_MSIZE);
  spip->rxdmamode = (spip->rxdmamode & keep) | sizes;
  spip->txdmamode = (spip->txdmamode & keep) | sizes;
  SPI_TypeDef* spi = spip->spi;
  spi->CR1 = 0;
  // SSM with SSI holds the internal select input high; a low level there would make the controller
  // leave master mode.
  spi->CR1 = spip->config->cr1 | SPI_CR1_MSTR | SPI_CR1_SSM | SPI_CR1_SSI;
  spi->CR2 = spip->config->cr2 | SPI_CR2_SSOE | SPI_CR2_RXDMAEN | SPI_CR2_TXDMAEN;
  spi->CR1 |= SPI_CR1_SPE;
}

void spi_lld_stop(SPIDriver* spip) {
  if (spip->state != SPI_READY) return;
  spip->spi->CR1 &= ~SPI_CR1_SPE;
  spip->spi->CR1 = 0;
  spip->spi->CR2 = 0;
  dmaStreamRelease(spip->dmarx);
  dmaStreamRelease(spip->dmatx);
  rccDisableAPB2(RCC_APB2ENR_SPI1EN);
}

void spi_lld_exchange(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  dmaStreamSetMemory0(spip->dmarx, rxbuf != nullptr ? rxbuf : &g_dummy_rx);
  dmaStreamSetTransactionSize(spip->dmarx, n);
  // The address advances only through a real buffer; a dummy transfer reuses the same location for
  // all n frames.
  dmaStreamSetMode(spip->dmarx, spip->rxdmamode | (rxbuf != nullptr ? DMA_SxCR_MINC : 0U));
  dmaStreamSetMemory0(spip->dmatx, txbuf != nullptr ? txbuf : &kDummyTx);
  dmaStreamSetTransactionSize(spip->dmatx, n);
  dmaStreamSetMode(spip->dmatx, spip->txdmamode | (txbuf != nullptr ? DMA_SxCR_MINC : 0U));
  // Receive goes first: enabling transmit starts the clock, and the first incoming frame needs a
  // stream ready to take it.
  dmaStreamEnable(spip->dmarx);
  dmaStreamEnable(spip->dmatx);
}

uint16_t spi_lld_polled_exchange(SPIDriver* spip, uint16_t frame) {
  SPI_TypeDef* spi = spip->spi;
  while ((spi->SR & SPI_SR_TXE) == 0) {
  }
  spi->DR = frame;
  while ((spi->SR & SPI_SR_RXNE) == 0) {
  }
  // Reading DR also clears RXNE, so the next call waits for its own frame.
  return static_cast<uint16_t>(spi->DR);
}
