/*
 * Turns the USB core's interrupts into driver states, control transfers and callbacks. A bus reset
 * installs endpoint 0; each SETUP then goes to the requests hook or to the standard requests,
 * which only describe a data stage with usbSetupTransfer. ep0_setup starts that stage, and ep0_in
 * and ep0_out carry it through to the status stage as each transfer completes. Other endpoints are
 * opened once a configuration is active and share the same start functions and pending bits.
 * Callbacks are invoked without the system lock, so they must take it themselves before I-class
 * calls.
 */
#include "hal_usb.h"

#include <cstring>

#include "debug_trace.h"
#include "hal_usb_lld.h"

USBDriver USBD1;

namespace {

// Used both as endpoint 0's packet size and to decide when a reply needs a closing empty packet,
// so it must agree with bMaxPacketSize in the device descriptor.
constexpr uint16_t kEp0Size = 64;

const char* state_name(usbstate_t s) {
  switch (s) {
    case USB_UNINIT: return "UNINIT";
    case USB_STOP: return "STOP";
    case USB_READY: return "READY";
    case USB_SELECTED: return "SELECTED";
    case USB_ACTIVE: return "ACTIVE";
    case USB_SUSPENDED: return "SUSPENDED";
  }
  return "?";
}

void set_state(USBDriver* usbp, usbstate_t s) {
  // A repeated state is not traced: a bus reset while already READY prints nothing.
  if (usbp->state == s) return;
  usbp->state = s;
  debug_trace("usb", "state %s", state_name(s));
}

void invoke_event(USBDriver* usbp, usbevent_t e) {
  // The configuration is null until the first usbStart, and event_cb is optional.
  if (usbp->config != nullptr && usbp->config->event_cb != nullptr) usbp->config->event_cb(usbp, e);
}

// ---------------------------------------------------------- endpoint 0

void ep0_setup(USBDriver* usbp, usbep_t ep);
void ep0_in(USBDriver* usbp, usbep_t ep);
void ep0_out(USBDriver* usbp, usbep_t ep);

// One set of endpoint 0 buffers is enough because usbStart accepts only USBD1.
USBInEndpointState ep0_in_state;
USBOutEndpointState ep0_out_state;
uint8_t ep0_setup_buf[8];
const USBEndpointConfig ep0config = {USB_EP_MODE_TYPE_CTRL, ep0_setup, ep0_in, ep0_out, kEp0Size, kEp0Size,
                                     &ep0_in_state, &ep0_out_state, 1, ep0_setup_buf};

// Answers of the standard requests that have no state of their own.
const uint8_t kZeroStatus[2] = {0, 0};
// Little-endian status word with bit 0 set, meaning the endpoint is halted.
const uint8_t kHaltedStatus[2] = {1, 0};

// Endpoint 0's handlers run in interrupt context without the lock, which the I-class start
// requires.
void ep0_transmit(USBDriver* usbp, const uint8_t* buf, size_t n) {
  chSysLockFromISR();
  usbStartTransmitI(usbp, 0, buf, n);
  chSysUnlockFromISR();
}

void ep0_receive(USBDriver* usbp, uint8_t* buf, size_t n) {
  chSysLockFromISR();
  usbStartReceiveI(usbp, 0, buf, n);
  chSysUnlockFromISR();
}

// Refuses the request by stalling both directions. The error state lasts until the next SETUP or
// reset puts endpoint 0 back to waiting.
void ep0_error(USBDriver* usbp) {
  usb_lld_stall_in(usbp, 0);
  usb_lld_stall_out(usbp, 0);
  usbp->ep0state = USB_EP0_ERROR;
  invoke_event(usbp, USB_EVENT_STALLED);
}

// Runs as the end callback of SET_ADDRESS, so the status packet still goes out under the old
// address. The address is the low byte of wValue, already checked to be at most 127.
void set_address_done(USBDriver* usbp) {
  usbp->address = usbp->setup[2];
  usb_lld_set_address(usbp);
  invoke_event(usbp, USB_EVENT_ADDRESS);
  // Back to the default state on address 0 (USB 2.0 9.4.6).
  set_state(usbp, usbp->address != 0 ? USB_SELECTED : USB_READY);
}

// Whether `value` names one of the device's configurations.
bool configuration_exists(USBDriver* usbp, uint8_t value) {
  const USBDescriptor* dev = usbp->config->get_descriptor_cb(usbp, USB_DESCRIPTOR_DEVICE, 0, 0);
  // Byte 17, the last of the 18-byte device descriptor, is bNumConfigurations. Without a usable
  // device descriptor a single configuration is assumed.
  const unsigned count = (dev != nullptr && dev->ud_size >= USB_DESC_DEVICE_SIZE) ? dev->ud_string[17] : 1U;
  for (unsigned i = 0; i < count; ++i) {
    const USBDescriptor* cfg =
        usbp->config->get_descriptor_cb(usbp, USB_DESCRIPTOR_CONFIGURATION, static_cast<uint8_t>(i), 0);
    // Byte 5 is bConfigurationValue. It is compared instead of the index because the two are
    // independent: index 0 commonly carries value 1.
    if (cfg != nullptr && cfg->ud_size >= USB_DESC_CONFIGURATION_SIZE && cfg->ud_string[5] == value) return true;
  }
  return false;
}

// Validates everything before touching the state, so a refused request leaves the current
// configuration running. Selecting the configuration already in use still closes and reopens it.
bool set_configuration(USBDriver* usbp, uint16_t value) {
  if (value > 0xFF) return false;
  if (usbp->state != USB_SELECTED && usbp->state != USB_ACTIVE) return false;
  const uint8_t n = static_cast<uint8_t>(value);
  // Value 0 means "unconfigured" and needs no descriptor.
  if (n != 0 && !configuration_exists(usbp, n)) return false;
  if (usbp->state == USB_ACTIVE) {
    chSysLockFromISR();
    // Must come before the state change, since it asserts USB_ACTIVE.
    usbDisableEndpointsI(usbp);
    usbp->configuration = 0;
    set_state(usbp, USB_SELECTED);
    chSysUnlockFromISR();
    invoke_event(usbp, USB_EVENT_UNCONFIGURED);
  }
  if (n != 0) {
    usbp->configuration = n;
    // The state is ACTIVE before the event, because usbInitEndpointI asserts that state when the
    // callback opens its endpoints.
    set_state(usbp, USB_ACTIVE);
    invoke_event(usbp, USB_EVENT_CONFIGURED);
  }
  usbSetupTransfer(usbp, nullptr, 0, nullptr);
  return true;
}

// The endpoint a request's wIndex names, or -1 for one that is not open.
int open_endpoint(USBDriver* usbp, uint16_t windex, bool* in) {
  // The low four bits are the number and bit 7 the direction: 0x81 gives endpoint 1 with *in true.
  const unsigned ep = windex & 0x0FU;
  *in = (windex & 0x80U) != 0;
  if (ep > USB_MAX_ENDPOINTS || usbp->epc[ep] == nullptr) return -1;
  const USBEndpointConfig* c = usbp->epc[ep];
  // A one-directional endpoint is open only on the side that has a state structure. Endpoint 0
  // always has both.
  if (ep != 0 && (*in ? c->in_state == nullptr : c->out_state == nullptr)) return -1;
  return static_cast<int>(ep);
}

// Returns false for a request it refuses, which ep0_setup turns into a stall. On true, ep0next,
// ep0n and ep0endcb describe the data stage; nothing has been sent yet.
bool default_request(USBDriver* usbp) {
  const uint8_t rtype = usbp->setup[0];
  if ((rtype & USB_RTYPE_TYPE_MASK) != USB_RTYPE_TYPE_STD) return false;
  const uint16_t wvalue = usbFetchWord(&usbp->setup[2]);
  const uint16_t windex = usbFetchWord(&usbp->setup[4]);
  const uint16_t wlength = usbFetchWord(&usbp->setup[6]);
  // Packs direction, recipient and request code into one number for the switch. GET_DESCRIPTOR for
  // the device is 0x80 and 6, giving 0x8006; CLEAR_FEATURE for an endpoint is 0x02 and 1, giving
  // 0x0201. The type bits can be left out because only standard requests get this far.
  const unsigned key = (static_cast<unsigned>(rtype & (USB_RTYPE_DIR_MASK | USB_RTYPE_RECIPIENT_MASK)) << 8) |
                       usbp->setup[1];
  constexpr auto k = [](unsigned dir_recipient, unsigned request) { return (dir_recipient << 8) | request; };
  bool in = false;
  switch (key) {
    case k(USB_RTYPE_DIR_DEV2HOST | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_GET_STATUS):
      // The word is sent straight from memory; the chip's little-endian order is the one USB uses.
      usbSetupTransfer(usbp, reinterpret_cast<uint8_t*>(&usbp->status), 2, nullptr);
      return true;
    case k(USB_RTYPE_DIR_HOST2DEV | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_CLEAR_FEATURE):
    case k(USB_RTYPE_DIR_HOST2DEV | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_SET_FEATURE):
      if (wvalue != USB_FEATURE_DEVICE_REMOTE_WAKEUP) return false;
      // Bit 1 is the remote wake-up flag that GET_STATUS reports.
      if (usbp->setup[1] == USB_REQ_SET_FEATURE) usbp->status |= 2U;
      else usbp->status &= static_cast<uint16_t>(~2U);
      usbSetupTransfer(usbp, nullptr, 0, nullptr);
      return true;
    case k(USB_RTYPE_DIR_HOST2DEV | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_SET_ADDRESS):
      if (wvalue > 127 || windex != 0 || wlength != 0 || usbp->state == USB_ACTIVE) return false;
      // The address is only recorded at the end of the status stage, by set_address_done.
      usbSetupTransfer(usbp, nullptr, 0, set_address_done);
      return true;
    case k(USB_RTYPE_DIR_DEV2HOST | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_GET_DESCRIPTOR): {
      const USBDescriptor* dp =
          usbp->config->get_descriptor_cb(usbp, usbp->setup[3], usbp->setup[2], windex);
      if (dp == nullptr || dp->ud_string == nullptr) return false;
      // The descriptor is sent from where it lies, so it must stay valid until the transfer ends.
      // A size above wLength is cut in ep0_setup.
      usbSetupTransfer(usbp, const_cast<uint8_t*>(dp->ud_string), dp->ud_size, nullptr);
      return true;
    }
    case k(USB_RTYPE_DIR_DEV2HOST | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_GET_CONFIGURATION):
      usbSetupTransfer(usbp, &usbp->configuration, 1, nullptr);
      return true;
    case k(USB_RTYPE_DIR_HOST2DEV | USB_RTYPE_RECIPIENT_DEVICE, USB_REQ_SET_CONFIGURATION):
      return set_configuration(usbp, wvalue);
    case k(USB_RTYPE_DIR_DEV2HOST | USB_RTYPE_RECIPIENT_INTERFACE, USB_REQ_GET_STATUS):
      if (usbp->state != USB_ACTIVE) return false;
      usbSetupTransfer(usbp, const_cast<uint8_t*>(kZeroStatus), 2, nullptr);
      return true;
    case k(USB_RTYPE_DIR_DEV2HOST | USB_RTYPE_RECIPIENT_ENDPOINT, USB_REQ_GET_STATUS): {
      const int ep = open_endpoint(usbp, windex, &in);
      if (ep < 0) return false;
      // Read back from the core, so the answer also reflects stalls made through usbStallTransmitI
      // and usbStallReceiveI.
      const bool halted = in ? usb_lld_in_stalled(usbp, static_cast<usbep_t>(ep))
                             : usb_lld_out_stalled(usbp, static_cast<usbep_t>(ep));
      usbSetupTransfer(usbp, const_cast<uint8_t*>(halted ? kHaltedStatus : kZeroStatus), 2, nullptr);
      return true;
    }
    case k(USB_RTYPE_DIR_HOST2DEV | USB_RTYPE_RECIPIENT_ENDPOINT, USB_REQ_CLEAR_FEATURE):
    case k(USB_RTYPE_DIR_HOST2DEV | USB_RTYPE_RECIPIENT_ENDPOINT, USB_REQ_SET_FEATURE): {
      if (wvalue != USB_FEATURE_ENDPOINT_HALT) return false;
      const int ep = open_endpoint(usbp, windex, &in);
      if (ep < 0) return false;
      // Endpoint 0's halt is cleared by the next SETUP anyway.
      if (ep != 0) {
        const auto e = static_cast<usbep_t>(ep);
        const bool on = usbp->setup[1] == USB_REQ_SET_FEATURE;
        if (in) on ? usb_lld_stall_in(usbp, e) : usb_lld_clear_in(usbp, e);
        else on ? usb_lld_stall_out(usbp, e) : usb_lld_clear_out(usbp, e);
      }
      usbSetupTransfer(usbp, nullptr, 0, nullptr);
      return true;
    }
    default:
      // SET_DESCRIPTOR, GET/SET_INTERFACE, SYNCH_FRAME and anything unknown.
      return false;
  }
}

void ep0_setup(USBDriver* usbp, usbep_t) {
  usbp->ep0state = USB_EP0_WAITING_SETUP;
  // Cleared before the hook, so a handler that accepts without calling usbSetupTransfer gets an
  // empty data stage and not the previous request's buffer.
  usbSetupTransfer(usbp, nullptr, 0, nullptr);
  const usbreqhandler_t hook = usbp->config->requests_hook_cb;
  // The hook goes first and can therefore override a standard request; default_request runs only
  // when it declines.
  if (!((hook != nullptr && hook(usbp)) || default_request(usbp))) {
    ep0_error(usbp);
    return;
  }
  const size_t wlength = usbFetchWord(&usbp->setup[6]);
  // Never send more than the host asked for: an 18-byte device descriptor requested with wLength 8
  // is cut to 8.
  if (usbp->ep0n > wlength) usbp->ep0n = wlength;
  const bool dev2host = (usbp->setup[0] & USB_RTYPE_DIR_MASK) == USB_RTYPE_DIR_DEV2HOST;
  if (dev2host && wlength > 0) {
    if (usbp->ep0n > 0) {
      usbp->ep0state = USB_EP0_TX;
      ep0_transmit(usbp, usbp->ep0next, usbp->ep0n);
    } else {
      // The host expects a data stage but there is nothing to send, so an empty packet stands for
      // it.
      usbp->ep0state = USB_EP0_WAITING_TX0;
      ep0_transmit(usbp, nullptr, 0);
    }
  } else if (!dev2host && usbp->ep0n < wlength) {
    // The host would send more than the request takes: refused.
    ep0_error(usbp);
  } else if (!dev2host && usbp->ep0n > 0) {
    usbp->ep0state = USB_EP0_RX;
    ep0_receive(usbp, usbp->ep0next, usbp->ep0n);
  } else {
    // With no data stage the status is an empty IN packet, whatever the direction bit says.
    usbp->ep0state = USB_EP0_SENDING_STS;
    ep0_transmit(usbp, nullptr, 0);
  }
}

void ep0_in(USBDriver* usbp, usbep_t) {
  switch (usbp->ep0state) {
    case USB_EP0_TX: {
      // A reply shorter than asked that ends on a full packet is closed by
      // a zero-length packet.
      const size_t wlength = usbFetchWord(&usbp->setup[6]);
      // With 64-byte packets, a 128-byte reply to a request for 255 ends on a full packet, so the
      // host would keep waiting. A reply of 18 ends short, and one of exactly wLength needs no
      // closing packet either.
      if (usbp->ep0n < wlength && usbp->ep0n % kEp0Size == 0) {
        usbp->ep0state = USB_EP0_WAITING_TX0;
        ep0_transmit(usbp, nullptr, 0);
        return;
      }
      [[fallthrough]];
    }
    case USB_EP0_WAITING_TX0:
      usbp->ep0state = USB_EP0_WAITING_STS;
      // After data to the host, the status stage runs the other way: an empty OUT packet.
      ep0_receive(usbp, nullptr, 0);
      return;
    case USB_EP0_SENDING_STS:
      // Set before the callback, so the state already reads as idle while ep0endcb runs.
      usbp->ep0state = USB_EP0_WAITING_SETUP;
      if (usbp->ep0endcb != nullptr) usbp->ep0endcb(usbp);
      return;
    default:
      ep0_error(usbp);
      return;
  }
}

void ep0_out(USBDriver* usbp, usbep_t) {
  switch (usbp->ep0state) {
    case USB_EP0_RX:
      // The received data is complete, but ep0endcb waits until the status packet has gone out.
      usbp->ep0state = USB_EP0_SENDING_STS;
      ep0_transmit(usbp, nullptr, 0);
      return;
    case USB_EP0_WAITING_STS:
      // A status packet must be empty; data here means the host and device disagree on the stage.
      if (usbp->epc[0]->out_state->rxcnt != 0) {
        ep0_error(usbp);
        return;
      }
      usbp->ep0state = USB_EP0_WAITING_SETUP;
      if (usbp->ep0endcb != nullptr) usbp->ep0endcb(usbp);
      return;
    default:
      ep0_error(usbp);
      return;
  }
}

}  // namespace

// --------------------------------------------------- the core's interrupts

void usb_isr_reset(USBDriver* usbp) {
  // A stopped driver has no session to reset.
  if (usbp->state == USB_STOP || usbp->state == USB_UNINIT) return;
  usb_lld_reset(usbp);
  set_state(usbp, USB_READY);
  usbp->status = 0;
  usbp->address = 0;
  usbp->configuration = 0;
  usbp->transmitting = 0;
  usbp->receiving = 0;
  // The class driver's endpoints are forgotten here and have to be opened again after the next
  // SET_CONFIGURATION.
  for (auto& e : usbp->epc) e = nullptr;
  usbp->ep0state = USB_EP0_WAITING_SETUP;
  std::memset(&ep0_in_state, 0, sizeof ep0_in_state);
  std::memset(&ep0_out_state, 0, sizeof ep0_out_state);
  // Installed before usb_lld_init_endpoint, which receives only the endpoint number, and before
  // the event, so the callback finds endpoint 0 ready.
  usbp->epc[0] = &ep0config;
  usb_lld_init_endpoint(usbp, 0);
  invoke_event(usbp, USB_EVENT_RESET);
}

void usb_isr_suspend(USBDriver* usbp) {
  const usbstate_t s = usbp->state;
  // Also keeps a second suspend from replacing the saved state with SUSPENDED.
  if (s != USB_READY && s != USB_SELECTED && s != USB_ACTIVE) return;
  usbp->saved_state = s;
  set_state(usbp, USB_SUSPENDED);
  invoke_event(usbp, USB_EVENT_SUSPEND);
}

void usb_isr_sof(USBDriver* usbp) {
  if (usbp->config != nullptr && usbp->config->sof_cb != nullptr) usbp->config->sof_cb(usbp);
}

void usb_isr_setup(USBDriver* usbp) {
  const USBEndpointConfig* c = usbp->epc[0];
  // No bus reset has installed endpoint 0 since the driver was started.
  if (c == nullptr) return;
  // A SETUP ends whatever endpoint 0 had pending.
  usbp->transmitting &= static_cast<uint16_t>(~1U);
  // Left set, the bits would trip the "already transmitting" and "already receiving" asserts when
  // the new request starts its stages.
  usbp->receiving &= static_cast<uint16_t>(~1U);
  if (c->setup_cb != nullptr) c->setup_cb(usbp, 0);
}

void usb_isr_in_complete(USBDriver* usbp, usbep_t ep) {
  const USBEndpointConfig* c = usbp->epc[ep];
  // Cleared before the callback, so in_cb can start the next transfer on the same endpoint.
  usbp->transmitting &= static_cast<uint16_t>(~(1U << ep));
  if (c->in_cb != nullptr) c->in_cb(usbp, ep);
}

void usb_isr_out_complete(USBDriver* usbp, usbep_t ep) {
  const USBEndpointConfig* c = usbp->epc[ep];
  usbp->receiving &= static_cast<uint16_t>(~(1U << ep));
  if (c->out_cb != nullptr) c->out_cb(usbp, ep);
}

// ------------------------------------------------------------------- API

void usbInit(void) { usbObjectInit(&USBD1); }

// Zeroing gives USB_UNINIT, so the change to USB_STOP is a real one and gets traced.
void usbObjectInit(USBDriver* usbp) {
  std::memset(usbp, 0, sizeof *usbp);
  usbp->otg = OTG_FS;
  set_state(usbp, USB_STOP);
}

// Leaves the driver READY but without endpoint 0, which is installed only by the bus reset that
// follows connection. The configuration is kept by pointer and must outlive its use.
void usbStart(USBDriver* usbp, const USBConfig* config) {
  // One OTG FS core on this chip.
  osalDbgCheck(usbp == &USBD1 && config != nullptr && config->get_descriptor_cb != nullptr);
  osalSysLock();
  osalDbgAssert(usbp->state == USB_STOP || usbp->state == USB_READY, "invalid state");
  usbp->config = config;
  for (auto& e : usbp->epc) e = nullptr;
  usb_lld_start(usbp);
  set_state(usbp, USB_READY);
  osalSysUnlock();
}

// Drops pending transfers without running their completion callbacks, so a thread waiting on one
// must be woken by other means.
void usbStop(USBDriver* usbp) {
  osalDbgCheck(usbp == &USBD1);
  osalSysLock();
  osalDbgAssert(usbp->state != USB_UNINIT, "invalid state");
  usb_lld_stop(usbp);
  usbp->transmitting = 0;
  usbp->receiving = 0;
  for (auto& e : usbp->epc) e = nullptr;
  set_state(usbp, USB_STOP);
  osalSysUnlock();
}

void usbConnectBus(USBDriver* usbp) { usb_lld_connect_bus(usbp); }

void usbDisconnectBus(USBDriver* usbp) { usb_lld_disconnect_bus(usbp); }

uint16_t usbGetFrameNumberX(USBDriver* usbp) { return usb_lld_get_frame_number(usbp); }

// Opens one endpoint from 1 to 3 while the device is configured. The configuration and its state
// structures are used in place, so they must stay valid until the endpoint is disabled. Reopening
// needs usbDisableEndpointsI or a reset first.
void usbInitEndpointI(USBDriver* usbp, usbep_t ep, const USBEndpointConfig* epcp) {
  osalDbgCheckClassI();
  osalDbgCheck(usbp != nullptr && epcp != nullptr && ep >= 1 && ep <= USB_MAX_ENDPOINTS);
  osalDbgAssert(usbp->state == USB_ACTIVE, "invalid state");
  osalDbgAssert(usbp->epc[ep] == nullptr, "already initialized");
  // A null state means the endpoint lacks that direction.
  if (epcp->in_state != nullptr) std::memset(epcp->in_state, 0, sizeof *epcp->in_state);
  if (epcp->out_state != nullptr) std::memset(epcp->out_state, 0, sizeof *epcp->out_state);
  usbp->epc[ep] = epcp;
  usb_lld_init_endpoint(usbp, ep);
}

void usbDisableEndpointsI(USBDriver* usbp) {
  osalDbgCheckClassI();
  osalDbgCheck(usbp != nullptr);
  osalDbgAssert(usbp->state == USB_ACTIVE, "invalid state");
  // Bit 0 survives because endpoint 0 is usually in the middle of the very request that closes the
  // others: 0b0101 becomes 0b0001.
  usbp->transmitting &= 1U;
  usbp->receiving &= 1U;
  for (unsigned i = 1; i <= USB_MAX_ENDPOINTS; ++i) usbp->epc[i] = nullptr;
  usb_lld_disable_endpoints(usbp);
}

// Starts an IN transfer and returns at once; in_cb reports the end. The buffer must stay valid
// until then. A size of 0 sends an empty packet and allows a null buffer.
void usbStartTransmitI(USBDriver* usbp, usbep_t ep, const uint8_t* buf, size_t n) {
  osalDbgCheckClassI();
  osalDbgCheck(usbp != nullptr && ep <= USB_MAX_ENDPOINTS && (buf != nullptr || n == 0));
  osalDbgAssert(!usbGetTransmitStatusI(usbp, ep), "already transmitting");
  const USBEndpointConfig* c = usbp->epc[ep];
  osalDbgAssert(c != nullptr && c->in_state != nullptr, "endpoint not initialized");
  // The busy bit and the fields below are in place before the core starts, since usb_lld_start_in
  // is given only the endpoint number. Endpoint 2 sets bit 0x0004.
  usbp->transmitting |= static_cast<uint16_t>(1U << ep);
  c->in_state->txbuf = buf;
  c->in_state->txsize = n;
  c->in_state->txcnt = 0;
  usb_lld_start_in(usbp, ep);
}

// The receiving counterpart, with its own busy bits, so one endpoint can send and receive at the
// same time. After out_cb, rxcnt tells how much arrived, which may be less than n.
void usbStartReceiveI(USBDriver* usbp, usbep_t ep, uint8_t* buf, size_t n) {
  osalDbgCheckClassI();
  osalDbgCheck(usbp != nullptr && ep <= USB_MAX_ENDPOINTS && (buf != nullptr || n == 0));
  osalDbgAssert(!usbGetReceiveStatusI(usbp, ep), "already receiving");
  const USBEndpointConfig* c = usbp->epc[ep];
  osalDbgAssert(c != nullptr && c->out_state != nullptr, "endpoint not initialized");
  usbp->receiving |= static_cast<uint16_t>(1U << ep);
  c->out_state->rxbuf = buf;
  c->out_state->rxsize = n;
  c->out_state->rxcnt = 0;
  usb_lld_start_out(usbp, ep);
}

bool usbStallTransmitI(USBDriver* usbp, usbep_t ep) {
  osalDbgCheckClassI();
  osalDbgCheck(usbp != nullptr && ep <= USB_MAX_ENDPOINTS);
  // A transfer in progress is left alone; the caller can try again once it has completed.
  if (usbGetTransmitStatusI(usbp, ep)) return true;
  usb_lld_stall_in(usbp, ep);
  return false;
}

bool usbStallReceiveI(USBDriver* usbp, usbep_t ep) {
  osalDbgCheckClassI();
  osalDbgCheck(usbp != nullptr && ep <= USB_MAX_ENDPOINTS);
  // Only the OUT side counts here: a pending IN transfer on the same endpoint does not prevent the
  // stall.
  if (usbGetReceiveStatusI(usbp, ep)) return true;
  usb_lld_stall_out(usbp, ep);
  return false;
}
