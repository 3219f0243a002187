// PWM: the general-purpose timers TIM2, TIM3 and TIM4 (APB1, 84 MHz timer
// clock) as PWM drivers PWMD2, PWMD3 and PWMD4. The counter counts 0 ..
// period-1 at the configured frequency; a channel of width w is active
// while the counter is below w. Width and period changes are preloaded:
// they take effect at the next period start. Callbacks run in interrupt
// context: the periodic one at each counter reload (the start of a period),
// a channel's at its compare match (the end of its active phase). In one
// interrupt the channel callbacks run first, in channel order, then the
// periodic one.
#pragma once

#include <cstdint>

#include "ch.h"
#include "stm32_clock_tree.h"
#include "stm32_tim.h"

#define PWM_CHANNELS 4U

#define PWM_OUTPUT_MASK 0x0FU
#define PWM_OUTPUT_DISABLED 0x00U
#define PWM_OUTPUT_ACTIVE_HIGH 0x01U
#define PWM_OUTPUT_ACTIVE_LOW 0x02U
#define PWM_COMPLEMENTARY_OUTPUT_MASK 0xF0U
#define PWM_COMPLEMENTARY_OUTPUT_DISABLED 0x00U
#define PWM_COMPLEMENTARY_OUTPUT_ACTIVE_HIGH 0x10U
#define PWM_COMPLEMENTARY_OUTPUT_ACTIVE_LOW 0x20U

typedef enum { PWM_UNINIT = 0, PWM_STOP = 1, PWM_READY = 2 } pwmstate_t;

typedef struct PWMDriver PWMDriver;
typedef void (*pwmcallback_t)(PWMDriver* pwmp);
typedef uint32_t pwmmode_t;
typedef uint8_t pwmchannel_t;
typedef uint32_t pwmchnmsk_t;
typedef uint32_t pwmcnt_t;

typedef struct {
  pwmmode_t mode;
  pwmcallback_t callback;  // at the channel's compare match, or NULL
} PWMChannelConfig;

typedef struct {
  uint32_t frequency;      // counter ticks per second; must divide the timer clock
  pwmcnt_t period;         // ticks
  pwmcallback_t callback;  // at each period start, or NULL
  PWMChannelConfig channels[PWM_CHANNELS];
  uint32_t cr2;   // TIMx_CR2 (trigger output selection)
  uint32_t dier;  // TIMx_DIER DMA request bits; interrupt bits are the driver's
} PWMConfig;

struct PWMDriver {
  pwmstate_t state;
  const PWMConfig* config;  // kept, not copied: it must outlive the driver's use
  pwmcnt_t period;          // the period last programmed
  pwmchnmsk_t enabled;      // bit n: channel n enabled
  pwmchannel_t channels;
  // Low-level part.
  uint32_t clock;    // the timer's input clock
  uint32_t arr_max;  // the largest value its counter reaches
  TIM_TypeDef* tim;
  const char* name;
};

extern PWMDriver PWMD2;
extern PWMDriver PWMD3;
extern PWMDriver PWMD4;
// TIM5 (32 bits), without callbacks: its vector serves GPTD5.
extern PWMDriver PWMD5;

// Widths from the current period, rounded down.
#define PWM_FRACTION_TO_WIDTH(pwmp, denominator, numerator) \
  ((pwmcnt_t)((((pwmcnt_t)(pwmp)->period) * (pwmcnt_t)(numerator)) / (pwmcnt_t)(denominator)))
#define PWM_DEGREES_TO_WIDTH(pwmp, degrees) PWM_FRACTION_TO_WIDTH(pwmp, 36000U, degrees)
#define PWM_PERCENTAGE_TO_WIDTH(pwmp, percentage) PWM_FRACTION_TO_WIDTH(pwmp, 10000U, percentage)

void pwmInit(void);
void pwmObjectInit(PWMDriver* pwmp);
void pwmStart(PWMDriver* pwmp, const PWMConfig* config);
void pwmStop(PWMDriver* pwmp);

void pwmChangePeriod(PWMDriver* pwmp, pwmcnt_t period);
void pwmEnableChannel(PWMDriver* pwmp, pwmchannel_t channel, pwmcnt_t width);
void pwmDisableChannel(PWMDriver* pwmp, pwmchannel_t channel);
void pwmEnablePeriodicNotification(PWMDriver* pwmp);
void pwmDisablePeriodicNotification(PWMDriver* pwmp);
void pwmEnableChannelNotification(PWMDriver* pwmp, pwmchannel_t channel);
void pwmDisableChannelNotification(PWMDriver* pwmp, pwmchannel_t channel);

// Interrupt or locked context.
void pwmChangePeriodI(PWMDriver* pwmp, pwmcnt_t period);
void pwmEnableChannelI(PWMDriver* pwmp, pwmchannel_t channel, pwmcnt_t width);
void pwmDisableChannelI(PWMDriver* pwmp, pwmchannel_t channel);
bool pwmIsChannelEnabledI(PWMDriver* pwmp, pwmchannel_t channel);
void pwmEnablePeriodicNotificationI(PWMDriver* pwmp);
void pwmDisablePeriodicNotificationI(PWMDriver* pwmp);
void pwmEnableChannelNotificationI(PWMDriver* pwmp, pwmchannel_t channel);
void pwmDisableChannelNotificationI(PWMDriver* pwmp, pwmchannel_t channel);
