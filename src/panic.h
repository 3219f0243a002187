// The kernel's halt hook: the firmware's only sign of a halt is the four red
// LEDs on with the body and front LEDs off.
#pragma once

// Called by chSysHalt with interrupts disabled; never returns.
extern "C" void panic_handler(const char* reason);

// Called by a function's guard check when its frame's copy was overwritten.
extern "C" [[noreturn]] void __stack_chk_fail(void);
