// The Cortex-M4's system reset request (AIRCR with its write key and
// SYSRESETREQ, the priority grouping kept).
#include "cortex_reset.h"

#include <cstdint>

#include "cortex_core.h"
#include "cortex_mpu.h"

void NVIC_SystemReset(void) {
  __DSB();
  SCB->AIRCR = (0x5FAUL << 16) | (SCB->AIRCR & (7UL << 8)) | (1UL << 2);
  __DSB();
  for (;;) {
  }
}
