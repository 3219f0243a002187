// The USB virtual serial port: a CDC ACM device on the full-speed USB port,
// the stream SDU1.
#pragma once

#include "hal.h"

extern SerialUSBDriver SDU1;
extern const USBConfig usbcfg;
extern const SerialUSBConfig serusbcfg;

// Holds the bus disconnected for one second, then lets the host enumerate.
// Blocks its caller for that second.
void usb_start(void);

// The driver's callbacks (interrupt context).
void usb_event(USBDriver *usbp, usbevent_t event);
const USBDescriptor *get_descriptor(USBDriver *usbp, uint8_t dtype, uint8_t dindex, uint16_t lang);
