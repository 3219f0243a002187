#include "hal.h"

#include "board_tarlo2.h"
#include "cpu.h"

// Drivers to their stopped state, the board's default pins, then the
// board's own start-up.
void halInit(void) {
  vm::cpu().charge_call();
  board_pins_init();
  extInit();
  sdInit();
#if __has_include("hal_usb.h")
  usbInit();
#endif
#if __has_include("hal_serial_usb.h")
  sduInit();
#endif
#if __has_include("hal_i2c.h")
  i2cInit();
#endif
#if __has_include("hal_spi.h")
  spiInit();
#endif
#if __has_include("hal_pwm.h")
  pwmInit();
#endif
#if __has_include("hal_adc.h")
  adcInit();
#endif
  boardInit();
}
