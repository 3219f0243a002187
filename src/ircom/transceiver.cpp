#include "ircom/transceiver.h"

#include "ch.h"
#include "chprintf.h"
#include "hal.h"
#include "ircom/ircom.h"
#include "ircom/ircomMessages.h"
#include "ircom/ircomReceive.h"
#include "ircom/ircomSend.h"
#include "leds.h"
#include "usbcfg.h"

namespace {

constexpr systime_t kPeriod = 100;  // ms
// A word takes about 31 ms; its end is looked for every millisecond.
constexpr systime_t kSendPoll = 1;

THD_WORKING_AREA(transceiver_thd_wa, 256);

bool usb_active(void) { return SDU1.config != nullptr && SDU1.config->usbp->state == USB_ACTIVE; }

THD_FUNCTION(transceiver_thd, arg) {
  (void)arg;
  chRegSetThreadName("transceiver_thd");
  uint8_t counter = 0;
  for (;;) {
    const systime_t start = chVTGetSystemTime();
    IrcomMessage msg;
    ircomPopMessage(&msg);
    BaseSequentialStream* usb = reinterpret_cast<BaseSequentialStream*>(&SDU1);
    if (msg.error == 0) {
      set_body_led(2);
      if (usb_active())
        chprintf(usb, "Receive successful : %d  - distance=%f \t direction=%f\r\n", static_cast<int>(msg.value),
                 static_cast<double>(msg.distance), static_cast<double>(msg.direction));
    } else if (msg.error > 0 && usb_active()) {
      chprintf(usb, "Receive failed\r\n");
    }
    ircomSend(counter);
    while (ircomSendDone() == 0) chThdSleepMilliseconds(kSendPoll);
    counter = static_cast<uint8_t>(counter + 1);
    chThdSleepUntilWindowed(start, start + kPeriod);
  }
}

}  // namespace

void startTransceiver(void) {
  ircomStart();
  ircomEnableContinuousListening();
  ircomListen();
  chThdCreateStatic(transceiver_thd_wa, sizeof(transceiver_thd_wa), NORMALPRIO, transceiver_thd, NULL);
}
