// Serial on the STM32's USARTs: 8 data bits (the configuration's control
// words add to the driver's), the divisor from the bus clock, reception
// and transmission from the USART's interrupt, line errors as event flags.
#pragma once

#include "hal_serial.h"

void sd_lld_init(void);
void sd_lld_start(SerialDriver* sdp, const SerialConfig* config);
void sd_lld_stop(SerialDriver* sdp);
