#include "hal.h"

#include "board_tarlo2.h"
#include "cpu.h"

// Drivers to their stopped state, the board's default pins, then the
// board's own start-up.
void halInit(void) {
  board_pins_init();
  extInit();
  sdInit();
  usbInit();
  sduInit();
  i2cInit();
  spiInit();
  pwmInit();
  adcInit();
  canInit();
  boardInit();
}
