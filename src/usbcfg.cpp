/*
 * Presents the board to a USB host as a serial port and binds ChibiOS's serial-over-USB driver to
 * the USB peripheral. usb_start() readies SDU1 and starts the peripheral with usbcfg; while the
 * host enumerates, the USB driver fetches the tables here through get_descriptor(), then reports
 * the chosen configuration to usb_event(), which opens the endpoints. After that the sdu callbacks
 * in the endpoint configurations move the data. The endpoint numbers and packet sizes appear both
 * in the descriptors and in the driver's structures, so a change to one side needs the other.
 */
#include "usbcfg.h"

#include <array>
#include <cstddef>
#include <cstdint>

SerialUSBDriver SDU1;

namespace {

// IN and OUT endpoints of one number are separate in USB, so the two bulk directions share number
// 1 and one usbInitEndpointI() call opens both. Giving them different numbers would need another
// configuration and call in usb_event().
constexpr usbep_t kDataRequestEp = 1;    // bulk OUT 1
constexpr usbep_t kDataAvailableEp = 1;  // bulk IN 1
constexpr usbep_t kInterruptEp = 2;      // interrupt IN 2

// USB 1.1, communications class, ST's vendor ID and virtual COM port
// product ID, release 2.00.
constexpr uint8_t vcom_device_descriptor_data[18] = {
    USB_DESC_DEVICE(0x0110, 0x02, 0x00, 0x00, 64, 0x0483, 0x5740, 0x0200, 1, 2, 3, 1),
};
constexpr USBDescriptor vcom_device_descriptor = {sizeof vcom_device_descriptor_data,
                                                  vcom_device_descriptor_data};

// The length is 9 (configuration) + 9 + 19 (functional descriptors) + 7 for the first interface,
// and 9 + 7 + 7 for the second: 67. The host reads that total from the first descriptor, so both
// 67s must change with the contents; too large an array would be padded with zeros without an
// error.
constexpr uint8_t vcom_configuration_descriptor_data[67] = {
    USB_DESC_CONFIGURATION(67, 0x02, 0x01, 0, 0xC0, 50),
    // Communications interface: abstract control model, AT commands.
    USB_DESC_INTERFACE(0x00, 0x00, 0x01, CDC_COMMUNICATION_INTERFACE_CLASS, CDC_ABSTRACT_CONTROL_MODEL,
                       0x01, 0),
    // Header functional descriptor: CDC 1.10.
    USB_DESC_BYTE(5), USB_DESC_BYTE(CDC_CS_INTERFACE), USB_DESC_BYTE(CDC_HEADER), USB_DESC_BCD(0x0110),
    // Call management: no capabilities, data interface 1.
    USB_DESC_BYTE(5), USB_DESC_BYTE(CDC_CS_INTERFACE), USB_DESC_BYTE(CDC_CALL_MANAGEMENT), USB_DESC_BYTE(0x00),
    USB_DESC_BYTE(0x01),
    // Abstract control management: line coding and serial state.
    USB_DESC_BYTE(4), USB_DESC_BYTE(CDC_CS_INTERFACE), USB_DESC_BYTE(CDC_ABSTRACT_CONTROL_MANAGEMENT),
    USB_DESC_BYTE(0x02),
    // Union: master interface 0, slave interface 1.
    USB_DESC_BYTE(5), USB_DESC_BYTE(CDC_CS_INTERFACE), USB_DESC_BYTE(CDC_UNION), USB_DESC_BYTE(0x00),
    USB_DESC_BYTE(0x01),
    USB_DESC_ENDPOINT(USB_ENDPOINT_IN(kInterruptEp), 0x03, 0x0008, 0xFF),
    // Data interface.
    USB_DESC_INTERFACE(0x01, 0x00, 0x02, CDC_DATA_INTERFACE_CLASS, 0x00, 0x00, 0),
    USB_DESC_ENDPOINT(USB_ENDPOINT_OUT(kDataRequestEp), 0x02, 0x0040, 0x00),
    USB_DESC_ENDPOINT(USB_ENDPOINT_IN(kDataAvailableEp), 0x02, 0x0040, 0x00),
};
constexpr USBDescriptor vcom_configuration_descriptor = {sizeof vcom_configuration_descriptor_data,
                                                         vcom_configuration_descriptor_data};

// A string descriptor: length, type, then the text in UTF-16LE.
template <std::size_t N>
constexpr std::array<uint8_t, 2 * N> usb_string(const char (&text)[N]) {
  // N counts the terminating NUL, whose two bytes make room for the header: "301" has N = 4,
  // giving 8 bytes, 2 of header and 6 of text. The length must fit the descriptor's first byte.
  static_assert(2 * N <= 255, "string descriptor too long");
  std::array<uint8_t, 2 * N> d{};
  d[0] = static_cast<uint8_t>(2 * N);
  d[1] = USB_DESCRIPTOR_STRING;
  // The high byte of each UTF-16 unit stays zero from the initialisation, which is right for ASCII
  // text.
  for (std::size_t i = 0; i + 1 < N; ++i) d[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  return d;
}

// String index 0 holds no text but the list of supported languages, here US English.
constexpr uint8_t vcom_string0[] = {USB_DESC_BYTE(4), USB_DESC_BYTE(USB_DESCRIPTOR_STRING), USB_DESC_WORD(0x0409)};
constexpr auto vcom_string1 = usb_string("STMicroelectronics");
constexpr auto vcom_string2 = usb_string("tarlo2 STM32F407");
constexpr auto vcom_string3 = usb_string("301");

// The position is the string index: the 1, 2 and 3 in the device descriptor select these entries,
// and the bound in get_descriptor() must match their number.
constexpr USBDescriptor vcom_strings[] = {
    {sizeof vcom_string0, vcom_string0},
    {vcom_string1.size(), vcom_string1.data()},
    {vcom_string2.size(), vcom_string2.data()},
    {vcom_string3.size(), vcom_string3.data()},
};

USBInEndpointState ep1instate;
USBOutEndpointState ep1outstate;
const USBEndpointConfig ep1config = {USB_EP_MODE_TYPE_BULK, nullptr, sduDataTransmitted, sduDataReceived,
                                     0x0040, 0x0040, &ep1instate, &ep1outstate, 2, nullptr};

USBInEndpointState ep2instate;
const USBEndpointConfig ep2config = {USB_EP_MODE_TYPE_INTR, nullptr, sduInterruptTransmitted, nullptr,
                                     0x0010, 0x0000, &ep2instate, nullptr, 1, nullptr};

}  // namespace

// Language and configuration index are ignored, so each request for a configuration gets the same
// one. NULL, as for string index 4, makes the driver refuse the request.
const USBDescriptor *get_descriptor(USBDriver *usbp, uint8_t dtype, uint8_t dindex, uint16_t lang) {
  (void)usbp;
  (void)lang;
  switch (dtype) {
    case USB_DESCRIPTOR_DEVICE:
      return &vcom_device_descriptor;
    case USB_DESCRIPTOR_CONFIGURATION:
      return &vcom_configuration_descriptor;
    case USB_DESCRIPTOR_STRING:
      if (dindex < 4) return &vcom_strings[dindex];
      return NULL;
    default:
      return NULL;
  }
}

void usb_event(USBDriver *usbp, usbevent_t event) {
  if (event != USB_EVENT_CONFIGURED) return;
  // The callback runs in interrupt context and the I-class calls need the kernel lock, hence the
  // FromISR pair. The endpoints come first because the hook starts reception on the bulk OUT
  // endpoint.
  chSysLockFromISR();
  usbInitEndpointI(usbp, kDataRequestEp, &ep1config);
  usbInitEndpointI(usbp, kInterruptEp, &ep2config);
  sduConfigureHookI(&SDU1);
  chSysUnlockFromISR();
}

const USBConfig usbcfg = {usb_event, get_descriptor, sduRequestsHook, NULL};

const SerialUSBConfig serusbcfg = {&USBD1, kDataAvailableEp, kDataRequestEp, kInterruptEp};

void usb_start(void) {
  sduObjectInit(&SDU1);
  // SDU1 has to be ready before usbStart(), since the callbacks use it as soon as the host
  // configures the device.
  sduStart(&SDU1, &serusbcfg);

  // With B-device VBUS sensing off the core sees no VBUS and keeps D+ low:
  // the host sees a disconnection and enumerates afresh afterwards.
  USBD1.otg->GCCFG &= ~GCCFG_VBUSBSEN;
  chThdSleepMilliseconds(1000);
  usbStart(serusbcfg.usbp, &usbcfg);
  USBD1.otg->GCCFG |= GCCFG_VBUSBSEN;
}
