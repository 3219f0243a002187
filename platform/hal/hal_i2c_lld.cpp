#include "hal_i2c_lld.h"

#include "debug_trace.h"
#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_irq.h"
#include "stm32_isr.h"

I2CDriver I2CD1;

namespace {

constexpr uint32_t kMaxStandardHz = 100000;
constexpr uint32_t kFreqMhz = STM32_PCLK1 / 1000000U;
constexpr uint32_t kErrorFlags = I2C_SR1_BERR | I2C_SR1_ARLO | I2C_SR1_AF | I2C_SR1_OVR | I2C_SR1_PECERR |
                                 I2C_SR1_TIMEOUT | I2C_SR1_SMBALERT;

void wake(I2CDriver* i2cp, msg_t msg) {
  osalSysLockFromISR();
  osalThreadResumeI(&i2cp->thread, msg);
  osalSysUnlockFromISR();
}

// The transfer is over: STOP, and the caller goes on once it is sent.
void finish(I2CDriver* i2cp) {
  I2C_TypeDef* dp = i2cp->i2c;
  // The stretched byte's flag stays up until the STOP begins.
  dp->CR2 &= ~I2C_CR2_ITEVTEN;
  dp->CR1 |= I2C_CR1_STOP;
  wake(i2cp, MSG_OK);
}

void serve_event(I2CDriver* i2cp) {
  I2C_TypeDef* dp = i2cp->i2c;
  const uint32_t sr1 = dp->SR1;
  if ((sr1 & I2C_SR1_SB) != 0) {
    i2cp->started = true;
    dp->DR = i2cp->addr;
  } else if ((sr1 & I2C_SR1_ADDR) != 0) {
    (void)static_cast<uint32_t>(dp->SR2);  // clears ADDR: the data bytes follow
  } else if ((sr1 & I2C_SR1_BTF) != 0) {
    // The last written byte is out: read after a repeated START, or stop.
    if (i2cp->rxbytes > 0 && (i2cp->addr & 1U) == 0) {
      i2cp->addr |= 1U;
      dp->CR1 |= I2C_CR1_START;
    } else {
      finish(i2cp);
    }
  }
}

void serve_error(I2CDriver* i2cp) {
  I2C_TypeDef* dp = i2cp->i2c;
  const uint32_t sr1 = dp->SR1;
  i2cflags_t errors = I2C_NO_ERROR;
  if (sr1 & I2C_SR1_BERR) errors |= I2C_BUS_ERROR;
  if (sr1 & I2C_SR1_ARLO) errors |= I2C_ARBITRATION_LOST;
  if (sr1 & I2C_SR1_AF) errors |= I2C_ACK_FAILURE;
  if (sr1 & I2C_SR1_OVR) errors |= I2C_OVERRUN;
  if (sr1 & I2C_SR1_PECERR) errors |= I2C_PEC_ERROR;
  if (sr1 & I2C_SR1_TIMEOUT) errors |= I2C_TIMEOUT;
  if (sr1 & I2C_SR1_SMBALERT) errors |= I2C_SMB_ALERT;
  // The flags clear when written 0.
  dp->SR1 = ~(sr1 & kErrorFlags) & 0xFFFFU;
  if (errors == I2C_NO_ERROR) return;
  if ((sr1 & I2C_SR1_AF) != 0) {
    // A refused written byte: the one in the shift register, behind the one
    // DMA may already have put in DR.
    if ((dp->SR2 & I2C_SR2_TRA) != 0) {
      const size_t handed = i2cp->txbytes - dmaStreamGetTransactionSize(i2cp->dmatx);
      i2cp->refused_byte = static_cast<int>(handed) - ((sr1 & I2C_SR1_TXE) != 0 ? 1 : 2);
    }
    // Still the master: it ends the transfer.
    dp->CR2 &= ~I2C_CR2_ITEVTEN;
    dp->CR1 |= I2C_CR1_STOP;
  }
  dmaStreamDisable(i2cp->dmatx);
  dmaStreamDisable(i2cp->dmarx);
  i2cp->errors = errors;
  wake(i2cp, MSG_RESET);
}

void serve_rx_dma(void* p, uint32_t flags) {
  auto* i2cp = static_cast<I2CDriver*>(p);
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) osalSysHalt("DMA failure");
  // The last byte is in, refused as LAST asked.
  dmaStreamDisable(i2cp->dmarx);
  finish(i2cp);
}

void serve_tx_dma(void*, uint32_t flags) {
  if ((flags & (DMA_TEIF | DMA_DMEIF)) != 0) osalSysHalt("DMA failure");
}

void trace_transfer(const I2CDriver* i2cp, msg_t msg) {
  // A transfer whose START never reached the bus left nothing to see.
  if (!i2cp->started) return;
  const char* outcome = "ok";
  int at = -1;
  if (msg == MSG_TIMEOUT) {
    outcome = "timeout";
  } else if (msg != MSG_OK) {
    if (i2cp->errors & I2C_ARBITRATION_LOST) outcome = "arlo";
    else if (i2cp->errors & I2C_BUS_ERROR) outcome = "berr";
    else outcome = "nak", at = i2cp->refused_byte;
  }
  debug_trace_i2c(i2cp->i2c, static_cast<uint8_t>(i2cp->addr >> 1), i2cp->txbuf, i2cp->txbytes, i2cp->rxbuf, i2cp->rxbytes,
                  msg == MSG_OK, outcome, at);
}

}  // namespace

OSAL_IRQ_HANDLER(STM32_I2C1_EVENT_HANDLER) {
  OSAL_IRQ_PROLOGUE();
  serve_event(&I2CD1);
  OSAL_IRQ_EPILOGUE();
}

OSAL_IRQ_HANDLER(STM32_I2C1_ERROR_HANDLER) {
  OSAL_IRQ_PROLOGUE();
  serve_error(&I2CD1);
  OSAL_IRQ_EPILOGUE();
}

void i2c_lld_init(void) {
  i2cObjectInit(&I2CD1);
  I2CD1.name = "I2CD1";
  I2CD1.i2c = I2C1;
  // Streams 0 and 7 leave streams 2, 5 and 6 to SPI3 and the DAC.
  I2CD1.dmarx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(1, 0));
  I2CD1.dmatx = STM32_DMA_STREAM(STM32_DMA_STREAM_ID(1, 7));
  const uint32_t common = STM32_DMA_CR_CHSEL(1) | STM32_DMA_CR_PL(1) | DMA_SxCR_MINC | DMA_SxCR_TEIE |
                          DMA_SxCR_DMEIE;
  // The receive stream's end ends the transfer; the transmit stream's is
  // of no interest (BTF tells when the last byte is out).
  I2CD1.rxdmamode = common | DMA_SxCR_TCIE | STM32_DMA_CR_DIR_P2M;
  I2CD1.txdmamode = common | STM32_DMA_CR_DIR_M2P;
  debug_trace_name(I2CD1.i2c, I2CD1.name);
}

void i2c_lld_start(I2CDriver* i2cp) {
  I2C_TypeDef* dp = i2cp->i2c;
  if (i2cp->state == I2C_STOP) {
    bool ok = dmaStreamAllocate(i2cp->dmarx, STM32_I2C_DMA_IRQ_PRIORITY, serve_rx_dma, i2cp);
    ok = ok && dmaStreamAllocate(i2cp->dmatx, STM32_I2C_DMA_IRQ_PRIORITY, serve_tx_dma, i2cp);
    osalDbgAssert(ok, "stream already allocated");
    rccEnableAPB1(RCC_APB1ENR_I2C1EN);
    nvicEnableVector(I2C1_EV_IRQn, STM32_I2C_IRQ_PRIORITY);
    nvicEnableVector(I2C1_ER_IRQn, STM32_I2C_IRQ_PRIORITY);
    dmaStreamSetPeripheral(i2cp->dmarx, &dp->DR);
    dmaStreamSetPeripheral(i2cp->dmatx, &dp->DR);
  } else {
    dmaStreamDisable(i2cp->dmarx);
    dmaStreamDisable(i2cp->dmatx);
  }
  // Out of reset, then the clock: CCR divides the bus clock into SCL's
  // low and high times.
  dp->CR1 = I2C_CR1_SWRST;
  dp->CR1 = 0;
  dp->CR2 = kFreqMhz | I2C_CR2_ITERREN | I2C_CR2_DMAEN | I2C_CR2_LAST;
  const I2CConfig* c = i2cp->config;
  uint32_t ccr;
  if (c->clock_speed <= kMaxStandardHz) {
    ccr = STM32_PCLK1 / (2U * c->clock_speed);
    if (ccr < 4U) ccr = 4U;
    dp->TRISE = kFreqMhz + 1U;
  } else {
    const bool duty_16_9 = c->duty_cycle == FAST_DUTY_CYCLE_16_9;
    ccr = STM32_PCLK1 / ((duty_16_9 ? 25U : 3U) * c->clock_speed);
    if (ccr < 1U) ccr = 1U;
    ccr |= I2C_CCR_FS | (duty_16_9 ? I2C_CCR_DUTY : 0U);
    dp->TRISE = kFreqMhz * 300U / 1000U + 1U;
  }
  dp->CCR = ccr;
  dp->CR1 = I2C_CR1_PE;
}

void i2c_lld_stop(I2CDriver* i2cp) {
  if (i2cp->state == I2C_STOP) return;
  // Disabling the controller lets go of the lines, whatever a device does.
  i2cp->i2c->CR1 = 0;
  dmaStreamDisable(i2cp->dmarx);
  dmaStreamDisable(i2cp->dmatx);
  dmaStreamRelease(i2cp->dmarx);
  dmaStreamRelease(i2cp->dmatx);
  nvicDisableVector(I2C1_EV_IRQn);
  nvicDisableVector(I2C1_ER_IRQn);
  rccDisableAPB1(RCC_APB1ENR_I2C1EN);
}

msg_t i2c_lld_master_transmit_timeout(I2CDriver* i2cp, i2caddr_t addr, const uint8_t* txbuf, size_t txbytes,
                                      uint8_t* rxbuf, size_t rxbytes, systime_t timeout) {
  I2C_TypeDef* dp = i2cp->i2c;
  i2cp->addr = static_cast<uint8_t>((addr << 1) | (txbytes == 0 ? 1U : 0U));
  i2cp->txbuf = txbuf;
  i2cp->txbytes = txbytes;
  i2cp->rxbuf = rxbuf;
  i2cp->rxbytes = rxbytes;
  i2cp->started = false;
  i2cp->refused_byte = -1;
  // The last transfer's STOP may still be on the wire: a START now would
  // repeat it instead.
  osalSysUnlock();
  while ((dp->CR1 & I2C_CR1_STOP) != 0) {
  }
  osalSysLock();
  if (txbytes > 0) {
    dmaStreamSetMemory0(i2cp->dmatx, txbuf);
    dmaStreamSetTransactionSize(i2cp->dmatx, txbytes);
    dmaStreamSetMode(i2cp->dmatx, i2cp->txdmamode);
    dmaStreamEnable(i2cp->dmatx);
  }
  if (rxbytes > 0) {
    dmaStreamSetMemory0(i2cp->dmarx, rxbuf);
    dmaStreamSetTransactionSize(i2cp->dmarx, rxbytes);
    dmaStreamSetMode(i2cp->dmarx, i2cp->rxdmamode);
    dmaStreamEnable(i2cp->dmarx);
  }
  dp->CR2 |= I2C_CR2_ITEVTEN;
  dp->CR1 |= I2C_CR1_START | I2C_CR1_ACK;
  const msg_t msg = osalThreadSuspendTimeoutS(&i2cp->thread, timeout);
  if (msg == MSG_TIMEOUT) {
    dmaStreamDisable(i2cp->dmatx);
    dmaStreamDisable(i2cp->dmarx);
  }
  trace_transfer(i2cp, msg);
  return msg;
}
