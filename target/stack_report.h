// Each thread's stack high-water mark. The kernel's port fills a working
// area with PORT_STACK_FILL when it creates the thread (crt0 fills main()'s
// stack and the handlers'); the deepest byte no longer holding the pattern
// is as far as the stack has ever grown.
#pragma once

#include "hal_streams.h"

inline constexpr unsigned char kStackFill = PORT_STACK_FILL;

// Prints one line per thread (and the handlers' stack): bytes used of the
// working area, its size, and a warning for any within 10 % of its size.
// Returns the number of warnings.
int stack_report(BaseSequentialStream* out);
