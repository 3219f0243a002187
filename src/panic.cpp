#include "panic.h"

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
