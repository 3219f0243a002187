#include "hal_dac.h"

#include "debug_trace.h"
#include "hal_dac_lld.h"

namespace {

bool can_stop(const DACDriver* dacp) {
  return dacp->state == DAC_READY || dacp->state == DAC_ACTIVE || dacp->state == DAC_COMPLETE;
}

void stop_conversion_i(DACDriver* dacp) {
  if (dacp->state == DAC_READY) return;
  dac_lld_stop_conversion(dacp);
  dacp->grpp = nullptr;
  dacp->state = DAC_READY;
}

}  // namespace

void dac_isr_half(DACDriver* dacp) {
  const DACConversionGroup* g = dacp->grpp;
  if (g != nullptr && dacp->depth > 1 && g->end_cb != nullptr) g->end_cb(dacp, dacp->samples, dacp->depth / 2U);
}

void dac_isr_full(DACDriver* dacp) {
  const DACConversionGroup* g = dacp->grpp;
  if (g == nullptr || g->end_cb == nullptr) return;
  if (dacp->depth > 1) {
    const size_t half = dacp->depth / 2U;
    g->end_cb(dacp, dacp->samples + half * g->num_channels, half);
  } else {
    g->end_cb(dacp, dacp->samples, 1);
  }
}

void dac_isr_error(DACDriver* dacp, dacerror_t err) {
  const DACConversionGroup* g = dacp->grpp;
  dac_lld_stop_conversion(dacp);
  dacp->state = DAC_ERROR;
  debug_trace("dac", "%s error %d", dacp->name, static_cast<int>(err));
  if (g != nullptr && g->error_cb != nullptr) g->error_cb(dacp, err);
  if (dacp->state == DAC_ERROR) {
    dacp->state = DAC_READY;
    dacp->grpp = nullptr;
  }
}

void dacInit(void) { dac_lld_init(); }

void dacObjectInit(DACDriver* dacp) {
  dacp->state = DAC_STOP;
  dacp->config = nullptr;
  dacp->grpp = nullptr;
  dacp->samples = nullptr;
  dacp->depth = 0;
  chMtxObjectInit(&dacp->mutex);
}

void dacStart(DACDriver* dacp, const DACConfig* config) {
  chDbgCheck(dacp != nullptr && config != nullptr && dacp->dac != nullptr);
  chSysLock();
  chDbgAssert(dacp->state == DAC_STOP || dacp->state == DAC_READY, "invalid state");
  dacp->config = config;
  dac_lld_start(dacp);
  if (dacp->state == DAC_STOP) debug_trace("dac", "%s start", dacp->name);
  dacp->state = DAC_READY;
  chSysUnlock();
}

void dacStop(DACDriver* dacp) {
  chDbgCheck(dacp != nullptr);
  chSysLock();
  chDbgAssert(dacp->state == DAC_STOP || dacp->state == DAC_READY, "invalid state");
  if (dacp->state == DAC_READY) {
    dac_lld_stop(dacp);
    debug_trace("dac", "%s stop", dacp->name);
  }
  dacp->config = nullptr;
  dacp->state = DAC_STOP;
  chSysUnlock();
}

void dacPutChannelX(DACDriver* dacp, dacchannel_t channel, dacsample_t sample) {
  chDbgCheck(dacp != nullptr && channel < 2U);
  chDbgAssert(dacp->state == DAC_READY, "invalid state");
  dac_lld_put_channel(dacp, channel, sample);
}

void dacStartConversionI(DACDriver* dacp, const DACConversionGroup* grpp, dacsample_t* samples, size_t depth) {
  chDbgCheckClassI();
  chDbgCheck(dacp != nullptr && grpp != nullptr && samples != nullptr && grpp->num_channels >= 1U &&
             grpp->num_channels <= 2U && depth > 0 && depth <= 0xFFFFU && (depth == 1 || (depth & 1U) == 0));
  chDbgAssert(dacp->state == DAC_READY || dacp->state == DAC_COMPLETE || dacp->state == DAC_ERROR,
              "not ready");
  dacp->samples = samples;
  dacp->depth = static_cast<uint16_t>(depth);
  dacp->grpp = grpp;
  dacp->state = DAC_ACTIVE;
  dac_lld_start_conversion(dacp);
}

void dacStartConversion(DACDriver* dacp, const DACConversionGroup* grpp, dacsample_t* samples, size_t depth) {
  chSysLock();
  dacStartConversionI(dacp, grpp, samples, depth);
  chSysUnlock();
}

void dacStopConversionI(DACDriver* dacp) {
  chDbgCheckClassI();
  chDbgCheck(dacp != nullptr);
  chDbgAssert(can_stop(dacp), "invalid state");
  stop_conversion_i(dacp);
}

void dacStopConversion(DACDriver* dacp) {
  chDbgCheck(dacp != nullptr);
  chSysLock();
  chDbgAssert(can_stop(dacp), "invalid state");
  stop_conversion_i(dacp);
  chSysUnlock();
}

void dacAcquireBus(DACDriver* dacp) {
  chDbgCheck(dacp != nullptr);
  chMtxLock(&dacp->mutex);
}

void dacReleaseBus(DACDriver* dacp) {
  chDbgCheck(dacp != nullptr);
  chMtxUnlock(&dacp->mutex);
}
