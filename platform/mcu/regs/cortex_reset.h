// The Cortex-M4's system reset request (AIRCR with its write key and
// SYSRESETREQ, priority grouping kept; ARMv7-M B3.2.6), by its CMSIS name.
//
// The virtual board cannot rebuild the firmware's memory in place, so a
// reset ends the virtual CPU's run as a halt with the reason "system
// reset", without the halt hook (the firmware is not failing); the runner
// reports it and exits, and the next run boots afresh, with the flash as
// the reset left it.
#pragma once

[[noreturn]] void NVIC_SystemReset(void);
