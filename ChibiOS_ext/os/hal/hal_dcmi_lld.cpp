/*
 * Carries camera data from the DCMI data register to memory through a circular DMA stream, and
 * turns two interrupts into driver events. Preparing claims and arms the stream, starting only
 * sets DCMI control bits, and unpreparing undoes the preparation. The DMA interrupt reports buffer
 * progress and transfer failures, the DCMI interrupt frame ends and overruns. Both work on the
 * state kept by the portable part, which they use to tell a stream from a one-shot.
 */
#include "hal_dcmi_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

DCMIDriver DCMID;

namespace {

// The stream's interrupt: a failure stops the capture; then the complete
// event, or else the half one.
void serve_dma(void* p, uint32_t flags) {
  auto* dcmip = static_cast<DCMIDriver*>(p);
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) {
    dmaStreamClearInterrupt(dcmip->dmastp);
    if (dcmip->state == DCMI_ACTIVE_STREAM) dcmip->dcmi->CR &= ~(DCMI_CR_CAPTURE | DCMI_CR_ENABLE);
    _dcmi_isr_error(dcmip, DCMI_ERR_DMAFAILURE);
  }
  // Reached after a failure too, so one call can report an error and then a completed transfer.
  // With both progress flags set, only the complete event is passed on.
  if ((flags & DMA_TCIF) != 0) _dcmi_isr_transfer_complete(dcmip);
  else if ((flags & DMA_HTIF) != 0) _dcmi_isr_half_transfer(dcmip);
}

}  // namespace

void dcmi_lld_init(void) {
  dcmiObjectInit(&DCMID);
  DCMID.dcmi = DCMI;
  DCMID.dmastp = STM32_DMA_STREAM(STM32_DCMI_DMA_STREAM);
  DCMID.dmamode = STM32_DMA_CR_CHSEL(STM32_DCMI_DMA_CHANNEL) | STM32_DMA_CR_PL(3) | STM32_DMA_CR_DIR_P2M |
                  STM32_DMA_CR_PSIZE_WORD | STM32_DMA_CR_MSIZE_WORD | DMA_SxCR_MINC | DMA_SxCR_CIRC |
                  DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
}

void dcmi_lld_prepare(DCMIDriver* dcmip, uint32_t size, void* rxbuf0, void* rxbuf1) {
  rccEnableAHB2(RCC_AHB2ENR_DCMIEN);
  const bool ok = dmaStreamAllocate(dcmip->dmastp, STM32_DCMI_DMA_IRQ_PRIORITY, serve_dma, dcmip);
  osalDbgAssert(ok, "stream already allocated");
  // Works on a copy, so double buffering chosen for one preparation does not carry over to the
  // next.
  uint32_t mode = dcmip->dmamode;
  dmaStreamSetPeripheral(dcmip->dmastp, &dcmip->dcmi->DR);
  dmaStreamSetMemory0(dcmip->dmastp, rxbuf0);
  if (rxbuf1 != nullptr) {
    dmaStreamSetMemory1(dcmip->dmastp, rxbuf1);
    mode |= DMA_SxCR_DBM;
  }
  dmaStreamSetTransactionSize(dcmip->dmastp, size / 4U);
  dmaStreamSetMode(dcmip->dmastp, mode);
  // FIFO on, quarter-full threshold.
  dmaStreamSetFIFO(dcmip->dmastp, DMA_SxFCR_DMDIS);
  // The address, count and mode registers must be written while the stream is off, so it is
  // enabled last. It is armed before any capture starts, so the first word finds a reader.
  dmaStreamEnable(dcmip->dmastp);
  // Old flags are cleared before the interrupts are enabled, or a stale frame end could be served
  // at once.
  dcmip->dcmi->ICR = DCMI_ICR_FRAME_ISC | DCMI_ICR_OVR_ISC | DCMI_ICR_ERR_ISC | DCMI_ICR_VSYNC_ISC | DCMI_ICR_LINE_ISC;
  dcmip->dcmi->IER = DCMI_IER_FRAME_IE | DCMI_IER_OVR_IE;
  // Masked so that a config with these bits set cannot start the capture before a start call.
  dcmip->dcmi->CR = dcmip->config->cr & ~(DCMI_CR_CAPTURE | DCMI_CR_ENABLE);
  nvicEnableVector(DCMI_IRQn, STM32_DCMI_IRQ_PRIORITY);
}

void dcmi_lld_unprepare(DCMIDriver* dcmip) {
  // Taken down from the source: the DCMI stops asking for transfers and its vector is disabled
  // before the stream is released. The clock goes last, since the register writes above need it.
  dcmip->dcmi->CR = 0;
  dcmip->dcmi->IER = 0;
  dcmip->dcmi->ICR = DCMI_ICR_FRAME_ISC | DCMI_ICR_OVR_ISC | DCMI_ICR_ERR_ISC | DCMI_ICR_VSYNC_ISC | DCMI_ICR_LINE_ISC;
  nvicDisableVector(DCMI_IRQn);
  dmaStreamDisable(dcmip->dmastp);
  dmaStreamRelease(dcmip->dmastp);
  rccDisableAHB2(RCC_AHB2ENR_DCMIEN);
}

void dcmi_lld_start_oneshot(DCMIDriver* dcmip) {
  // Snapshot mode is chosen before the capture bit is set; the hardware then takes one frame and
  // clears that bit itself.
  dcmip->dcmi->CR |= DCMI_CR_CM;
  dcmip->dcmi->CR |= DCMI_CR_ENABLE;
  dcmip->dcmi->CR |= DCMI_CR_CAPTURE;
}

void dcmi_lld_start_stream(DCMIDriver* dcmip) {
  // The bit may still be set from an earlier one-shot, which would end the stream after one frame.
  dcmip->dcmi->CR &= ~DCMI_CR_CM;
  dcmip->dcmi->CR |= DCMI_CR_ENABLE;
  dcmip->dcmi->CR |= DCMI_CR_CAPTURE;
}

void dcmi_lld_request_stop(DCMIDriver* dcmip) { dcmip->dcmi->CR &= ~DCMI_CR_CAPTURE; }

// After a stop request the bit still reads as set until the frame ends, which is what
// dcmiStopStream polls for.
bool dcmi_lld_capturing(DCMIDriver* dcmip) { return (dcmip->dcmi->CR & DCMI_CR_CAPTURE) != 0; }

// Frame end first, then an overrun, which stops a stream at once.
OSAL_IRQ_HANDLER(STM32_DCMI_HANDLER) {
  OSAL_IRQ_PROLOGUE();
  DCMIDriver* dcmip = &DCMID;
  // Read once, so both tests see the same moment. Each flag is cleared on its own, and an event
  // arriving later stays pending for another entry.
  const uint32_t mis = dcmip->dcmi->MISR;
  if ((mis & DCMI_MISR_FRAME_MIS) != 0) {
    dcmip->dcmi->ICR = DCMI_ICR_FRAME_ISC;
    _dcmi_isr_frame_end(dcmip);
  }
  if ((mis & DCMI_MISR_OVR_MIS) != 0) {
    dcmip->dcmi->ICR = DCMI_ICR_OVR_ISC;
    if (dcmip->state == DCMI_ACTIVE_STREAM) dcmip->dcmi->CR &= ~(DCMI_CR_CAPTURE | DCMI_CR_ENABLE);
    // Handled after the frame end, so when both are pending the driver is left in DCMI_ERROR.
    _dcmi_isr_error(dcmip, DCMI_ERR_OVERFLOW);
  }
  OSAL_IRQ_EPILOGUE();
}
