// The SD card's connection through the SD-card driver SDCD1 (1-bit bus).
#pragma once

#include <cstdint>

void sdio_start(void);
// Non-zero while a card is in the slot.
uint8_t sdio_is_present(void);
// 0 when connected (or already), 1 when there is no card or it failed.
uint8_t sdio_connect(void);
// 0 when disconnected (or not connected), 1 when there is no card or it failed.
uint8_t sdio_disconnect(void);
// The card has left the slot: the driver lets it go without talking to it.
void sdio_card_removed(void);
