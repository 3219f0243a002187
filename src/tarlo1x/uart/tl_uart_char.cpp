/*
 * Moves bytes over the radio serial port and the USB serial port. The USB side checks for a
 * configured host before each transfer, so callers do not block on an absent one.
 */
#include "tarlo1x/uart/tl_uart_char.h"

#include <cstdint>

#include "hal.h"
#include "usbcfg.h"

// The config pointer is tested first because the USB state is reached through it.
bool tl_usb_active(void) { return SDU1.config != nullptr && SDU1.config->usbp->state == USB_ACTIVE; }

int tl_getchar_uart1(char* car) { return static_cast<int>(sdRead(&SD3, reinterpret_cast<uint8_t*>(car), 1)); }

void tl_send_uart1_char(const char* buff, int length) {
  // A negative length would turn into a huge size_t in the cast below.
  if (length <= 0) return;
  sdWrite(&SD3, reinterpret_cast<const uint8_t*>(buff), static_cast<size_t>(length));
}

// The writes above return once everything is queued.
int tl_uart1_sending(void) { return 0; }

int tl_getchar_uart2(char* car) {
  if (!tl_usb_active()) {
    // Keeps a caller that polls in a loop from taking the processor while no host is there.
    chThdSleepMilliseconds(10);
    return 0;
  }
  return static_cast<int>(chnRead(&SDU1, reinterpret_cast<uint8_t*>(car), 1));
}

void tl_send_uart2_char(const char* buff, int length) {
  if (length <= 0 || !tl_usb_active()) return;
  chnWrite(&SDU1, reinterpret_cast<const uint8_t*>(buff), static_cast<size_t>(length));
}

int tl_uart2_sending(void) { return 0; }
