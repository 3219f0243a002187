#include "hal_adc.h"

#include "debug_trace.h"
#include "hal_adc_lld.h"

namespace {

// With the kernel locked: a thread waiting in adcConvert gets `msg`.
void wakeup_i(ADCDriver* adcp, msg_t msg) { chThdResumeI(&adcp->thread, msg); }

bool can_stop(const ADCDriver* adcp) {
  return adcp->state == ADC_READY || adcp->state == ADC_ACTIVE || adcp->state == ADC_COMPLETE;
}

// Stops a running conversion; with the kernel locked.
void stop_conversion_i(ADCDriver* adcp) {
  if (adcp->state == ADC_READY) return;
  adc_lld_stop_conversion(adcp);
  adcp->grpp = nullptr;
  adcp->state = ADC_READY;
  wakeup_i(adcp, MSG_RESET);
}

}  // namespace

void adc_isr_half(ADCDriver* adcp) {
  const ADCConversionGroup* g = adcp->grpp;
  if (g != nullptr && g->circular && adcp->depth > 1 && g->end_cb != nullptr)
    g->end_cb(adcp, adcp->samples, adcp->depth / 2);
}

void adc_isr_full(ADCDriver* adcp) {
  const ADCConversionGroup* g = adcp->grpp;
  if (g == nullptr) return;
  if (g->circular) {
    if (g->end_cb == nullptr) return;
    if (adcp->depth > 1) {
      const size_t half = adcp->depth / 2;
      g->end_cb(adcp, adcp->samples + half * g->num_channels, half);
    } else {
      g->end_cb(adcp, adcp->samples, adcp->depth);
    }
    return;
  }
  adc_lld_stop_conversion(adcp);
  if (g->end_cb != nullptr) {
    adcp->state = ADC_COMPLETE;
    g->end_cb(adcp, adcp->samples, adcp->depth);
    // The callback may have started the next conversion.
    if (adcp->state == ADC_COMPLETE) {
      adcp->state = ADC_READY;
      adcp->grpp = nullptr;
    }
  } else {
    adcp->state = ADC_READY;
    adcp->grpp = nullptr;
  }
  chSysLockFromISR();
  wakeup_i(adcp, MSG_OK);
  chSysUnlockFromISR();
}

void adc_isr_error(ADCDriver* adcp, adcerror_t err) {
  const ADCConversionGroup* g = adcp->grpp;
  adc_lld_stop_conversion(adcp);
  adcp->state = ADC_ERROR;
  if (g != nullptr && g->error_cb != nullptr) g->error_cb(adcp, err);
  if (adcp->state == ADC_ERROR) {
    adcp->state = ADC_READY;
    adcp->grpp = nullptr;
  }
  chSysLockFromISR();
  wakeup_i(adcp, MSG_TIMEOUT);
  chSysUnlockFromISR();
}

void adcInit(void) { adc_lld_init(); }

void adcObjectInit(ADCDriver* adcp) {
  adcp->state = ADC_STOP;
  adcp->config = nullptr;
  adcp->samples = nullptr;
  adcp->depth = 0;
  adcp->grpp = nullptr;
  adcp->thread = nullptr;
  chMtxObjectInit(&adcp->mutex);
}

void adcStart(ADCDriver* adcp, const ADCConfig* config) {
  chDbgCheck(adcp != nullptr && adcp->adc != nullptr);
  chSysLock();
  chDbgAssert(adcp->state == ADC_STOP || adcp->state == ADC_READY, "invalid state");
  adcp->config = config;
  if (adcp->state == ADC_STOP) {
    adc_lld_start(adcp);
    debug_trace("adc", "%s start", adcp->name);
  }
  adcp->state = ADC_READY;
  chSysUnlock();
}

void adcStop(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chSysLock();
  chDbgAssert(adcp->state == ADC_STOP || adcp->state == ADC_READY, "invalid state");
  if (adcp->state == ADC_READY) {
    adc_lld_stop(adcp);
    debug_trace("adc", "%s stop", adcp->name);
  }
  adcp->state = ADC_STOP;
  chSysUnlock();
}

void adcStartConversionI(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples,
                         size_t depth) {
  chDbgCheckClassI();
  chDbgCheck(adcp != nullptr && grpp != nullptr && samples != nullptr && grpp->num_channels > 0 &&
             depth > 0 && (depth == 1 || (depth & 1U) == 0));
  chDbgAssert(adcp->state == ADC_READY || adcp->state == ADC_COMPLETE || adcp->state == ADC_ERROR,
              "not ready");
  adcp->samples = samples;
  adcp->depth = depth;
  adcp->grpp = grpp;
  adcp->state = ADC_ACTIVE;
  adc_lld_start_conversion(adcp);
}

void adcStartConversion(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth) {
  chSysLock();
  adcStartConversionI(adcp, grpp, samples, depth);
  chSysUnlock();
}

void adcStopConversionI(ADCDriver* adcp) {
  chDbgCheckClassI();
  chDbgCheck(adcp != nullptr);
  chDbgAssert(can_stop(adcp), "invalid state");
  stop_conversion_i(adcp);
}

void adcStopConversion(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chSysLock();
  chDbgAssert(can_stop(adcp), "invalid state");
  stop_conversion_i(adcp);
  chSchRescheduleS();
  chSysUnlock();
}

msg_t adcConvert(ADCDriver* adcp, const ADCConversionGroup* grpp, adcsample_t* samples, size_t depth) {
  chSysLock();
  chDbgAssert(adcp->thread == nullptr, "already waiting");
  adcStartConversionI(adcp, grpp, samples, depth);
  const msg_t msg = chThdSuspendS(&adcp->thread);
  chSysUnlock();
  return msg;
}

void adcAcquireBus(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chMtxLock(&adcp->mutex);
}

void adcReleaseBus(ADCDriver* adcp) {
  chDbgCheck(adcp != nullptr);
  chMtxUnlock(&adcp->mutex);
}
