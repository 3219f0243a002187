// Serial over USB: a byte channel on a CDC ACM function (a bulk IN, a bulk
// OUT and an optional interrupt IN endpoint of a USB driver).
//
// The driver object starts with its method table, so `&SDU1` is usable as a
// BaseSequentialStream or a BaseChannel. Its queues are suspended until the
// application calls sduConfigureHookI from its USB_EVENT_CONFIGURED handler:
// until then every read returns 0 bytes (MSG_RESET for a single byte) and
// every write returns 0 (MSG_RESET) at once, so output without a host is
// dropped and never blocks.
//
// Output: two buffers of SERIAL_USB_BUFFERS_SIZE bytes. A write starts an IN
// transfer whenever the IN endpoint is idle (no start-of-frame callback is
// needed); the completion of a transfer starts the next one with whatever
// is waiting, and a transfer that ends on a full packet with nothing behind
// it is closed by a zero-length packet. Writers block while both buffers
// are waiting to leave.
//
// Input: SERIAL_USB_BUFFERS_NUMBER * SERIAL_USB_BUFFERS_SIZE bytes. One OUT
// packet is received at a time and copied in; while there is no room for a
// whole packet the endpoint NAKs, until a reader makes room.
//
// Blocking calls finish when all n bytes moved, on a time-out (one deadline
// for the whole call) or on a reset of the queues (hooks, sduStop).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "hal_streams.h"
#include "hal_usb.h"

#define SERIAL_USB_BUFFERS_SIZE 256U
#define SERIAL_USB_BUFFERS_NUMBER 2U
// Largest full-speed bulk packet.
#define SERIAL_USB_PACKET_SIZE 64U

// ------------------------------------------ CDC class constants (CDC 1.1 / PSTN)
#define CDC_SEND_ENCAPSULATED_COMMAND 0x00U
#define CDC_GET_ENCAPSULATED_RESPONSE 0x01U
#define CDC_SET_COMM_FEATURE 0x02U
#define CDC_GET_COMM_FEATURE 0x03U
#define CDC_CLEAR_COMM_FEATURE 0x04U
#define CDC_SET_LINE_CODING 0x20U
#define CDC_GET_LINE_CODING 0x21U
#define CDC_SET_CONTROL_LINE_STATE 0x22U
#define CDC_SEND_BREAK 0x23U

#define CDC_CS_INTERFACE 0x24U
#define CDC_CS_ENDPOINT 0x25U
#define CDC_HEADER 0x00U
#define CDC_CALL_MANAGEMENT 0x01U
#define CDC_ABSTRACT_CONTROL_MANAGEMENT 0x02U
#define CDC_UNION 0x06U

#define CDC_COMMUNICATION_INTERFACE_CLASS 0x02U
#define CDC_DATA_INTERFACE_CLASS 0x0AU
#define CDC_ABSTRACT_CONTROL_MODEL 0x02U

#define LC_STOP_1 0U
#define LC_STOP_1P5 1U
#define LC_STOP_2 2U
#define LC_PARITY_NONE 0U
#define LC_PARITY_ODD 1U
#define LC_PARITY_EVEN 2U
#define LC_PARITY_MARK 3U
#define LC_PARITY_SPACE 4U

typedef struct {
  uint8_t dwDTERate[4];  // little-endian
  uint8_t bCharFormat;
  uint8_t bParityType;
  uint8_t bDataBits;
} cdc_linecoding_t;

// ------------------------------------------------------------------ driver
typedef enum {
  SDU_UNINIT = 0,
  SDU_STOP = 1,
  SDU_READY = 2,
} sdustate_t;

typedef struct {
  USBDriver* usbp;
  usbep_t bulk_in;
  usbep_t bulk_out;
  usbep_t int_in;  // 0: none
} SerialUSBConfig;

struct SerialUSBDriverVMT {
  _base_channel_methods
};

struct SerialUSBDriver {
  const struct SerialUSBDriverVMT* vmt;  // must stay first
  event_source_t event;
  sdustate_t state;
  const SerialUSBConfig* config;

  // Queues (the driver's own).
  bool connected;  // resumed by the configure hook
  threads_queue_t in_waiting;
  threads_queue_t out_waiting;
  uint8_t ib[SERIAL_USB_BUFFERS_NUMBER * SERIAL_USB_BUFFERS_SIZE];
  size_t ib_rd;
  size_t ib_count;
  uint8_t rx_packet[SERIAL_USB_PACKET_SIZE];
  uint8_t ob[SERIAL_USB_BUFFERS_NUMBER][SERIAL_USB_BUFFERS_SIZE];
  size_t ob_len[SERIAL_USB_BUFFERS_NUMBER];
  unsigned ob_first;   // oldest buffer waiting to leave (or being filled)
  unsigned ob_posted;  // buffers waiting to leave, the first one in flight
};

// Called by halInit; the instances are the application's (sduObjectInit).
void sduInit(void);
void sduObjectInit(SerialUSBDriver* sdup);
void sduStart(SerialUSBDriver* sdup, const SerialUSBConfig* config);
void sduStop(SerialUSBDriver* sdup);
// For the application's USB event callback (I-class).
void sduConfigureHookI(SerialUSBDriver* sdup);
void sduSuspendHookI(SerialUSBDriver* sdup);
void sduWakeupHookI(SerialUSBDriver* sdup);
void sduSOFHookI(SerialUSBDriver* sdup);
// The CDC class requests: GET/SET_LINE_CODING (stored, no effect) and
// SET_CONTROL_LINE_STATE (ignored). For USBConfig.requests_hook_cb.
bool sduRequestsHook(USBDriver* usbp);
// Endpoint callbacks for the application's endpoint configurations.
void sduDataTransmitted(USBDriver* usbp, usbep_t ep);
void sduDataReceived(USBDriver* usbp, usbep_t ep);
void sduInterruptTransmitted(USBDriver* usbp, usbep_t ep);
