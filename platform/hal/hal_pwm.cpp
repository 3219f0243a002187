#include "hal_pwm.h"

#include "debug_trace.h"
#include "hal_pwm_lld.h"

void pwmInit(void) { pwm_lld_init(); }

// tim, clock and arr_max are left alone here; they must be filled in before pwmStart, which checks
// against them.
void pwmObjectInit(PWMDriver* pwmp) {
  pwmp->state = PWM_STOP;
  pwmp->config = nullptr;
  pwmp->period = 0;
  pwmp->enabled = 0;
  pwmp->channels = PWM_CHANNELS;
}

void pwmStart(PWMDriver* pwmp, const PWMConfig* config) {
  chDbgCheck(pwmp != nullptr && config != nullptr && pwmp->tim != nullptr);
  chSysLock();
  chDbgAssert(pwmp->state == PWM_STOP || pwmp->state == PWM_READY, "invalid state");
  // The prescaler divides the timer clock exactly, or the driver refuses.
  const uint32_t f = config->frequency;
  // A clock of 84000000 and f of 1000000 give psc 83, and 84 * 1000000 matches the clock. With f
  // of 5000000 the quotient is 16, and 16 * 5000000 falls short, so it is refused. An f above the
  // clock wraps psc to 0xFFFFFFFF; psc + 1 is then 0 and the product fails too.
  const uint32_t psc = f != 0 ? pwmp->clock / f - 1U : 0;
  chDbgAssert(f != 0 && (psc + 1U) * f == pwmp->clock && psc <= 0xFFFFU, "invalid frequency");
  // The limit applies to period - 1, so an arr_max of 0xFFFF allows a period of 65536. Zero is
  // excluded first because period - 1 would wrap.
  chDbgAssert(config->period >= 1 && config->period - 1U <= pwmp->arr_max, "invalid period");
  pwmp->config = config;
  pwmp->period = config->period;
  pwmp->enabled = 0;
  pwm_lld_start(pwmp);
  pwmp->state = PWM_READY;
  debug_trace("pwm", "%s start %u Hz period %u", pwmp->name, f, config->period);
  chSysUnlock();
}

void pwmStop(PWMDriver* pwmp) {
  chDbgCheck(pwmp != nullptr);
  chSysLock();
  chDbgAssert(pwmp->state == PWM_STOP || pwmp->state == PWM_READY, "invalid state");
  // Stopping a driver that is already stopped touches no hardware.
  if (pwmp->state == PWM_READY) {
    pwm_lld_stop(pwmp);
    debug_trace("pwm", "%s stop", pwmp->name);
  }
  pwmp->enabled = 0;
  pwmp->state = PWM_STOP;
  chSysUnlock();
}

void pwmChangePeriodI(PWMDriver* pwmp, pwmcnt_t period) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  chDbgCheck(period >= 1 && period - 1U <= pwmp->arr_max);
  pwmp->period = period;
  pwm_lld_change_period(pwmp, period);
}

void pwmEnableChannelI(PWMDriver* pwmp, pwmchannel_t channel, pwmcnt_t width) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr && channel < pwmp->channels);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  pwmp->enabled |= 1U << channel;
  pwm_lld_enable_channel(pwmp, channel, width);
}

void pwmDisableChannelI(PWMDriver* pwmp, pwmchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr && channel < pwmp->channels);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  pwmp->enabled &= ~(1U << channel);
  pwm_lld_disable_channel(pwmp, channel);
}

bool pwmIsChannelEnabledI(PWMDriver* pwmp, pwmchannel_t channel) {
  chDbgCheck(pwmp != nullptr && channel < pwmp->channels);
  return (pwmp->enabled & (1U << channel)) != 0;
}

void pwmEnablePeriodicNotificationI(PWMDriver* pwmp) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  chDbgAssert(pwmp->config->callback != nullptr, "undefined periodic callback");
  pwm_lld_enable_periodic_notification(pwmp);
}

void pwmDisablePeriodicNotificationI(PWMDriver* pwmp) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  pwm_lld_disable_periodic_notification(pwmp);
}

void pwmEnableChannelNotificationI(PWMDriver* pwmp, pwmchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr && channel < pwmp->channels);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  // pwmEnableChannelI must have set this channel's bit first; pwmDisableChannelI, pwmStart and
  // pwmStop clear it again.
  chDbgAssert((pwmp->enabled & (1U << channel)) != 0, "channel not enabled");
  chDbgAssert(pwmp->config->channels[channel].callback != nullptr, "undefined channel callback");
  pwm_lld_enable_channel_notification(pwmp, channel);
}

void pwmDisableChannelNotificationI(PWMDriver* pwmp, pwmchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(pwmp != nullptr && channel < pwmp->channels);
  chDbgAssert(pwmp->state == PWM_READY, "not ready");
  pwm_lld_disable_channel_notification(pwmp, channel);
}

// Thread-side entry points: the same under the kernel lock.
void pwmChangePeriod(PWMDriver* pwmp, pwmcnt_t period) {
  // The checks run inside the locked call, so the state cannot change between the check and the
  // register write.
  chSysLock();
  pwmChangePeriodI(pwmp, period);
  chSysUnlock();
}

void pwmEnableChannel(PWMDriver* pwmp, pwmchannel_t channel, pwmcnt_t width) {
  chSysLock();
  pwmEnableChannelI(pwmp, channel, width);
  chSysUnlock();
}

void pwmDisableChannel(PWMDriver* pwmp, pwmchannel_t channel) {
  chSysLock();
  pwmDisableChannelI(pwmp, channel);
  chSysUnlock();
}

void pwmEnablePeriodicNotification(PWMDriver* pwmp) {
  chSysLock();
  pwmEnablePeriodicNotificationI(pwmp);
  chSysUnlock();
}

void pwmDisablePeriodicNotification(PWMDriver* pwmp) {
  chSysLock();
  pwmDisablePeriodicNotificationI(pwmp);
  chSysUnlock();
}

void pwmEnableChannelNotification(PWMDriver* pwmp, pwmchannel_t channel) {
  chSysLock();
  pwmEnableChannelNotificationI(pwmp, channel);
  chSysUnlock();
}

void pwmDisableChannelNotification(PWMDriver* pwmp, pwmchannel_t channel) {
  chSysLock();
  pwmDisableChannelNotificationI(pwmp, channel);
  chSysUnlock();
}
