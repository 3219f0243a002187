// DAC on the STM32F4's DACv1: the channel's holding register in the
// configured data mode is the DMA stream's target, the trigger enabled
// with DMA and the underrun interrupt, which shares TIM6's vector.
#pragma once

#include "hal_dac.h"

void dac_lld_init(void);
void dac_lld_start(DACDriver* dacp);
void dac_lld_stop(DACDriver* dacp);
void dac_lld_put_channel(DACDriver* dacp, dacchannel_t channel, dacsample_t sample);
void dac_lld_start_conversion(DACDriver* dacp);
void dac_lld_stop_conversion(DACDriver* dacp);
// The underrun part of the TIM6_DAC vector, which the GPT driver's TIM6
// handler also serves.
void dac_lld_serve_interrupt(void);
