#include "sdio.h"

#include "hal.h"

namespace {

uint8_t sd_scratchpad[512] __attribute__((aligned(4)));
const SDCConfig sdccfg = {sd_scratchpad, SDC_MODE_1BIT};
bool sdio_connected = false;

}  // namespace

void sdio_start(void) { sdcStart(&SDCD1, &sdccfg); }

uint8_t sdio_is_present(void) { return sdcIsCardInserted(&SDCD1) ? 1 : 0; }

uint8_t sdio_connect(void) {
  if (!sdio_is_present()) return 1;
  if (sdio_connected) return 0;
  if (sdcConnect(&SDCD1) != HAL_SUCCESS) return 1;
  sdio_connected = true;
  return 0;
}

uint8_t sdio_disconnect(void) {
  if (!sdio_is_present()) return 1;
  if (!sdio_connected) return 0;
  if (sdcDisconnect(&SDCD1) != HAL_SUCCESS) return 1;
  sdio_connected = false;
  return 0;
}

void sdio_card_removed(void) {
  if (!sdio_connected) return;
  // The card is gone with whatever it was programming: no status to wait for.
  (void)sdcDisconnect(&SDCD1);
  sdio_connected = false;
}
