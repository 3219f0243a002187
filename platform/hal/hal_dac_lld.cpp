/*
 * Operates two DAC channels that share one register block, each driver changing just its own half
 * of DAC_CR. Starting a channel claims its DMA stream, enables the output and writes the initial
 * sample. Starting a conversion points the stream at a holding register, then arms trigger, DMA
 * and underrun interrupt. Stream and underrun interrupts feed the dac_isr functions; half, end and
 * underrun events are dropped while dacp->grpp is null.
 */
#include "hal_dac_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

DACDriver DACD1;
DACDriver DACD2;

namespace {

struct Instance {
  DACDriver* driver;
  const char* name;
  unsigned channel;
  uint32_t dma_stream;
};

const Instance kInstances[] = {
    {&DACD1, "DACD1", 0, STM32_DMA_STREAM_ID(1, 5)},
    {&DACD2, "DACD2", 1, STM32_DMA_STREAM_ID(1, 6)},
};
constexpr uint32_t kDmaChannel = 7;

// The channel's bits of DAC_CR, given as for channel 1.
uint32_t cr_bits(const DACDriver* dacp, uint32_t bits) { return bits << (16U * dacp->channel); }

// The channel's whole 16-bit half: 0x0000FFFF for channel 0, 0xFFFF0000 for channel 1. Clearing it
// leaves the other channel running.
uint32_t channel_mask(const DACDriver* dacp) { return cr_bits(dacp, 0xFFFFU); }

// The holding register of a data mode: single modes per channel, dual ones
// shared.
const mcu::Reg32* holding_register(const DACDriver* dacp, dacdhrmode_t mode) {
  DAC_TypeDef* dac = dacp->dac;
  const bool ch2 = dacp->channel == 1;
  switch (mode) {
    case DAC_DHRM_12BIT_LEFT: return ch2 ? &dac->DHR12L2 : &dac->DHR12L1;
    case DAC_DHRM_8BIT_RIGHT: return ch2 ? &dac->DHR8R2 : &dac->DHR8R1;
    case DAC_DHRM_12BIT_RIGHT_DUAL: return &dac->DHR12RD;
    case DAC_DHRM_12BIT_LEFT_DUAL: return &dac->DHR12LD;
    case DAC_DHRM_8BIT_RIGHT_DUAL: return &dac->DHR8RD;
    // DAC_DHRM_12BIT_RIGHT is served here.
    default: return ch2 ? &dac->DHR12R2 : &dac->DHR12R1;
  }
}

void serve_dma(void* p, uint32_t flags) {
  auto* dacp = static_cast<DACDriver*>(p);
  // An error ends the service, so half and end flags raised along with it run no callback.
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) {
    dac_isr_error(dacp, DAC_ERR_DMAFAILURE);
    return;
  }
  if (dacp->grpp == nullptr) return;
  if ((flags & DMA_HTIF) != 0) dac_isr_half(dacp);
  // grpp is read again because the half-buffer callback may have stopped the conversion.
  if ((flags & DMA_TCIF) != 0 && dacp->grpp != nullptr) dac_isr_full(dacp);
}

}  // namespace

void dac_lld_init(void) {
  for (const Instance& i : kInstances) {
    dacObjectInit(i.driver);
    i.driver->dac = DAC;
    i.driver->channel = i.channel;
    i.driver->dmastp = STM32_DMA_STREAM(i.dma_stream);
    i.driver->name = i.name;
  }
}

void dac_lld_start(DACDriver* dacp) {
  // A restart from another state keeps the stream and clock already held and just reprograms the
  // channel.
  if (dacp->state == DAC_STOP) {
    const bool ok = dmaStreamAllocate(dacp->dmastp, STM32_DAC_DMA_IRQ_PRIORITY, serve_dma, dacp);
    osalDbgAssert(ok, "stream already allocated");
    rccEnableAPB1(RCC_APB1ENR_DACEN);
    nvicEnableVector(TIM6_DAC_IRQn, STM32_DAC_IRQ_PRIORITY);
  }
  const DACConfig* cfg = dacp->config;
  DAC_TypeDef* dac = dacp->dac;
  // Trigger and DMA stay off, so the initial sample written next reaches the output without
  // waiting for a trigger.
  dac->CR = (dac->CR & ~channel_mask(dacp)) | cr_bits(dacp, DAC_CR_EN1 | (cfg->cr & DAC_CR_BOFF1));
  dac_lld_put_channel(dacp, dacp->channel, cfg->init);
}

void dac_lld_stop(DACDriver* dacp) {
  dmaStreamRelease(dacp->dmastp);
  DAC_TypeDef* dac = dacp->dac;
  dac->CR = dac->CR & ~channel_mask(dacp);
  // Both channels share one clock gate, so it closes once neither is enabled.
  if ((dac->CR & (DAC_CR_EN1 | DAC_CR_EN2)) == 0) rccDisableAPB1(RCC_APB1ENR_DACEN);
}

void dac_lld_put_channel(DACDriver* dacp, dacchannel_t channel, dacsample_t sample) {
  DAC_TypeDef* dac = dacp->dac;
  const bool ch2 = channel == 1;
  // Dual modes use the single register of the same alignment here, so one sample changes one
  // output.
  switch (dacp->config->datamode) {
    case DAC_DHRM_12BIT_LEFT:
    case DAC_DHRM_12BIT_LEFT_DUAL: (ch2 ? dac->DHR12L2 : dac->DHR12L1) = sample; break;
    case DAC_DHRM_8BIT_RIGHT:
    case DAC_DHRM_8BIT_RIGHT_DUAL: (ch2 ? dac->DHR8R2 : dac->DHR8R1) = sample; break;
    default: (ch2 ? dac->DHR12R2 : dac->DHR12R1) = sample; break;
  }
}

void dac_lld_start_conversion(DACDriver* dacp) {
  const DACConversionGroup* g = dacp->grpp;
  const dacdhrmode_t mode = dacp->config->datamode;
  // Relies on the enum order: the dual modes are the values 3 to 5.
  const bool dual = mode >= DAC_DHRM_12BIT_RIGHT_DUAL;
  const bool bytes = mode == DAC_DHRM_8BIT_RIGHT;
  // Dual modes write both channels in one word of two samples.
  uint32_t dmamode = STM32_DMA_CR_CHSEL(kDmaChannel) | STM32_DMA_CR_PL(2) | STM32_DMA_CR_DIR_M2P | DMA_SxCR_MINC |
                     DMA_SxCR_CIRC | DMA_SxCR_TCIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
  if (dual && mode != DAC_DHRM_8BIT_RIGHT_DUAL) dmamode |= STM32_DMA_CR_PSIZE_WORD | STM32_DMA_CR_MSIZE_WORD;
  else if (bytes) dmamode |= STM32_DMA_CR_PSIZE_BYTE | STM32_DMA_CR_MSIZE_BYTE;
  else dmamode |= STM32_DMA_CR_PSIZE_HWORD | STM32_DMA_CR_MSIZE_HWORD;
  // A single row has no half to report.
  if (dacp->depth > 1) dmamode |= DMA_SxCR_HTIE;
  // The stream counts items, not samples: in a 12-bit dual mode one 32-bit word holds a row, so
  // 256 rows are 256 items carrying 512 samples.
  const uint32_t items = dual && mode != DAC_DHRM_8BIT_RIGHT_DUAL ? dacp->depth
                                                                    : static_cast<uint32_t>(dacp->depth) * g->num_channels;
  dmaStreamSetPeripheral(dacp->dmastp, holding_register(dacp, mode));
  dmaStreamSetMemory0(dacp->dmastp, dacp->samples);
  dmaStreamSetTransactionSize(dacp->dmastp, items);
  dmaStreamSetMode(dacp->dmastp, dmamode);
  // The stream has to be running before DMAEN1 is set below, or the first trigger's request could
  // go unserved and underrun.
  dmaStreamEnable(dacp->dmastp);

  DAC_TypeDef* dac = dacp->dac;
  // The flag clears by writing 1; a stale one would raise the error interrupt as soon as DMAUDRIE1
  // is set.
  dac->SR = cr_bits(dacp, DAC_SR_DMAUDR1);
  const uint32_t bits = DAC_CR_EN1 | (dacp->config->cr & DAC_CR_BOFF1) | DAC_CR_TEN1 |
                        ((g->trigger << DAC_CR_TSEL1_Pos) & DAC_CR_TSEL1) | DAC_CR_DMAEN1 | DAC_CR_DMAUDRIE1;
  dac->CR = (dac->CR & ~channel_mask(dacp)) | cr_bits(dacp, bits);
}

// Rewriting the channel's half with the enable and buffer bits alone drops trigger, DMA and
// underrun interrupt together.
void dac_lld_stop_conversion(DACDriver* dacp) {
  dmaStreamDisable(dacp->dmastp);
  DAC_TypeDef* dac = dacp->dac;
  // The output keeps its last level.
  dac->CR = (dac->CR & ~channel_mask(dacp)) | cr_bits(dacp, DAC_CR_EN1 | (dacp->config->cr & DAC_CR_BOFF1));
}

// Checks both channels because they share a status register and a vector. It runs on TIM6
// interrupts too, so dac_lld_init must have set dacp->dac before that vector fires, even if just
// the timer is in use.
void dac_lld_serve_interrupt(void) {
  for (const Instance& i : kInstances) {
    DACDriver* dacp = i.driver;
    const uint32_t flag = cr_bits(dacp, DAC_SR_DMAUDR1);
    if ((dacp->dac->SR & flag) == 0) continue;
    // Cleared even when no group is running, or the interrupt would repeat. Writing this bit alone
    // leaves the other channel's flag for its own turn.
    dacp->dac->SR = flag;
    if (dacp->grpp != nullptr) dac_isr_error(dacp, DAC_ERR_UNDERFLOW);
  }
}
