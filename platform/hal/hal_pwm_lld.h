// PWM on the STM32's general-purpose timers TIM2, TIM3 and TIM4: every
// channel in PWM mode 1 with its compare value preloaded, the period
// preloaded, the outputs enabled as the channel modes say.
#pragma once

#include "hal_pwm.h"

void pwm_lld_init(void);
void pwm_lld_start(PWMDriver* pwmp);
void pwm_lld_stop(PWMDriver* pwmp);
void pwm_lld_enable_channel(PWMDriver* pwmp, pwmchannel_t channel, pwmcnt_t width);
void pwm_lld_disable_channel(PWMDriver* pwmp, pwmchannel_t channel);
void pwm_lld_enable_periodic_notification(PWMDriver* pwmp);
void pwm_lld_disable_periodic_notification(PWMDriver* pwmp);
void pwm_lld_enable_channel_notification(PWMDriver* pwmp, pwmchannel_t channel);
void pwm_lld_disable_channel_notification(PWMDriver* pwmp, pwmchannel_t channel);
#define pwm_lld_change_period(pwmp, period) ((pwmp)->tim->ARR = (uint32_t)((period) - 1U))
