#include "tarlo1x/vuduvor2_link.h"

#include <cstdint>

#include "hal.h"
#include "serial_comm.h"
#include "tarlo1x/uart/tl_uart_char.h"
#include "usbcfg.h"

namespace {
int bt = 0;
}  // namespace

void vuduvor2_link_select(int use_bt) { bt = use_bt; }

int vuduvor2_link_getchar(char* c) { return bt == 1 ? tl_getchar_uart1(c) : tl_getchar_uart2(c); }

void vuduvor2_link_send(const char* bytes, int length) {
  if (bt == 1) {
    tl_send_uart1_char(bytes, length);
    while (tl_uart1_sending() != 0) chThdYield();
  } else {
    tl_send_uart2_char(bytes, length);
    while (tl_uart2_sending() != 0) chThdYield();
  }
}

bool vuduvor2_link_read_block(char* dst, int n) {
  auto* p = reinterpret_cast<uint8_t*>(dst);
  size_t got = 0;
  if (bt == 1) {
    got = sdRead(&SD3, p, static_cast<size_t>(n));
  } else {
    // A block that could not be read, or only in part because the host went
    // away meanwhile, leaves stale bytes behind: the command is dropped.
    if (tl_usb_active()) got = chnRead(&SDU1, p, static_cast<size_t>(n));
    chThdSleepMilliseconds(10);
  }
  if (serial_get_last_errors() != 0) {
    serial_clear_last_errors();
    return false;
  }
  return got == static_cast<size_t>(n);
}
