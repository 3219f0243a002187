// The SPI link to the radio co-processor: every 50 ms one 12-byte
// full-duplex exchange on SPI1 carries the RGB LED colours out and the
// button state back.
#pragma once

#include <cstdint>

void spi_comm_start(void);
// Image transfer over the link (selector position 15).
void spi_image_transfer_enable(void);
void spi_image_transfer_disable(void);
// Once any RGB operation has run, frames carry the colours instead of 0x65.
void spi_rgb_setting_enable(void);
uint8_t spi_rgb_setting_is_enabled(void);
// Parks the link thread at the start of its next cycle and returns once it
// is parked (a transfer under way finishes first); at once if already
// suspended. For threads other than the link thread.
void spi_comm_suspend(void);
// Wakes a suspended link; does nothing otherwise.
void spi_comm_resume(void);
