#include "hal_spi.h"

#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "board_tarlo2.h"
#include "stm32_clock_tree.h"
#include "cpu.h"
#include "osal.h"
#include "trace.h"

SPIDriver SPID1;

namespace {


bool wide_frames(const SPIDriver* spip) { return (spip->config->cr1 & SPI_CR1_DFF) != 0; }

std::string hex_list(const std::vector<uint8_t>& bytes) {
  std::string s = "[";
  const size_t shown = bytes.size() < SPI_TRACE_MAX_BYTES ? bytes.size() : SPI_TRACE_MAX_BYTES;
  char b[4];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", bytes[i]);
    s += b;
  }
  s += "]";
  if (bytes.size() > shown) s += "+" + std::to_string(bytes.size() - shown);
  return s;
}

// The wire: frames go out most significant byte first.
std::vector<uint8_t> tx_bytes(const SPIDriver* spip) {
  std::vector<uint8_t> out(spip->bytes, 0xFF);
  if (spip->txbuf == nullptr) return out;
  if (wide_frames(spip)) {
    const auto* f = static_cast<const uint16_t*>(spip->txbuf);
    for (size_t i = 0; i < spip->bytes / 2; ++i) {
      out[2 * i] = static_cast<uint8_t>(f[i] >> 8);
      out[2 * i + 1] = static_cast<uint8_t>(f[i]);
    }
  } else {
    const auto* b = static_cast<const uint8_t*>(spip->txbuf);
    out.assign(b, b + spip->bytes);
  }
  return out;
}

void store_rx(SPIDriver* spip, const std::vector<uint8_t>& in) {
  if (spip->rxbuf == nullptr) return;
  if (wide_frames(spip)) {
    auto* f = static_cast<uint16_t*>(spip->rxbuf);
    for (size_t i = 0; i < in.size() / 2; ++i) f[i] = static_cast<uint16_t>((in[2 * i] << 8) | in[2 * i + 1]);
  } else {
    auto* b = static_cast<uint8_t*>(spip->rxbuf);
    for (size_t i = 0; i < in.size(); ++i) b[i] = in[i];
  }
}

// What the bus carries: the device behind the board's SPI1 answers while
// its chip select is low; a line nobody drives reads as zeros.
std::vector<uint8_t> run_on_bus(const std::vector<uint8_t>& tx) {
  std::vector<uint8_t> rx(tx.size(), 0x00);
  if (vm::SpiPort* port = vm::board().spi1) port->exchange(tx, rx);
  return rx;
}

// DMA completion of a transfer (interrupt context).
void transfer_isr(SPIDriver* spip);

void transfer_done(void* p) {
  vm::cpu().exception([p] { transfer_isr(static_cast<SPIDriver*>(p)); });
}

void transfer_isr(SPIDriver* spip) {
  // The DMA streams moved the frames: the hardware's work, not the core's.
  vm::cpu().as_model([spip] {
    const std::vector<uint8_t> tx = tx_bytes(spip);
    const std::vector<uint8_t> rx = run_on_bus(tx);
    store_rx(spip, rx);
    vm::trace().line("spi", "%s n=%zu tx=%s rx=%s", spip->name, spip->bytes, hex_list(tx).c_str(),
                     hex_list(rx).c_str());
  });
  if (spip->config->end_cb != nullptr) {
    spip->state = SPI_COMPLETE;
    spip->config->end_cb(spip);
    if (spip->state == SPI_COMPLETE) spip->state = SPI_READY;
  } else {
    spip->state = SPI_READY;
  }
  chSysLockFromISR();
  chThdResumeI(&spip->thread, MSG_OK);
  chSysUnlockFromISR();
}

void start_transfer_i(SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  chDbgCheckClassI();
  spip->state = SPI_ACTIVE;
  spip->bytes = wide_frames(spip) ? 2 * n : n;
  spip->txbuf = txbuf;
  spip->rxbuf = rxbuf;
  vm::cpu().schedule_in(spip->done, spi_lld_transfer_time(spip, n));
}

// The synchronous calls: start, then sleep until the completion wakes us.
// A failed check halts with the name of the API function, as the kernel's
// checks do.
void transfer_and_wait(const char* fn, SPIDriver* spip, size_t n, const void* txbuf, void* rxbuf) {
  chSysLock();
  if (spip->state != SPI_READY || spip->config->end_cb != nullptr) chSysHalt(fn);
  start_transfer_i(spip, n, txbuf, rxbuf);
  chThdSuspendS(&spip->thread);
  chSysUnlock();
}

}  // namespace

vm::Time spi_lld_transfer_time(const SPIDriver* spip, size_t frames) {
  const uint64_t divider = 2ULL << ((spip->config->cr1 & SPI_CR1_BR) >> 3);
  const uint64_t bits = static_cast<uint64_t>(frames) * (wide_frames(spip) ? 16 : 8);
  // Rounded up: the last bit needs its whole clock period.
  return (bits * divider * vm::kSecond + spip->pclk - 1) / spip->pclk;
}

void spiInit(void) {
  spiObjectInit(&SPID1);
  SPID1.name = "SPID1";
  SPID1.pclk = STM32_PCLK2;
}

void spiObjectInit(SPIDriver* spip) {
  spip->state = SPI_STOP;
  spip->config = nullptr;
  spip->thread = nullptr;
  chMtxObjectInit(&spip->mutex);
  spip->done.bind(&transfer_done, spip, vm::event_priority::kDevice);
  spip->bytes = 0;
  spip->txbuf = nullptr;
  spip->rxbuf = nullptr;
}

void spiStart(SPIDriver* spip, const SPIConfig* config) {
  osalDbgCheck(spip != nullptr && config != nullptr);
  chSysLock();
  osalDbgAssert(spip->state == SPI_STOP || spip->state == SPI_READY, "invalid state");
  spip->config = config;
  spip->state = SPI_READY;
  chSysUnlock();
  vm::trace().line("spi", "%s start cr1=%04x", spip->name, config->cr1);
}

void spiStop(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  chSysLock();
  osalDbgAssert(spip->state == SPI_STOP || spip->state == SPI_READY, "invalid state");
  spip->state = SPI_STOP;
  chSysUnlock();
  vm::trace().line("spi", "%s stop", spip->name);
}

void spiSelect(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  palClearPad(spip->config->ssport, spip->config->sspad);
}

void spiUnselect(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  palSetPad(spip->config->ssport, spip->config->sspad);
}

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

uint16_t spiPolledExchange(SPIDriver* spip, uint16_t frame) {
  osalDbgCheck(spip != nullptr);
  osalDbgAssert(spip->state == SPI_READY, "not ready");
  const bool wide = wide_frames(spip);
  std::vector<uint8_t> tx;
  if (wide) tx = {static_cast<uint8_t>(frame >> 8), static_cast<uint8_t>(frame)};
  else tx = {static_cast<uint8_t>(frame)};
  vm::cpu().busy_wait(spi_lld_transfer_time(spip, 1));
  const std::vector<uint8_t> rx = run_on_bus(tx);
  return wide ? static_cast<uint16_t>((rx[0] << 8) | rx[1]) : rx[0];
}

void spiAcquireBus(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  chMtxLock(&spip->mutex);
}

void spiReleaseBus(SPIDriver* spip) {
  osalDbgCheck(spip != nullptr);
  chMtxUnlock(&spip->mutex);
}
