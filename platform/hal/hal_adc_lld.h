// ADC on the STM32's ADCv2 converters: the group's registers written as
// given, SCAN and the overrun interrupt forced, results moved by a DMA
// stream per converter; without an external trigger the conversion runs
// continuously from a software start.
#pragma once

#include "hal_adc.h"

void adc_lld_init(void);
void adc_lld_start(ADCDriver* adcp);
void adc_lld_stop(ADCDriver* adcp);
void adc_lld_start_conversion(ADCDriver* adcp);
void adc_lld_stop_conversion(ADCDriver* adcp);
