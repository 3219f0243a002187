// How the STM32F407's peripherals reach each other inside the chip: the
// trigger inputs of the converters, from timers and external interrupt
// lines (RM0090, ADC EXTSEL and DAC TSEL tables).
#pragma once

#include "trigger_signal.h"

namespace mcu {

// The signal an ADC's regular group selects with EXTSEL (0 to 15), and its
// name.
Signal* adc_trigger(unsigned extsel);
const char* adc_trigger_name(unsigned extsel);
// The signal a DAC channel selects with TSEL (0 to 6; 7 is the software
// trigger).
Signal* dac_trigger(unsigned tsel);

}  // namespace mcu
