/*
 * Ends the firmware's run on a reset request, halting the CPU before stopping it.
 */
#include "cortex_reset.h"

#include "cpu.h"

void NVIC_SystemReset(void) {
  vm::cpu().halt("system reset");
  vm::cpu().stop();
}
