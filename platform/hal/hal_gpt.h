// GPT: the general-purpose timers as interval timers, GPTD5, GPTD6, GPTD7,
// GPTD9, GPTD11, GPTD12 and GPTD14. The counter counts at the configured
// frequency; an interval of n ticks is a period of n ticks. In continuous
// mode the callback runs at the end of every period, in one-shot mode once,
// after the timer has stopped and the driver is back to GPT_READY. The
// callback runs in interrupt context.
#pragma once

#include <cstdint>

#include "ch.h"
#include "stm32_clock_tree.h"
#include "stm32_tim.h"

typedef enum { GPT_UNINIT = 0, GPT_STOP = 1, GPT_READY = 2, GPT_CONTINUOUS = 3, GPT_ONESHOT = 4 } gptstate_t;

typedef uint32_t gptfreq_t;
typedef uint32_t gptcnt_t;
typedef struct GPTDriver GPTDriver;
typedef void (*gptcallback_t)(GPTDriver* gptp);

typedef struct {
  gptfreq_t frequency;     // counter ticks per second; must divide the timer clock
  gptcallback_t callback;  // at each period end, or NULL
  uint32_t cr2;            // TIMx_CR2 (trigger output selection)
  uint32_t dier;           // TIMx_DIER DMA request bits; interrupt bits are the driver's
} GPTConfig;

struct GPTDriver {
  gptstate_t state;
  const GPTConfig* config;
  // Low-level part.
  uint32_t clock;
  uint32_t cnt_max;
  TIM_TypeDef* tim;
};

extern GPTDriver GPTD5;
extern GPTDriver GPTD6;
extern GPTDriver GPTD7;
extern GPTDriver GPTD9;
extern GPTDriver GPTD11;
extern GPTDriver GPTD12;
extern GPTDriver GPTD14;

void gptInit(void);
void gptObjectInit(GPTDriver* gptp);
void gptStart(GPTDriver* gptp, const GPTConfig* config);
void gptStop(GPTDriver* gptp);
void gptStartContinuous(GPTDriver* gptp, gptcnt_t interval);
void gptStartContinuousI(GPTDriver* gptp, gptcnt_t interval);
void gptChangeInterval(GPTDriver* gptp, gptcnt_t interval);
void gptChangeIntervalI(GPTDriver* gptp, gptcnt_t interval);
void gptStartOneShot(GPTDriver* gptp, gptcnt_t interval);
void gptStartOneShotI(GPTDriver* gptp, gptcnt_t interval);
void gptStopTimer(GPTDriver* gptp);
void gptStopTimerI(GPTDriver* gptp);
// Waits `interval` ticks by polling the timer (GPT_READY, no callback).
void gptPolledDelay(GPTDriver* gptp, gptcnt_t interval);
gptcnt_t gptGetIntervalX(GPTDriver* gptp);
gptcnt_t gptGetCounterX(GPTDriver* gptp);

// For the low-level part's interrupt.
void gpt_isr_invoke(GPTDriver* gptp);
