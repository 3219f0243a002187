#include "panic.h"

#include <cstdint>

#include "board_tarlo2.h"
#include "ch.h"
#include "hal.h"

// Writes the pins directly: the LED service may be what failed.
extern "C" void panic_handler(const char* reason) {
  (void)reason;  // stays in the kernel's record for a debugger
  GPIOD->BSRR.H.clear = static_cast<uint16_t>((1U << GPIOD_LED1) | (1U << GPIOD_LED3) | (1U << GPIOD_LED5) |
                                              (1U << GPIOD_LED7) | (1U << GPIOD_LED_FRONT));
  GPIOB->BSRR.H.clear = static_cast<uint16_t>(1U << GPIOB_LED_BODY);
  for (;;) port_wait_for_interrupt();
}

// The stack guard every firmware function copies into its frame, fixed at
// start-up.
extern "C" {
uintptr_t __stack_chk_guard = static_cast<uintptr_t>(0x5eed'7a12'0d0c'c0deULL);
}

extern "C" void __stack_chk_fail(void) { chSysHalt("Stack smashing detected"); }
