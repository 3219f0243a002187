#include "hal.h"

#include "hal_lld.h"

// The board's early start-up runs first: on the chip the start-up code
// calls it before main, and the virtual board has no code before main.
void halInit(void) {
  __early_init();
  hal_lld_init();
  palInit(&pal_default_config);
  extInit();
  sdInit();
  usbInit();
  sduInit();
  i2cInit();
  spiInit();
  i2sInit();
  pwmInit();
  gptInit();
  adcInit();
  dacInit();
  sdcInit();
  canInit();
  boardInit();
}
