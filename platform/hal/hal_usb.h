// The USB device driver: USBD1 on the chip's OTG full-speed core.
//
// Portable part: the driver states, endpoint 0's control-transfer state
// machine and the standard requests (GET_STATUS, CLEAR/SET_FEATURE for
// remote wake-up and endpoint halt, SET_ADDRESS, GET_DESCRIPTOR through the
// configuration's descriptor callback, GET/SET_CONFIGURATION); every other
// request goes to the requests hook first and is stalled when nobody takes
// it. Low-level part: the OTG FS core through its registers and its one
// interrupt vector (hal_usb_lld.h); it calls back into the portable part
// (the usb_isr_* functions below) from that interrupt.
//
// State changes, as the HAL defines them:
//   bus reset            -> READY (endpoint configurations dropped), then
//                           USB_EVENT_RESET
//   SET_ADDRESS          -> USB_EVENT_ADDRESS, then SELECTED (after the
//                           status stage)
//   SET_CONFIGURATION n  -> (if ACTIVE: endpoints disabled, SELECTED,
//                           USB_EVENT_UNCONFIGURED) then, for n != 0,
//                           ACTIVE and USB_EVENT_CONFIGURED, in which the
//                           event callback may initialise endpoints
//   3 ms of idle bus     -> SUSPENDED (the state is saved), USB_EVENT_SUSPEND
// Each state change is traced as "usb state NAME".
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"
#include "osal.h"
#include "stm32_otg.h"

// Endpoints besides endpoint 0 (the OTG FS core has four).
#define USB_MAX_ENDPOINTS 3U

// ------------------------------------------------ protocol constants (USB 2.0 ch. 9)
#define USB_RTYPE_DIR_MASK 0x80U
#define USB_RTYPE_DIR_HOST2DEV 0x00U
#define USB_RTYPE_DIR_DEV2HOST 0x80U
#define USB_RTYPE_TYPE_MASK 0x60U
#define USB_RTYPE_TYPE_STD 0x00U
#define USB_RTYPE_TYPE_CLASS 0x20U
#define USB_RTYPE_TYPE_VENDOR 0x40U
#define USB_RTYPE_TYPE_RESERVED 0x60U
#define USB_RTYPE_RECIPIENT_MASK 0x1FU
#define USB_RTYPE_RECIPIENT_DEVICE 0x00U
#define USB_RTYPE_RECIPIENT_INTERFACE 0x01U
#define USB_RTYPE_RECIPIENT_ENDPOINT 0x02U
#define USB_RTYPE_RECIPIENT_OTHER 0x03U

#define USB_REQ_GET_STATUS 0U
#define USB_REQ_CLEAR_FEATURE 1U
#define USB_REQ_SET_FEATURE 3U
#define USB_REQ_SET_ADDRESS 5U
#define USB_REQ_GET_DESCRIPTOR 6U
#define USB_REQ_SET_DESCRIPTOR 7U
#define USB_REQ_GET_CONFIGURATION 8U
#define USB_REQ_SET_CONFIGURATION 9U
#define USB_REQ_GET_INTERFACE 10U
#define USB_REQ_SET_INTERFACE 11U
#define USB_REQ_SYNCH_FRAME 12U

#define USB_DESCRIPTOR_DEVICE 1U
#define USB_DESCRIPTOR_CONFIGURATION 2U
#define USB_DESCRIPTOR_STRING 3U
#define USB_DESCRIPTOR_INTERFACE 4U
#define USB_DESCRIPTOR_ENDPOINT 5U
#define USB_DESCRIPTOR_DEVICE_QUALIFIER 6U
#define USB_DESCRIPTOR_OTHER_SPEED_CFG 7U
#define USB_DESCRIPTOR_INTERFACE_POWER 8U
#define USB_DESCRIPTOR_INTERFACE_ASSOCIATION 11U

#define USB_FEATURE_ENDPOINT_HALT 0U
#define USB_FEATURE_DEVICE_REMOTE_WAKEUP 1U
#define USB_FEATURE_TEST_MODE 2U

#define USB_EP_MODE_TYPE 0x0003U
#define USB_EP_MODE_TYPE_CTRL 0x0000U
#define USB_EP_MODE_TYPE_ISOC 0x0001U
#define USB_EP_MODE_TYPE_BULK 0x0002U
#define USB_EP_MODE_TYPE_INTR 0x0003U

#define USB_ENDPOINT_OUT(ep) (ep)
#define USB_ENDPOINT_IN(ep) (0x80U | (ep))

// -------------------------------------------- descriptor building (field order of ch. 9)
#define USB_DESC_INDEX(i) ((uint8_t)(i))
#define USB_DESC_BYTE(b) ((uint8_t)(b))
#define USB_DESC_WORD(w) (uint8_t)((w) & 255U), (uint8_t)(((w) >> 8) & 255U)
#define USB_DESC_BCD(bcd) (uint8_t)((bcd) & 255U), (uint8_t)(((bcd) >> 8) & 255U)

#define USB_DESC_DEVICE_SIZE 18U
#define USB_DESC_DEVICE(bcdUSB, bDeviceClass, bDeviceSubClass, bDeviceProtocol, bMaxPacketSize, \
                        idVendor, idProduct, bcdDevice, iManufacturer, iProduct, iSerialNumber,  \
                        bNumConfigurations)                                                       \
  USB_DESC_BYTE(USB_DESC_DEVICE_SIZE), USB_DESC_BYTE(USB_DESCRIPTOR_DEVICE), USB_DESC_BCD(bcdUSB), \
      USB_DESC_BYTE(bDeviceClass), USB_DESC_BYTE(bDeviceSubClass), USB_DESC_BYTE(bDeviceProtocol), \
      USB_DESC_BYTE(bMaxPacketSize), USB_DESC_WORD(idVendor), USB_DESC_WORD(idProduct),            \
      USB_DESC_BCD(bcdDevice), USB_DESC_INDEX(iManufacturer), USB_DESC_INDEX(iProduct),            \
      USB_DESC_INDEX(iSerialNumber), USB_DESC_BYTE(bNumConfigurations)

#define USB_DESC_CONFIGURATION_SIZE 9U
#define USB_DESC_CONFIGURATION(wTotalLength, bNumInterfaces, bConfigurationValue, iConfiguration, \
                               bmAttributes, bMaxPower)                                             \
  USB_DESC_BYTE(USB_DESC_CONFIGURATION_SIZE), USB_DESC_BYTE(USB_DESCRIPTOR_CONFIGURATION),          \
      USB_DESC_WORD(wTotalLength), USB_DESC_BYTE(bNumInterfaces),                                   \
      USB_DESC_BYTE(bConfigurationValue), USB_DESC_INDEX(iConfiguration),                           \
      USB_DESC_BYTE(bmAttributes), USB_DESC_BYTE(bMaxPower)

#define USB_DESC_INTERFACE_SIZE 9U
#define USB_DESC_INTERFACE(bInterfaceNumber, bAlternateSetting, bNumEndpoints, bInterfaceClass,   \
                           bInterfaceSubClass, bInterfaceProtocol, iInterface)                     \
  USB_DESC_BYTE(USB_DESC_INTERFACE_SIZE), USB_DESC_BYTE(USB_DESCRIPTOR_INTERFACE),                  \
      USB_DESC_BYTE(bInterfaceNumber), USB_DESC_BYTE(bAlternateSetting),                            \
      USB_DESC_BYTE(bNumEndpoints), USB_DESC_BYTE(bInterfaceClass),                                 \
      USB_DESC_BYTE(bInterfaceSubClass), USB_DESC_BYTE(bInterfaceProtocol),                         \
      USB_DESC_INDEX(iInterface)

#define USB_DESC_ENDPOINT_SIZE 7U
#define USB_DESC_ENDPOINT(bEndpointAddress, bmAttributes, wMaxPacketSize, bInterval)             \
  USB_DESC_BYTE(USB_DESC_ENDPOINT_SIZE), USB_DESC_BYTE(USB_DESCRIPTOR_ENDPOINT),                  \
      USB_DESC_BYTE(bEndpointAddress), USB_DESC_BYTE(bmAttributes), USB_DESC_WORD(wMaxPacketSize), \
      USB_DESC_BYTE(bInterval)

// ------------------------------------------------------------------ types
typedef uint8_t usbep_t;

typedef enum {
  USB_UNINIT = 0,
  USB_STOP = 1,
  USB_READY = 2,
  USB_SELECTED = 3,
  USB_ACTIVE = 4,
  USB_SUSPENDED = 5,
} usbstate_t;

typedef enum {
  USB_EP0_WAITING_SETUP,
  USB_EP0_TX,
  USB_EP0_WAITING_TX0,
  USB_EP0_WAITING_STS,
  USB_EP0_RX,
  USB_EP0_SENDING_STS,
  USB_EP0_ERROR,
} usbep0state_t;

typedef enum {
  USB_EVENT_RESET = 0,
  USB_EVENT_ADDRESS = 1,
  USB_EVENT_CONFIGURED = 2,
  USB_EVENT_UNCONFIGURED = 3,
  USB_EVENT_SUSPEND = 4,
  USB_EVENT_WAKEUP = 5,
  USB_EVENT_STALLED = 6,
} usbevent_t;

typedef struct {
  size_t ud_size;
  const uint8_t* ud_string;
} USBDescriptor;

typedef struct USBDriver USBDriver;

typedef void (*usbcallback_t)(USBDriver* usbp);
typedef void (*usbepcallback_t)(USBDriver* usbp, usbep_t ep);
typedef void (*usbeventcb_t)(USBDriver* usbp, usbevent_t event);
// Returns true when it took the request (and set up its data stage with
// usbSetupTransfer), false to leave it to the driver.
typedef bool (*usbreqhandler_t)(USBDriver* usbp);
// NULL when the descriptor does not exist: the request is stalled.
typedef const USBDescriptor* (*usbgetdescriptor_t)(USBDriver* usbp, uint8_t dtype, uint8_t dindex,
                                                   uint16_t lang);

typedef struct {
  usbeventcb_t event_cb;
  usbgetdescriptor_t get_descriptor_cb;  // mandatory
  usbreqhandler_t requests_hook_cb;
  usbcallback_t sof_cb;
} USBConfig;

typedef struct {
  size_t txsize;  // requested
  size_t txcnt;   // sent, valid when the transfer completed
  const uint8_t* txbuf;
  // Low-level part: the stretch the core is programmed with, and how much
  // of it is in the transmit FIFO.
  size_t txstretch;
  size_t txqueued;
} USBInEndpointState;

typedef struct {
  size_t rxsize;  // requested
  size_t rxcnt;   // received, valid when the transfer completed
  uint8_t* rxbuf;
  // Low-level part: the size of the last packet received.
  size_t rxlast;
} USBOutEndpointState;

typedef struct {
  uint32_t ep_mode;  // USB_EP_MODE_TYPE_*
  usbepcallback_t setup_cb;
  usbepcallback_t in_cb;   // IN transfer complete
  usbepcallback_t out_cb;  // OUT transfer complete
  uint16_t in_maxsize;
  uint16_t out_maxsize;
  USBInEndpointState* in_state;    // NULL: no IN side
  USBOutEndpointState* out_state;  // NULL: no OUT side
  uint16_t in_multiplier;          // packets of in_maxsize the transmit FIFO holds
  uint8_t* setup_buf;
} USBEndpointConfig;

struct USBDriver {
  usbstate_t state;
  const USBConfig* config;
  uint16_t transmitting;  // bit n: an IN transfer is pending on endpoint n
  uint16_t receiving;     // bit n: an OUT transfer is pending on endpoint n
  const USBEndpointConfig* epc[USB_MAX_ENDPOINTS + 1];
  // Per endpoint (index ep - 1), for the class driver that owns it.
  void* in_params[USB_MAX_ENDPOINTS];
  void* out_params[USB_MAX_ENDPOINTS];
  usbep0state_t ep0state;
  uint8_t* ep0next;
  size_t ep0n;
  usbcallback_t ep0endcb;
  uint8_t setup[8];
  uint16_t status;  // GET_STATUS of the device: bit 1 remote wake-up
  uint8_t address;
  uint8_t configuration;
  usbstate_t saved_state;
  // Low-level part.
  stm32_otg_t* otg;
  uint32_t fifo_next;  // the first word of FIFO memory not yet given out
};

extern USBDriver USBD1;

// ------------------------------------------------------------------ API
#define usbGetDriverStateI(usbp) ((usbp)->state)
#define usbGetTransmitStatusI(usbp, ep) (((usbp)->transmitting & (uint16_t)(1U << (ep))) != 0U)
#define usbGetReceiveStatusI(usbp, ep) (((usbp)->receiving & (uint16_t)(1U << (ep))) != 0U)
#define usbGetReceiveTransactionSizeI(usbp, ep) ((usbp)->epc[ep]->out_state->rxcnt)
#define usbGetTransmitTransactionSizeI(usbp, ep) ((usbp)->epc[ep]->in_state->txcnt)
#define usbFetchWord(p) ((uint16_t)(((uint16_t)(p)[0]) | (((uint16_t)(p)[1]) << 8)))
// For request handlers: the data stage of the current control transfer
// (buffer, size, callback at the end of the status stage).
#define usbSetupTransfer(usbp, buf, n, endcb) \
  do {                                        \
    (usbp)->ep0next = (buf);                  \
    (usbp)->ep0n = (n);                       \
    (usbp)->ep0endcb = (endcb);               \
  } while (0)

// Called by halInit.
void usbInit(void);
void usbObjectInit(USBDriver* usbp);
void usbStart(USBDriver* usbp, const USBConfig* config);
void usbStop(USBDriver* usbp);
// The D+ pull-up through the core's soft-disconnect bit.
void usbConnectBus(USBDriver* usbp);
void usbDisconnectBus(USBDriver* usbp);
uint16_t usbGetFrameNumberX(USBDriver* usbp);

void usbInitEndpointI(USBDriver* usbp, usbep_t ep, const USBEndpointConfig* epcp);
void usbDisableEndpointsI(USBDriver* usbp);
void usbStartTransmitI(USBDriver* usbp, usbep_t ep, const uint8_t* buf, size_t n);
void usbStartReceiveI(USBDriver* usbp, usbep_t ep, uint8_t* buf, size_t n);
// Return true when the endpoint is busy and was not stalled.
bool usbStallTransmitI(USBDriver* usbp, usbep_t ep);
bool usbStallReceiveI(USBDriver* usbp, usbep_t ep);

// ---------------------------------------- called by the low-level part's interrupt
void usb_isr_reset(USBDriver* usbp);
void usb_isr_suspend(USBDriver* usbp);
void usb_isr_sof(USBDriver* usbp);
// The SETUP packet is in usbp->setup; endpoint 0's transfers are dropped.
void usb_isr_setup(USBDriver* usbp);
void usb_isr_in_complete(USBDriver* usbp, usbep_t ep);
void usb_isr_out_complete(USBDriver* usbp, usbep_t ep);
