/*
 * Runs master SPI transfers by keeping a state per driver and handing frames to the low-level
 * part, which reports the end through spi_isr_end. A caller starts the driver, selects the slave,
 * transfers and unselects; transfers and chip select require SPI_READY. Whether config->end_cb is
 * null picks between the blocking calls and the callback style. The bus mutex is independent of
 * the state: no transfer takes it, so threads sharing a bus must hold it around the whole
 * select-to-unselect sequence.
 */
#include "hal_spi.h"

#include "debug_trace.h"
#include "hal_spi_lld.h"
#include "osal.h"

namespace {

void start_transfer_i(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  chDbgCheckClassI();
  // Set before the hardware starts, so the SPI_READY written by the completion cannot be
  // overwritten by a late SPI_ACTIVE.
  spip->state = SPI_ACTIVE;
  spi_lld_exchange(spip, n, txbuf, rxbuf);
}

// The synchronous calls: start, then sleep until the completion wakes us.
// A failed check halts with the name of the API function, as the kernel's
// checks do.
void transfer_and_wait(const char* fn, SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  // The lock spans the check, the start and the suspend. If the completion interrupt could run
  // before spip->thread is set, its wake-up would be lost and the caller would sleep on.
  chSysLock();
  if (spip->state != SPI_READY || spip->config->end_cb != nullptr) chSysHalt(fn);
  start_transfer_i(spip, n, txbuf, rxbuf);
  chThdSuspendS(&spip->thread);
  chSysUnlock();
}

}  // namespace

void spi_isr_end(SPIDriver* spip) {
  if (spip->config->end_cb != nullptr) {
    spip->state = SPI_COMPLETE;
    spip->config->end_cb(spip);
    // A state the callback changed itself is kept; only an untouched SPI_COMPLETE returns to
    // SPI_READY.
    if (spip->state == SPI_COMPLETE) spip->state = SPI_READY;
  } else {
    // Ready before the wake-up below, so the woken thread can start its next transfer at once.
    spip->state = SPI_READY;
  }
  chSysLockFromISR();
  // With a callback configuration no thread waits here, and resuming an empty reference does
  // nothing.
  chThdResumeI(&spip->thread, MSG_OK);
  chSysUnlockFromISR();
}

void spiInit(void) { spi_lld_init(); }

void spiObjectInit(SPIDriver* spip) {
  spip->state = SPI_STOP;
  spip->config = nullptr;
  spip->thread = nullptr;
  chMtxObjectInit(&spip->mutex);
}

void spiStart(SPIDriver* spip, const SPIConfig* config) {
  osalDbgCheck(spip != nullptr && config != nullptr);
  chSysLock();
  osalDbgAssert(spip->state == SPI_STOP || spip->state == SPI_READY, "invalid state");
  // Only the pointer is kept, so the configuration must outlive its use by the driver.
  spip->config = config;
  // Must run before the state changes: it claims the DMA streams only when it still sees SPI_STOP.
  spi_lld_start(spip);
  spip->state = SPI_READY;
  chSysUnlock();
  debug_trace("spi", "%s start cr1=%04x", spip->name, config->cr1);
}

void spiStop(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  chSysLock();
  osalDbgAssert(spip->state == SPI_STOP || spip->state == SPI_READY, "invalid state");
  // Also needs the old state, since it releases resources only from SPI_READY. Stopping a stopped
  // driver therefore touches no hardware.
  spi_lld_stop(spip);
  spip->state = SPI_STOP;
  chSysUnlock();
  debug_trace("spi", "%s stop", spip->name);
}

void spiSelect(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  // The select line is active low.
  palClearPad(spip->config->ssport, spip->config->sspad);
}

void spiUnselect(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  palSetPad(spip->config->ssport, spip->config->sspad);
}

// The I-class starts expect the system lock to be held already and return while the transfer is
// still running.
void spiStartIgnoreI(SPIDriver* spip, size_t n) {
  osalDbgCheck(spip != nullptr && n > 0);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  start_transfer_i(spip, n, nullptr, nullptr);
}

void spiStartExchangeI(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  osalDbgCheck(spip != nullptr && n > 0 && txbuf != nullptr && rxbuf != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  start_transfer_i(spip, n, txbuf, rxbuf);
}

void spiStartSendI(SPIDriver* spip, size_t n, const void* txbuf) {
  osalDbgCheck(spip != nullptr && n > 0 && txbuf != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  start_transfer_i(spip, n, txbuf, nullptr);
}

void spiStartReceiveI(SPIDriver* spip, size_t n, void* rxbuf) {
  osalDbgCheck(spip != nullptr && n > 0 && rxbuf != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  start_transfer_i(spip, n, nullptr, rxbuf);
}

// Thread-level form: takes the lock the I-class call needs. The buffers of such a transfer must
// stay valid until end_cb.
void spiStartIgnore(SPIDriver* spip, size_t n) {
  chSysLock();
  spiStartIgnoreI(spip, n);
  chSysUnlock();
}

void spiStartExchange(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  chSysLock();
  spiStartExchangeI(spip, n, txbuf, rxbuf);
  chSysUnlock();
}

void spiStartSend(SPIDriver* spip, size_t n, const void* txbuf) {
  chSysLock();
  spiStartSendI(spip, n, txbuf);
  chSysUnlock();
}

void spiStartReceive(SPIDriver* spip, size_t n, void* rxbuf) {
  chSysLock();
  spiStartReceiveI(spip, n, rxbuf);
  chSysUnlock();
}

void spiIgnore(SPIDriver* spip, size_t n) {
  osalDbgCheck(spip != nullptr && n > 0);
  transfer_and_wait(__func__, spip, n, nullptr, nullptr);
}

void spiExchange(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  osalDbgCheck(spip != nullptr && n > 0 && txbuf != nullptr && rxbuf != nullptr);
  transfer_and_wait(__func__, spip, n, txbuf, rxbuf);
}

void spiSend(SPIDriver* spip, size_t n, const void* txbuf) {
  osalDbgCheck(spip != nullptr && n > 0 && txbuf != nullptr);
  transfer_and_wait(__func__, spip, n, txbuf, nullptr);
}

void spiReceive(SPIDriver* spip, size_t n, void* rxbuf) {
  osalDbgCheck(spip != nullptr && n > 0 && rxbuf != nullptr);
  transfer_and_wait(__func__, spip, n, nullptr, rxbuf);
}

// Busy-waits for one frame without sleeping or changing the state, so end_cb is not called.
uint16_t spiPolledExchange(SPIDriver* spip, uint16_t frame) {
  osalDbgCheck(spip != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  return spi_lld_polled_exchange(spip, frame);
}

void spiAcquireBus(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  chMtxLock(&spip->mutex);
}

void spiReleaseBus(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  chMtxUnlock(&spip->mutex);
}
