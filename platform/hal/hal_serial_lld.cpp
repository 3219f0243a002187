#include "hal_serial_lld.h"

#include "debug_trace.h"
#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

SerialDriver SD3;

namespace {

// Output queued: the transmitter interrupt feeds the USART from it.
void notify3(io_queue_t*) { SD3.usart->CR1 |= USART_CR1_TXEIE; }

constexpr uint32_t kLineErrors = USART_SR_PE | USART_SR_FE | USART_SR_NE | USART_SR_ORE;

void serve_interrupt(SerialDriver* sdp) {
  USART_TypeDef* u = sdp->usart;
  const uint32_t cr1 = u->CR1;
  uint32_t sr = u->SR;
  osalSysLockFromISR();
  // A byte's errors show in SR with it and clear at the DR read that takes
  // it; an error without a byte clears the same way.
  while ((sr & (USART_SR_RXNE | kLineErrors)) != 0) {
    eventflags_t errors = 0;
    if (sr & USART_SR_PE) errors |= SD_PARITY_ERROR;
    if (sr & USART_SR_FE) errors |= SD_FRAMING_ERROR;
    if (sr & USART_SR_NE) errors |= SD_NOISE_ERROR;
    if (sr & USART_SR_ORE) errors |= SD_OVERRUN_ERROR;
    if (errors != 0) chnAddFlagsI(sdp, errors);
    const uint8_t b = static_cast<uint8_t>(u->DR);
    if (sr & USART_SR_RXNE) sdIncomingDataI(sdp, b);
    sr = u->SR;
  }
  if ((cr1 & USART_CR1_TXEIE) && (sr & USART_SR_TXE)) {
    const msg_t b = oqGetI(&sdp->oqueue);
    if (b < Q_OK) {
      chnAddFlagsI(sdp, CHN_OUTPUT_EMPTY);
      u->CR1 = (cr1 & ~USART_CR1_TXEIE) | USART_CR1_TCIE;
    } else {
      u->DR = static_cast<uint32_t>(b);
    }
  }
  if ((cr1 & USART_CR1_TCIE) && (sr & USART_SR_TC)) {
    chnAddFlagsI(sdp, CHN_TRANSMISSION_END);
    u->CR1 = u->CR1 & ~USART_CR1_TCIE;
    u->SR = ~USART_SR_TC;
  }
  osalSysUnlockFromISR();
}

}  // namespace

void sd_lld_init(void) {
  sdObjectInit(&SD3, nullptr, notify3);
  SD3.usart = USART3;
  SD3.clock = STM32_PCLK1;
  debug_trace_name(SD3.usart, "SD3");
}

void sd_lld_start(SerialDriver* sdp, const SerialConfig* config) {
  if (sdp->state == SD_STOP) {
    rccEnableAPB1(RCC_APB1ENR_USART3EN);
    nvicEnableVector(USART3_IRQn, STM32_SERIAL_IRQ_PRIORITY);
  }
  USART_TypeDef* u = sdp->usart;
  u->BRR = sdp->clock / (config->speed != 0 ? config->speed : SERIAL_DEFAULT_BITRATE);
  u->CR2 = config->cr2;
  u->CR3 = config->cr3 | USART_CR3_EIE;
  u->CR1 = config->cr1 | USART_CR1_UE | USART_CR1_PEIE | USART_CR1_RXNEIE | USART_CR1_TE | USART_CR1_RE;
  u->SR = 0;
  (void)static_cast<uint32_t>(u->SR);
  (void)static_cast<uint32_t>(u->DR);
}

void sd_lld_stop(SerialDriver* sdp) {
  if (sdp->state != SD_READY) return;
  USART_TypeDef* u = sdp->usart;
  u->CR1 = 0;
  u->CR2 = 0;
  u->CR3 = 0;
  nvicDisableVector(USART3_IRQn);
  rccDisableAPB1(RCC_APB1ENR_USART3EN);
}

OSAL_IRQ_HANDLER(STM32_USART3_HANDLER) { serve_interrupt(&SD3); }
