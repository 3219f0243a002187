// GPT on the STM32's timers: the prescaler from the configured frequency,
// the interval as auto-reload value plus one, the update interrupt.
#pragma once

#include "hal_gpt.h"

void gpt_lld_init(void);
void gpt_lld_start(GPTDriver* gptp);
void gpt_lld_stop(GPTDriver* gptp);
void gpt_lld_start_timer(GPTDriver* gptp, gptcnt_t interval);
void gpt_lld_stop_timer(GPTDriver* gptp);
void gpt_lld_polled_delay(GPTDriver* gptp, gptcnt_t interval);
#define gpt_lld_change_interval(gptp, interval) ((gptp)->tim->ARR = (uint32_t)((interval) - 1U))
#define gpt_lld_get_interval(gptp) ((gptcnt_t)(gptp)->tim->ARR + 1U)
#define gpt_lld_get_counter(gptp) ((gptcnt_t)(gptp)->tim->CNT)
