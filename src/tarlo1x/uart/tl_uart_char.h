// The two byte channels of the first generation: uart1 is the serial port
// to the radio co-processor (SD3), through which wireless hosts reach the
// robot; uart2 is the USB virtual serial port (SDU1).
#pragma once

// Waits for one byte; returns the count read (0 only on a queue reset).
int tl_getchar_uart1(char* car);
// Waits until every byte is queued.
void tl_send_uart1_char(const char* buff, int length);
int tl_uart1_sending(void);

// While a host has configured the USB device: waits for one byte and
// returns the count read (0 if the link is reset meanwhile). Otherwise
// sleeps 10 ms and returns 0, leaving *car alone.
int tl_getchar_uart2(char* car);
// Dropped while no host has configured the device.
void tl_send_uart2_char(const char* buff, int length);
int tl_uart2_sending(void);

// Whether a host has configured the USB device.
bool tl_usb_active(void);
