/*
 * Runs I2S2 from circular DMA streams, so samples flow without the CPU until the exchange is
 * stopped. Start claims a stream for each configured buffer and programs the SPI block with I2SE
 * off; starting an exchange arms the streams and then sets I2SE. One stream paces the callbacks:
 * its half and complete interrupts go through serve_dma to the portable part. The config must stay
 * valid while the driver is in use, since later steps read its buffer pointers again.
 */
#include "hal_i2s_lld.h"

#include "debug_trace.h"
#include "hal_lld.h"
#include "osal.h"
#include "stm32_isr.h"

I2SDriver I2SD2;

namespace {

constexpr uint32_t kDmaMode = STM32_DMA_CR_PL(2) | DMA_SxCR_MINC | DMA_SxCR_CIRC | DMA_SxCR_HTIE |
                              DMA_SxCR_TCIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE | STM32_DMA_CR_PSIZE_HWORD |
                              STM32_DMA_CR_MSIZE_HWORD;

// Half and complete interrupts of the stream that paces the exchange.
void serve_dma(void* p, uint32_t flags) {
  auto* i2sp = static_cast<I2SDriver*>(p);
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) osalSysHalt("DMA failure");
  // Half before complete: if both flags arrive in one call, the callbacks still get the buffer
  // halves in order.
  if ((flags & DMA_HTIF) != 0) i2s_isr_half(i2sp);
  if ((flags & DMA_TCIF) != 0) i2s_isr_full(i2sp);
}

void serve_tx_errors(void*, uint32_t flags) {
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) osalSysHalt("DMA failure");
}

// DMA items (halfwords) per sample of the configured data length.
uint32_t items_per_sample(const I2SConfig* c) {
  // DATLEN 0 is 16-bit data, one halfword; the 24-bit and 32-bit lengths take two, so 256 such
  // samples make 512 DMA items.
  const uint32_t datlen = (static_cast<uint32_t>(c->i2scfgr) & SPI_I2SCFGR_DATLEN) >> SPI_I2SCFGR_DATLEN_Pos;
  return datlen == 0 ? 1U : 2U;
}

}  // namespace

void i2s_lld_init(void) {
  i2sObjectInit(&I2SD2);
  I2SD2.name = "I2SD2";
  I2SD2.spi = SPI2;
  I2SD2.dmarx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(1, 3));
  I2SD2.dmatx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(1, 4));
  I2SD2.rxdmamode = STM32_DMA_CR_CHSEL(0) | STM32_DMA_CR_DIR_P2M | kDmaMode;
  I2SD2.txdmamode = STM32_DMA_CR_CHSEL(0) | STM32_DMA_CR_DIR_M2P | kDmaMode;
  debug_trace_name(I2SD2.spi, I2SD2.name);
}

void i2s_lld_start(I2SDriver* i2sp) {
  const I2SConfig* c = i2sp->config;
  if (i2sp->state == I2S_STOP) {
    rccEnableAPB1(RCC_APB1ENR_SPI2EN);
    // The stream that receives paces the callbacks; with no reception the
    // transmitting one does.
    bool ok = true;
    if (c->rx_buffer != nullptr) {
      ok = dmaStreamAllocate(i2sp->dmarx, STM32_SPI_DMA_IRQ_PRIORITY, serve_dma, i2sp);
      dmaStreamSetPeripheral(i2sp->dmarx, &i2sp->spi->DR);
    }
    if (ok && c->tx_buffer != nullptr) {
      ok = dmaStreamAllocate(i2sp->dmatx, STM32_SPI_DMA_IRQ_PRIORITY,
                             c->rx_buffer != nullptr ? serve_tx_errors : serve_dma, i2sp);
      dmaStreamSetPeripheral(i2sp->dmatx, &i2sp->spi->DR);
    }
    osalDbgAssert(ok, "stream already allocated");
  }
  SPI_TypeDef* spi = i2sp->spi;
  // I2SPR and the mode bits may be changed only with I2SE clear, so the block is disabled first.
  spi->I2SCFGR = 0;
  spi->I2SPR = static_cast<uint16_t>(c->i2spr);
  spi->CR2 = (c->rx_buffer != nullptr ? SPI_CR2_RXDMAEN : 0U) | (c->tx_buffer != nullptr ? SPI_CR2_TXDMAEN : 0U);
  spi->I2SCFGR = (static_cast<uint16_t>(c->i2scfgr) & ~SPI_I2SCFGR_I2SE) | SPI_I2SCFGR_I2SMOD;
}

void i2s_lld_stop(I2SDriver* i2sp) {
  if (i2sp->state != I2S_READY) return;
  i2sp->spi->I2SCFGR = 0;
  i2sp->spi->CR2 = 0;
  if (i2sp->config->rx_buffer != nullptr) dmaStreamRelease(i2sp->dmarx);
  if (i2sp->config->tx_buffer != nullptr) dmaStreamRelease(i2sp->dmatx);
  rccDisableAPB1(RCC_APB1ENR_SPI2EN);
}

void i2s_lld_start_exchange(I2SDriver* i2sp) {
  const I2SConfig* c = i2sp->config;
  const size_t items = c->size * items_per_sample(c);
  if (c->rx_buffer != nullptr) {
    dmaStreamSetMemory0(i2sp->dmarx, c->rx_buffer);
    dmaStreamSetTransactionSize(i2sp->dmarx, items);
    dmaStreamSetMode(i2sp->dmarx, i2sp->rxdmamode);
    dmaStreamEnable(i2sp->dmarx);
  }
  if (c->tx_buffer != nullptr) {
    dmaStreamSetMemory0(i2sp->dmatx, c->tx_buffer);
    dmaStreamSetTransactionSize(i2sp->dmatx, items);
    // With reception on, the receive stream already paces the callbacks, so the transmit stream
    // drops its half and complete interrupts and keeps the error ones.
    dmaStreamSetMode(i2sp->dmatx, i2sp->txdmamode &
                                      (c->rx_buffer != nullptr ? ~(DMA_SxCR_HTIE | DMA_SxCR_TCIE) : ~0U));
    dmaStreamEnable(i2sp->dmatx);
  }
  // Enabled last: a master starts clocking at once, and the streams must be ready to feed and
  // drain DR.
  i2sp->spi->I2SCFGR |= SPI_I2SCFGR_I2SE;
}

void i2s_lld_stop_exchange(I2SDriver* i2sp) {
  i2sp->spi->I2SCFGR &= ~SPI_I2SCFGR_I2SE;
  if (i2sp->config->rx_buffer != nullptr) dmaStreamDisable(i2sp->dmarx);
  if (i2sp->config->tx_buffer != nullptr) dmaStreamDisable(i2sp->dmatx);
}
