// USB device on the STM32's OTG FS core: the core set up for device mode
// at full speed, the FIFO memory shared out (receive FIFO, then endpoint
// 0's transmit FIFO, then the other endpoints' as they are opened), and
// the one interrupt: bus reset, suspend, start of frame, the receive FIFO
// emptied into the endpoints' buffers, IN endpoints' transmit FIFOs filled
// as they empty, transfer completions and SETUPs handed to the portable
// part. Endpoint 0 moves one packet per programmed transfer.
#pragma once

#include "hal_usb.h"

void usb_lld_start(USBDriver* usbp);
void usb_lld_stop(USBDriver* usbp);
// After a bus reset: every endpoint closed, the FIFOs flushed, address 0.
void usb_lld_reset(USBDriver* usbp);
void usb_lld_set_address(USBDriver* usbp);
void usb_lld_connect_bus(USBDriver* usbp);
void usb_lld_disconnect_bus(USBDriver* usbp);
uint16_t usb_lld_get_frame_number(USBDriver* usbp);
void usb_lld_init_endpoint(USBDriver* usbp, usbep_t ep);
void usb_lld_disable_endpoints(USBDriver* usbp);
void usb_lld_start_in(USBDriver* usbp, usbep_t ep);
void usb_lld_start_out(USBDriver* usbp, usbep_t ep);
void usb_lld_stall_in(USBDriver* usbp, usbep_t ep);
void usb_lld_stall_out(USBDriver* usbp, usbep_t ep);
void usb_lld_clear_in(USBDriver* usbp, usbep_t ep);
void usb_lld_clear_out(USBDriver* usbp, usbep_t ep);
bool usb_lld_in_stalled(USBDriver* usbp, usbep_t ep);
bool usb_lld_out_stalled(USBDriver* usbp, usbep_t ep);
