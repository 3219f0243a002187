/*
 * Guards a continuous exchange with a state machine and leaves the hardware to the i2s_lld calls.
 * i2sStart stores the config and moves STOP to READY, an exchange runs in ACTIVE, and stopping it
 * returns to READY. Meanwhile the low-level interrupts enter i2s_isr_half and i2s_isr_full, which
 * hand the configured callback one half of the buffers at a time.
 */
#include "hal_i2s.h"

#include "debug_trace.h"
#include "hal_i2s_lld.h"
#include "osal.h"

void i2sInit(void) { i2s_lld_init(); }

void i2sObjectInit(I2SDriver* i2sp) {
  i2sp->state = I2S_STOP;
  i2sp->config = nullptr;
}

void i2sStart(I2SDriver* i2sp, const I2SConfig* config) {
  osalDbgCheck(i2sp != nullptr && config != nullptr);
  chSysLock();
  osalDbgAssert(i2sp->state == I2S_STOP || i2sp->state == I2S_READY, "invalid state");
  i2sp->config = config;
  // The low-level start reads config and tests the old state, so config is set before this call
  // and READY after it.
  i2s_lld_start(i2sp);
  i2sp->state = I2S_READY;
  chSysUnlock();
  debug_trace("i2s", "%s start cfgr=%04x pr=%04x", i2sp->name, static_cast<uint16_t>(config->i2scfgr),
              static_cast<uint16_t>(config->i2spr));
}

void i2sStop(I2SDriver* i2sp) {
  osalDbgCheck(i2sp != nullptr);
  chSysLock();
  osalDbgAssert(i2sp->state == I2S_STOP || i2sp->state == I2S_READY, "invalid state");
  i2s_lld_stop(i2sp);
  i2sp->state = I2S_STOP;
  chSysUnlock();
}

void i2sStartExchangeI(I2SDriver* i2sp) {
  chDbgCheckClassI();
  osalDbgAssert(i2sp->state == I2S_READY, "not ready");
  i2sp->state = I2S_ACTIVE;
  i2s_lld_start_exchange(i2sp);
}

void i2sStopExchangeI(I2SDriver* i2sp) {
  chDbgCheckClassI();
  osalDbgAssert(i2sp->state == I2S_READY || i2sp->state == I2S_ACTIVE || i2sp->state == I2S_COMPLETE,
                "invalid state");
  i2s_lld_stop_exchange(i2sp);
  i2sp->state = I2S_READY;
}

void i2sStartExchange(I2SDriver* i2sp) {
  osalDbgCheck(i2sp != nullptr);
  chSysLock();
  i2sStartExchangeI(i2sp);
  chSysUnlock();
}

void i2sStopExchange(I2SDriver* i2sp) {
  osalDbgCheck(i2sp != nullptr);
  chSysLock();
  i2sStopExchangeI(i2sp);
  chSysUnlock();
}

void i2s_isr_half(I2SDriver* i2sp) {
  const I2SConfig* c = i2sp->config;
  if (c->end_cb != nullptr) c->end_cb(i2sp, 0, c->size / 2);
}

void i2s_isr_full(I2SDriver* i2sp) {
  const I2SConfig* c = i2sp->config;
  if (c->end_cb != nullptr) {
    i2sp->state = I2S_COMPLETE;
    c->end_cb(i2sp, c->size / 2, c->size / 2);
    // COMPLETE lasts only while the callback runs. A callback that calls i2sStopExchangeI leaves
    // READY here, which must not be turned back into ACTIVE.
    if (i2sp->state == I2S_COMPLETE) i2sp->state = I2S_ACTIVE;
  }
}
