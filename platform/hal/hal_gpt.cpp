/*
 * Checks arguments and moves each interval timer between stopped, ready, continuous and one-shot,
 * leaving the registers to the gpt_lld functions. A timer needs gptStart before it can run, and
 * must be back in GPT_READY before it is reconfigured or stopped. Period ends come back from the
 * interrupt through gpt_isr_invoke.
 */
#include "hal_gpt.h"

#include "hal_gpt_lld.h"

void gptInit(void) { gpt_lld_init(); }

void gptObjectInit(GPTDriver* gptp) {
  gptp->state = GPT_STOP;
  gptp->config = nullptr;
}

void gptStart(GPTDriver* gptp, const GPTConfig* config) {
  chDbgCheck(gptp != nullptr && config != nullptr && gptp->tim != nullptr);
  chSysLock();
  chDbgAssert(gptp->state == GPT_STOP || gptp->state == GPT_READY, "invalid state");
  // The prescaler divides the timer clock exactly, or the driver refuses.
  const uint32_t f = config->frequency;
  // With an 84 MHz clock, f = 1 MHz gives psc 83, and 84 times 1 MHz is the clock again. f = 9 MHz
  // gives 9 times 9 = 81 MHz and is refused. An f above the clock wraps psc + 1 to 0, which is
  // refused too.
  const uint32_t psc = f != 0 ? gptp->clock / f - 1U : 0;
  chDbgAssert(f != 0 && (psc + 1U) * f == gptp->clock && psc <= 0xFFFFU, "invalid frequency");
  gptp->config = config;
  gpt_lld_start(gptp);
  // Set after gpt_lld_start, which enables clock and vector when it still sees GPT_STOP.
  gptp->state = GPT_READY;
  chSysUnlock();
}

void gptStop(GPTDriver* gptp) {
  chDbgCheck(gptp != nullptr);
  chSysLock();
  chDbgAssert(gptp->state == GPT_STOP || gptp->state == GPT_READY, "invalid state");
  if (gptp->state == GPT_READY) gpt_lld_stop(gptp);
  gptp->state = GPT_STOP;
  chSysUnlock();
}

void gptStartContinuousI(GPTDriver* gptp, gptcnt_t interval) {
  chDbgCheckClassI();
  // Compared as interval - 1 because cnt_max + 1 would wrap to 0 on a 32-bit timer. A 16-bit timer
  // accepts 1 to 65536.
  chDbgCheck(gptp != nullptr && interval >= 1 && interval - 1U <= gptp->cnt_max);
  chDbgAssert(gptp->state == GPT_READY, "invalid state");
  gptp->state = GPT_CONTINUOUS;
  gpt_lld_start_timer(gptp, interval);
}

void gptStartContinuous(GPTDriver* gptp, gptcnt_t interval) {
  chSysLock();
  gptStartContinuousI(gptp, interval);
  chSysUnlock();
}

void gptChangeIntervalI(GPTDriver* gptp, gptcnt_t interval) {
  chDbgCheckClassI();
  chDbgCheck(gptp != nullptr && interval >= 1 && interval - 1U <= gptp->cnt_max);
  chDbgAssert(gptp->state == GPT_CONTINUOUS, "invalid state");
  // Acts on the period under way: the auto-reload value is not preloaded and the counter is not
  // reset.
  gpt_lld_change_interval(gptp, interval);
}

void gptChangeInterval(GPTDriver* gptp, gptcnt_t interval) {
  chSysLock();
  gptChangeIntervalI(gptp, interval);
  chSysUnlock();
}

void gptStartOneShotI(GPTDriver* gptp, gptcnt_t interval) {
  chDbgCheckClassI();
  chDbgCheck(gptp != nullptr && interval >= 1 && interval - 1U <= gptp->cnt_max);
  // A callback is required: without one the update interrupt stays off, and nothing would bring
  // the driver back to GPT_READY.
  chDbgAssert(gptp->state == GPT_READY && gptp->config->callback != nullptr, "invalid state");
  // Set before the counter starts, because gpt_isr_invoke decides by it whether to stop the timer.
  gptp->state = GPT_ONESHOT;
  gpt_lld_start_timer(gptp, interval);
}

void gptStartOneShot(GPTDriver* gptp, gptcnt_t interval) {
  chSysLock();
  gptStartOneShotI(gptp, interval);
  chSysUnlock();
}

void gptStopTimerI(GPTDriver* gptp) {
  chDbgCheckClassI();
  chDbgCheck(gptp != nullptr);
  chDbgAssert(gptp->state == GPT_READY || gptp->state == GPT_CONTINUOUS || gptp->state == GPT_ONESHOT,
              "invalid state");
  gptp->state = GPT_READY;
  gpt_lld_stop_timer(gptp);
}

void gptStopTimer(GPTDriver* gptp) {
  chSysLock();
  gptStopTimerI(gptp);
  chSysUnlock();
}

void gptPolledDelay(GPTDriver* gptp, gptcnt_t interval) {
  chDbgCheck(gptp != nullptr && interval >= 1 && interval - 1U <= gptp->cnt_max);
  chDbgAssert(gptp->state == GPT_READY, "invalid state");
  // Runs outside the system lock and keeps the calling thread busy for the whole interval.
  gpt_lld_polled_delay(gptp, interval);
}

gptcnt_t gptGetIntervalX(GPTDriver* gptp) { return gpt_lld_get_interval(gptp); }

gptcnt_t gptGetCounterX(GPTDriver* gptp) { return gpt_lld_get_counter(gptp); }

void gpt_isr_invoke(GPTDriver* gptp) {
  // One shot: stopped and ready before the callback runs.
  if (gptp->state == GPT_ONESHOT) {
    // Being ready again lets the callback start the next interval itself.
    gptp->state = GPT_READY;
    gpt_lld_stop_timer(gptp);
  }
  if (gptp->config->callback != nullptr) gptp->config->callback(gptp);
}
