// The CPU usage report: each thread's share of the processor since
// power-up, and the shares of the critical sections.
#pragma once

#include "hal.h"

void printUcUsage(BaseSequentialStream* out);
