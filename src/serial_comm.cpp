#include "serial_comm.h"

#include "hal.h"

static const SerialConfig ser_cfg = {115200, 0, 0, 0};

// Flags of the last error event; each event replaces the previous ones.
static volatile uint32_t flags = 0;

static constexpr eventflags_t kLineErrors =
    SD_PARITY_ERROR | SD_FRAMING_ERROR | SD_OVERRUN_ERROR | SD_NOISE_ERROR;

static THD_WORKING_AREA(serial_listener_wa, 256);
static THD_FUNCTION(serial_listener_thd, arg) {
  (void)arg;
  static event_listener_t listener;
  chEvtRegisterMaskWithFlags(chnGetEventSource(&SD3), &listener, EVENT_MASK(0), kLineErrors);
  for (;;) {
    chEvtWaitAny(EVENT_MASK(0));
    // The listener also collects the channel's data flags; only the line
    // errors belong in the record.
    flags = chEvtGetAndClearFlags(&listener) & kLineErrors;
  }
}

void serial_start(void) {
  sdStart(&SD3, &ser_cfg);
  chThdCreateStatic(serial_listener_wa, sizeof(serial_listener_wa), NORMALPRIO, serial_listener_thd, NULL);
}

uint32_t serial_get_last_errors(void) { return flags; }

void serial_clear_last_errors(void) { flags = 0; }
