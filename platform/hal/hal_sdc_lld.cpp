#include "hal_sdc_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_isr.h"

SDCDriver SDCD1;

namespace {

constexpr uint32_t kDmaStream = STM32_DMA_STREAM_ID(2, 6);
constexpr uint32_t kDmaChannel = 4;
// SDIO_CK = 48 MHz / (CLKDIV + 2).
constexpr uint32_t kInitClkdiv = 118;  // 400 kHz
constexpr uint32_t kDataClkdiv = 0;    // 24 MHz
// Data timeout in card clocks: 250 ms at 24 MHz, longer than any block's
// access or programming time.
constexpr uint32_t kDataTimeout = 6000000;
constexpr uint32_t kCommandFlags = SDIO_STA_CMDREND | SDIO_STA_CMDSENT | SDIO_STA_CCRCFAIL | SDIO_STA_CTIMEOUT;
constexpr uint32_t kDataEndFlags =
    SDIO_STA_DATAEND | SDIO_STA_DCRCFAIL | SDIO_STA_DTIMEOUT | SDIO_STA_TXUNDERR | SDIO_STA_RXOVERR | SDIO_STA_STBITERR;

void record_errors(SDCDriver* sdcp, uint32_t sta) {
  if (sta & SDIO_STA_CCRCFAIL) sdcp->errors |= SDC_CMD_CRC_ERROR;
  if (sta & SDIO_STA_DCRCFAIL) sdcp->errors |= SDC_DATA_CRC_ERROR;
  if (sta & SDIO_STA_CTIMEOUT) sdcp->errors |= SDC_COMMAND_TIMEOUT;
  if (sta & SDIO_STA_DTIMEOUT) sdcp->errors |= SDC_DATA_TIMEOUT;
  if (sta & SDIO_STA_TXUNDERR) sdcp->errors |= SDC_TX_UNDERRUN;
  if (sta & SDIO_STA_RXOVERR) sdcp->errors |= SDC_RX_OVERRUN;
  if (sta & SDIO_STA_STBITERR) sdcp->errors |= SDC_STARTBIT_ERROR;
}

// Sends a command and polls for its end: the flags that ended it.
uint32_t run_command(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t waitresp) {
  SDIO_TypeDef* sdio = sdcp->sdio;
  sdio->ICR = kCommandFlags;
  sdio->ARG = arg;
  sdio->CMD = static_cast<uint32_t>(cmd) | waitresp | SDIO_CMD_CPSMEN;
  uint32_t sta;
  while (((sta = sdio->STA) & kCommandFlags) == 0) {
  }
  sdio->ICR = kCommandFlags;
  return sta;
}

bool short_command(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp, bool crc) {
  const uint32_t sta = run_command(sdcp, cmd, arg, SDIO_CMD_WAITRESP_0);
  const uint32_t bad = SDIO_STA_CTIMEOUT | (crc ? SDIO_STA_CCRCFAIL : 0U);
  if ((sta & bad) != 0) {
    record_errors(sdcp, sta & bad);
    return HAL_FAILED;
  }
  *resp = sdcp->sdio->RESP1;
  return HAL_SUCCESS;
}

// Waits, with the interrupt enabled, for the end of the data transfer.
uint32_t wait_data_end(SDCDriver* sdcp) {
  chSysLock();
  if (sdcp->sta == 0) {
    sdcp->sdio->MASK = kDataEndFlags;
    chThdSuspendS(&sdcp->thread);
  }
  const uint32_t sta = sdcp->sta;
  chSysUnlock();
  return sta;
}

void prepare_data(SDCDriver* sdcp, void* buf, uint32_t n, bool to_card) {
  SDIO_TypeDef* sdio = sdcp->sdio;
  sdcp->sta = 0;
  sdio->DCTRL = 0;
  sdio->ICR = SDIO_ICR_STATIC_MASK & ~kCommandFlags;
  sdio->MASK = 0;
  const uint32_t mode = sdcp->dmamode | (to_card ? STM32_DMA_CR_DIR_M2P : STM32_DMA_CR_DIR_P2M);
  dmaStreamSetPeripheral(sdcp->dma, &sdio->FIFO);
  dmaStreamSetMemory0(sdcp->dma, buf);
  dmaStreamSetTransactionSize(sdcp->dma, n * (MMCSD_BLOCK_SIZE / 4U));
  dmaStreamSetMode(sdcp->dma, mode);
  dmaStreamEnable(sdcp->dma);
  sdio->DTIMER = kDataTimeout;
  sdio->DLEN = n * MMCSD_BLOCK_SIZE;
}

constexpr uint32_t kDctrl = (9U << SDIO_DCTRL_DBLOCKSIZE_Pos) | SDIO_DCTRL_DMAEN | SDIO_DCTRL_DTEN;

bool finish_data(SDCDriver* sdcp, uint32_t sta, uint32_t n) {
  SDIO_TypeDef* sdio = sdcp->sdio;
  sdio->MASK = 0;
  sdio->DCTRL = 0;
  dmaStreamDisable(sdcp->dma);
  bool failed = (sta & (kDataEndFlags & ~SDIO_STA_DATAEND)) != 0;
  record_errors(sdcp, sta);
  if (n > 1) {
    uint32_t resp = 0;
    failed = short_command(sdcp, 12, 0, &resp, true) || failed;
  }
  return failed;
}

void serve_interrupt(SDCDriver* sdcp) {
  SDIO_TypeDef* sdio = sdcp->sdio;
  const uint32_t sta = sdio->STA & kDataEndFlags;
  if (sta == 0) return;
  sdio->MASK = 0;
  chSysLockFromISR();
  sdcp->sta = sta;
  chThdResumeI(&sdcp->thread, MSG_OK);
  chSysUnlockFromISR();
}

}  // namespace

void sdc_lld_init(void) {
  sdcObjectInit(&SDCD1);
  SDCD1.sdio = SDIO;
  SDCD1.dma = STM32_DMA_STREAM(kDmaStream);
  SDCD1.dmamode = STM32_DMA_CR_CHSEL(kDmaChannel) | STM32_DMA_CR_PL(3) | STM32_DMA_CR_PSIZE_WORD |
                  STM32_DMA_CR_MSIZE_WORD | DMA_SxCR_MINC | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
}

void sdc_lld_start(SDCDriver* sdcp) {
  const bool ok = dmaStreamAllocate(sdcp->dma, STM32_SDC_IRQ_PRIORITY, nullptr, nullptr);
  osalDbgAssert(ok, "stream already allocated");
  rccEnableAPB2(RCC_APB2ENR_SDIOEN);
  nvicEnableVector(SDIO_IRQn, STM32_SDC_IRQ_PRIORITY);
  sdcp->sdio->POWER = 0;
  sdcp->sdio->CLKCR = 0;
  sdcp->sdio->DCTRL = 0;
  sdcp->sdio->MASK = 0;
  sdcp->sdio->ICR = SDIO_ICR_STATIC_MASK;
}

void sdc_lld_stop(SDCDriver* sdcp) {
  sdcp->sdio->POWER = 0;
  sdcp->sdio->CLKCR = 0;
  sdcp->sdio->MASK = 0;
  nvicDisableVector(SDIO_IRQn);
  dmaStreamRelease(sdcp->dma);
  rccDisableAPB2(RCC_APB2ENR_SDIOEN);
}

void sdc_lld_start_clk(SDCDriver* sdcp) {
  sdcp->sdio->CLKCR = kInitClkdiv | SDIO_CLKCR_CLKEN;
  sdcp->sdio->POWER = SDIO_POWER_PWRCTRL;
  // The card needs 74 clocks after power-up before its first command: 185 us.
  chThdSleepMilliseconds(1);
}

void sdc_lld_set_data_clk(SDCDriver* sdcp) {
  sdcp->sdio->CLKCR = (sdcp->sdio->CLKCR & ~SDIO_CLKCR_CLKDIV) | kDataClkdiv;
}

void sdc_lld_stop_clk(SDCDriver* sdcp) {
  sdcp->sdio->CLKCR = 0;
  sdcp->sdio->POWER = 0;
}

void sdc_lld_set_bus_mode(SDCDriver* sdcp, sdcbusmode_t mode) {
  uint32_t clkcr = sdcp->sdio->CLKCR & ~SDIO_CLKCR_WIDBUS;
  if (mode == SDC_MODE_4BIT) clkcr |= SDIO_CLKCR_WIDBUS_0;
  else if (mode == SDC_MODE_8BIT) clkcr |= SDIO_CLKCR_WIDBUS_1;
  sdcp->sdio->CLKCR = clkcr;
}

void sdc_lld_send_cmd_none(SDCDriver* sdcp, uint8_t cmd, uint32_t arg) { (void)run_command(sdcp, cmd, arg, 0); }

bool sdc_lld_send_cmd_short(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp) {
  return short_command(sdcp, cmd, arg, resp, false);
}

bool sdc_lld_send_cmd_short_crc(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp) {
  return short_command(sdcp, cmd, arg, resp, true);
}

bool sdc_lld_send_cmd_long_crc(SDCDriver* sdcp, uint8_t cmd, uint32_t arg, uint32_t* resp) {
  const uint32_t sta = run_command(sdcp, cmd, arg, SDIO_CMD_WAITRESP);
  if ((sta & (SDIO_STA_CTIMEOUT | SDIO_STA_CCRCFAIL)) != 0) {
    record_errors(sdcp, sta);
    return HAL_FAILED;
  }
  // resp[0] holds the register's lowest bits.
  resp[3] = sdcp->sdio->RESP1;
  resp[2] = sdcp->sdio->RESP2;
  resp[1] = sdcp->sdio->RESP3;
  resp[0] = sdcp->sdio->RESP4;
  return HAL_SUCCESS;
}

bool sdc_lld_read_aligned(SDCDriver* sdcp, uint32_t addr, uint8_t* buf, uint32_t n) {
  prepare_data(sdcp, buf, n, false);
  // The data path waits for the card's first block, which the command asks for.
  sdcp->sdio->DCTRL = kDctrl | SDIO_DCTRL_DTDIR;
  uint32_t resp = 0;
  if (short_command(sdcp, n > 1 ? 18 : 17, addr, &resp, true) || (resp & 0xFDF98008U) != 0) {
    if ((resp & (1U << 31)) != 0) sdcp->errors |= SDC_OVERFLOW_ERROR;
    sdcp->sdio->DCTRL = 0;
    dmaStreamDisable(sdcp->dma);
    return HAL_FAILED;
  }
  return finish_data(sdcp, wait_data_end(sdcp), n);
}

bool sdc_lld_write_aligned(SDCDriver* sdcp, uint32_t addr, const uint8_t* buf, uint32_t n) {
  uint32_t resp = 0;
  if (short_command(sdcp, n > 1 ? 25 : 24, addr, &resp, true) || (resp & 0xFDF98008U) != 0) {
    if ((resp & (1U << 31)) != 0) sdcp->errors |= SDC_OVERFLOW_ERROR;
    else if ((resp & 0xFDF98008U) != 0) sdcp->errors |= SDC_UNHANDLED_ERROR;
    return HAL_FAILED;
  }
  prepare_data(sdcp, const_cast<uint8_t*>(buf), n, true);
  sdcp->sdio->DCTRL = kDctrl;
  return finish_data(sdcp, wait_data_end(sdcp), n);
}

OSAL_IRQ_HANDLER(STM32_SDIO_HANDLER) { serve_interrupt(&SDCD1); }
