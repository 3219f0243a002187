#include "hal_usb_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "stm32_irq.h"
#include "stm32_isr.h"

namespace {

// FIFO memory in words: the receive FIFO first, endpoint 0's transmit
// FIFO (one packet) after it, the other endpoints' from there on.
constexpr uint32_t kFifoWords = 320;
constexpr uint32_t kRxFifoWords = 128;
constexpr uint32_t kTx0FifoWords = 16;
constexpr uint32_t kMinTxFifoWords = 16;
constexpr uint32_t kFirstEpFifo = kRxFifoWords + kTx0FifoWords;
// The USB turnaround for a 168 MHz AHB clock.
constexpr uint32_t kTrdt = 6;
constexpr uint32_t kSetupPackets = 3;

uint32_t words(size_t bytes) { return static_cast<uint32_t>((bytes + 3) / 4); }

uint16_t in_max(USBDriver* usbp, usbep_t ep) { return usbp->epc[ep]->in_maxsize; }
uint16_t out_max(USBDriver* usbp, usbep_t ep) { return usbp->epc[ep]->out_maxsize; }

void flush_tx(stm32_otg_t* otg, uint32_t fifo) {
  otg->GRSTCTL = GRSTCTL_TXFFLSH | GRSTCTL_TXFNUM(fifo);
  while ((otg->GRSTCTL & GRSTCTL_TXFFLSH) != 0) {
  }
}

void flush_rx(stm32_otg_t* otg) {
  otg->GRSTCTL = GRSTCTL_RXFFLSH;
  while ((otg->GRSTCTL & GRSTCTL_RXFFLSH) != 0) {
  }
}

uint32_t ep_type(uint32_t mode) {
  switch (mode & USB_EP_MODE_TYPE) {
    case USB_EP_MODE_TYPE_ISOC: return DIEPCTL_EPTYP_ISO;
    case USB_EP_MODE_TYPE_BULK: return DIEPCTL_EPTYP_BULK;
    case USB_EP_MODE_TYPE_INTR: return DIEPCTL_EPTYP_INTR;
    default: return DIEPCTL_EPTYP_CTRL;
  }
}

// Programs the next stretch of an IN transfer: all of it, or one packet on
// endpoint 0.
void program_in(USBDriver* usbp, usbep_t ep) {
  stm32_otg_t* otg = usbp->otg;
  USBInEndpointState* st = usbp->epc[ep]->in_state;
  const size_t mps = in_max(usbp, ep);
  const size_t left = st->txsize - st->txcnt;
  const size_t n = ep == 0 && left > mps ? mps : left;
  const size_t packets = n == 0 ? 1 : (n + mps - 1) / mps;
  st->txstretch = n;
  st->txqueued = 0;
  otg->ie[ep].DIEPTSIZ = DIEPTSIZ_PKTCNT(packets) | DIEPTSIZ_XFRSIZ(n);
  otg->ie[ep].DIEPCTL = otg->ie[ep].DIEPCTL | DIEPCTL_EPENA | DIEPCTL_CNAK;
  // The FIFO is filled as it empties.
  if (n > 0) otg->DIEPEMPMSK = otg->DIEPEMPMSK | (1U << ep);
}

// Whole packets while they fit in the transmit FIFO.
void fill_fifo(USBDriver* usbp, usbep_t ep) {
  stm32_otg_t* otg = usbp->otg;
  USBInEndpointState* st = usbp->epc[ep]->in_state;
  const size_t mps = in_max(usbp, ep);
  while (st->txqueued < st->txstretch) {
    const size_t chunk = st->txstretch - st->txqueued < mps ? st->txstretch - st->txqueued : mps;
    if ((otg->ie[ep].DTXFSTS & 0xFFFFU) < words(chunk)) return;
    const uint8_t* p = st->txbuf + st->txcnt + st->txqueued;
    for (size_t i = 0; i < chunk; i += 4) {
      uint32_t w = 0;
      for (size_t b = 0; b < 4 && i + b < chunk; ++b) w |= static_cast<uint32_t>(p[i + b]) << (8 * b);
      otg->FIFO[ep] = w;
    }
    st->txqueued += chunk;
  }
  otg->DIEPEMPMSK = otg->DIEPEMPMSK & ~(1U << ep);
}

void program_out(USBDriver* usbp, usbep_t ep) {
  stm32_otg_t* otg = usbp->otg;
  USBOutEndpointState* st = usbp->epc[ep]->out_state;
  const size_t mps = out_max(usbp, ep);
  const size_t left = st->rxsize - st->rxcnt;
  const size_t packets = ep == 0 || left == 0 ? 1 : (left + mps - 1) / mps;
  st->rxlast = 0;
  otg->oe[ep].DOEPTSIZ = (ep == 0 ? DOEPTSIZ_STUPCNT(kSetupPackets) : 0U) | DOEPTSIZ_PKTCNT(packets) |
                         DOEPTSIZ_XFRSIZ(packets * mps);
  otg->oe[ep].DOEPCTL = otg->oe[ep].DOEPCTL | DOEPCTL_EPENA | DOEPCTL_CNAK;
}

// One entry of the receive FIFO into the buffer it belongs to.
void receive_one(USBDriver* usbp) {
  stm32_otg_t* otg = usbp->otg;
  const uint32_t sts = otg->GRXSTSP;
  const usbep_t ep = static_cast<usbep_t>(sts & GRXSTSP_EPNUM_MASK);
  const size_t n = (sts & GRXSTSP_BCNT_MASK) >> GRXSTSP_BCNT_OFF;
  switch (sts & GRXSTSP_PKTSTS_MASK) {
    case GRXSTSP_SETUP_DATA:
      for (size_t i = 0; i < 8; i += 4) {
        const uint32_t w = otg->FIFO[0];
        for (size_t b = 0; b < 4; ++b) usbp->setup[i + b] = static_cast<uint8_t>(w >> (8 * b));
      }
      break;
    case GRXSTSP_OUT_DATA: {
      const USBEndpointConfig* c = ep <= USB_MAX_ENDPOINTS ? usbp->epc[ep] : nullptr;
      USBOutEndpointState* st = c != nullptr ? c->out_state : nullptr;
      for (size_t i = 0; i < n; i += 4) {
        const uint32_t w = otg->FIFO[0];
        // Bytes beyond the buffer are read and dropped.
        for (size_t b = 0; b < 4 && i + b < n; ++b)
          if (st != nullptr && st->rxbuf != nullptr && st->rxcnt < st->rxsize)
            st->rxbuf[st->rxcnt++] = static_cast<uint8_t>(w >> (8 * b));
      }
      if (st != nullptr) st->rxlast = n;
      break;
    }
    default: break;  // completions: the endpoint's interrupt follows
  }
}

void serve_out_endpoint(USBDriver* usbp, usbep_t ep) {
  stm32_otg_t* otg = usbp->otg;
  const uint32_t epint = otg->oe[ep].DOEPINT & otg->DOEPMSK;
  otg->oe[ep].DOEPINT = epint;
  if ((epint & DOEPINT_XFRC) != 0 && usbp->epc[ep] != nullptr && usbp->epc[ep]->out_state != nullptr) {
    USBOutEndpointState* st = usbp->epc[ep]->out_state;
    // Endpoint 0 goes on while its packets come full and room is left.
    if (ep == 0 && st->rxlast == out_max(usbp, 0) && st->rxcnt < st->rxsize) program_out(usbp, 0);
    else usb_isr_out_complete(usbp, ep);
  }
  if ((epint & DOEPINT_STUP) != 0) {
    // What endpoint 0 was still sending belongs to the transfer the SETUP ends.
    if ((otg->ie[0].DIEPCTL & DIEPCTL_EPENA) != 0) {
      otg->ie[0].DIEPCTL = otg->ie[0].DIEPCTL | DIEPCTL_SNAK | DIEPCTL_EPDIS;
      otg->ie[0].DIEPINT = DIEPINT_EPDISD;
    }
    otg->DIEPEMPMSK = otg->DIEPEMPMSK & ~1U;
    flush_tx(otg, 0);
    usb_isr_setup(usbp);
  }
}

void serve_in_endpoint(USBDriver* usbp, usbep_t ep) {
  stm32_otg_t* otg = usbp->otg;
  const bool fifo_watched = ((otg->DIEPEMPMSK >> ep) & 1U) != 0;
  const uint32_t epint = otg->ie[ep].DIEPINT & (otg->DIEPMSK | (fifo_watched ? DIEPINT_TXFE : 0U));
  otg->ie[ep].DIEPINT = epint & ~DIEPINT_TXFE;
  if (usbp->epc[ep] == nullptr || usbp->epc[ep]->in_state == nullptr) return;
  if ((epint & DIEPINT_XFRC) != 0) {
    USBInEndpointState* st = usbp->epc[ep]->in_state;
    otg->DIEPEMPMSK = otg->DIEPEMPMSK & ~(1U << ep);
    st->txcnt += st->txstretch;
    if (ep == 0 && st->txcnt < st->txsize) program_in(usbp, 0);
    else usb_isr_in_complete(usbp, ep);
  } else if ((epint & DIEPINT_TXFE) != 0) {
    fill_fifo(usbp, ep);
  }
}

void serve_interrupt(USBDriver* usbp) {
  stm32_otg_t* otg = usbp->otg;
  const uint32_t sts = otg->GINTSTS & otg->GINTMSK;
  otg->GINTSTS = sts;
  if (sts & GINTSTS_USBRST) usb_isr_reset(usbp);
  if (sts & GINTSTS_USBSUSP) usb_isr_suspend(usbp);
  if (sts & GINTSTS_SOF) usb_isr_sof(usbp);
  if (sts & GINTSTS_RXFLVL) {
    while ((otg->GINTSTS & GINTSTS_RXFLVL) != 0) receive_one(usbp);
  }
  if (sts & (GINTSTS_OEPINT | GINTSTS_IEPINT)) {
    const uint32_t daint = otg->DAINT & otg->DAINTMSK;
    for (usbep_t ep = 0; ep <= USB_MAX_ENDPOINTS; ++ep) {
      if ((daint >> (16 + ep)) & 1U) serve_out_endpoint(usbp, ep);
      if ((daint >> ep) & 1U) serve_in_endpoint(usbp, ep);
    }
  }
}

}  // namespace

OSAL_IRQ_HANDLER(STM32_OTG1_HANDLER) {
  OSAL_IRQ_PROLOGUE();
  serve_interrupt(&USBD1);
  OSAL_IRQ_EPILOGUE();
}

namespace {
// Polls of a core status bit: far more than its reset takes.
constexpr uint32_t kCorePolls = 200000U;
}  // namespace

void usb_lld_start(USBDriver* usbp) {
  stm32_otg_t* otg = usbp->otg;
  if (usbp->state == USB_STOP) {
    rccEnableAHB2(RCC_AHB2ENR_OTGFSEN);
    nvicEnableVector(OTG_FS_IRQn, STM32_USB_IRQ_PRIORITY);
  }
  // Device mode, then the core's soft reset.
  otg->GUSBCFG = GUSBCFG_FDMOD | GUSBCFG_TRDT(kTrdt) | GUSBCFG_PHYSEL;
  // Bounded: a core that never goes idle or out of its reset (not clocked,
  // or not there) leaves the device unconnected instead of hanging the
  // start-up.
  uint32_t n = kCorePolls;
  while (((otg->GINTSTS & GINTSTS_CMOD) != 0) & (--n != 0)) {
  }
  n = kCorePolls;
  while (((otg->GRSTCTL & GRSTCTL_AHBIDL) == 0) & (--n != 0)) {
  }
  otg->GRSTCTL = GRSTCTL_CSRST;
  n = kCorePolls;
  while (((otg->GRSTCTL & GRSTCTL_CSRST) != 0) & (--n != 0)) {
  }
  // Transceiver on, VBUS sensed as the B device.
  otg->GCCFG = GCCFG_VBUSASEN | GCCFG_VBUSBSEN | GCCFG_PWRDWN;
  otg->PCGCCTL = 0;
  otg->DCFG = (otg->DCFG & ~(DCFG_DSPD_MASK | DCFG_DAD_MASK)) | DCFG_DSPD_FS11;
  otg->GRXFSIZ = GRXFSIZ_RXFD(kRxFifoWords);
  otg->DIEPTXF0 = DIEPTXF_INEPTXFD(kTx0FifoWords) | DIEPTXF_INEPTXSA(kRxFifoWords);
  usbp->fifo_next = kFirstEpFifo;
  flush_tx(otg, 0x10);
  flush_rx(otg);
  otg->DIEPMSK = DIEPMSK_XFRCM;
  otg->DOEPMSK = DOEPMSK_XFRCM | DOEPMSK_STUPM;
  otg->DAINTMSK = 0;
  otg->GINTSTS = 0xFFFFFFFFU;
  otg->GINTMSK = GINTMSK_USBRSTM | GINTMSK_USBSUSPM | GINTMSK_RXFLVLM | GINTMSK_IEPM | GINTMSK_OEPM |
                 (usbp->config->sof_cb != nullptr ? GINTMSK_SOFM : 0U);
  otg->GAHBCFG = GAHBCFG_GINTMSK;
}

void usb_lld_stop(USBDriver* usbp) {
  stm32_otg_t* otg = usbp->otg;
  if (usbp->state == USB_STOP) return;
  // Transceiver off: the pull-up goes and the host sees the device leave.
  otg->GCCFG = 0;
  otg->GAHBCFG = 0;
  otg->GINTMSK = 0;
  otg->DAINTMSK = 0;
  otg->DIEPEMPMSK = 0;
  for (usbep_t ep = 0; ep <= USB_MAX_ENDPOINTS; ++ep) {
    otg->ie[ep].DIEPCTL = 0;
    otg->oe[ep].DOEPCTL = 0;
  }
  flush_tx(otg, 0x10);
  flush_rx(otg);
  nvicDisableVector(OTG_FS_IRQn);
  rccDisableAHB2(RCC_AHB2ENR_OTGFSEN);
}

void usb_lld_reset(USBDriver* usbp) {
  stm32_otg_t* otg = usbp->otg;
  for (usbep_t ep = 0; ep <= USB_MAX_ENDPOINTS; ++ep) {
    otg->ie[ep].DIEPCTL = ep == 0 ? DIEPCTL_SNAK : 0U;
    otg->oe[ep].DOEPCTL = ep == 0 ? DOEPCTL_SNAK : 0U;
    otg->ie[ep].DIEPINT = 0xFFU;
    otg->oe[ep].DOEPINT = 0xFFU;
  }
  otg->DIEPEMPMSK = 0;
  otg->DAINTMSK = DAINTMSK_IEPM(0) | DAINTMSK_OEPM(0);
  otg->DCFG = otg->DCFG & ~DCFG_DAD_MASK;
  usbp->fifo_next = kFirstEpFifo;
  flush_tx(otg, 0x10);
  flush_rx(otg);
  // SETUPs are taken from here on.
  otg->oe[0].DOEPTSIZ = DOEPTSIZ_STUPCNT(kSetupPackets);
}

void usb_lld_set_address(USBDriver* usbp) {
  usbp->otg->DCFG = (usbp->otg->DCFG & ~DCFG_DAD_MASK) | DCFG_DAD(usbp->address);
}

void usb_lld_connect_bus(USBDriver* usbp) { usbp->otg->DCTL = usbp->otg->DCTL & ~DCTL_SDIS; }

void usb_lld_disconnect_bus(USBDriver* usbp) { usbp->otg->DCTL = usbp->otg->DCTL | DCTL_SDIS; }

uint16_t usb_lld_get_frame_number(USBDriver* usbp) {
  return static_cast<uint16_t>(((usbp->otg->DSTS & DSTS_FNSOF_MASK) >> DSTS_FNSOF_OFF) & 0x7FFU);
}

void usb_lld_init_endpoint(USBDriver* usbp, usbep_t ep) {
  stm32_otg_t* otg = usbp->otg;
  const USBEndpointConfig* c = usbp->epc[ep];
  if (ep == 0) {
    // 64-byte packets: MPSIZ code 0.
    otg->ie[0].DIEPCTL = DIEPCTL_SNAK;
    otg->oe[0].DOEPCTL = DOEPCTL_SNAK;
    otg->DAINTMSK = otg->DAINTMSK | DAINTMSK_IEPM(0) | DAINTMSK_OEPM(0);
    return;
  }
  const uint32_t type = ep_type(c->ep_mode);
  if (c->in_state != nullptr) {
    uint32_t depth = words(c->in_maxsize) * (c->in_multiplier != 0 ? c->in_multiplier : 1U);
    if (depth < kMinTxFifoWords) depth = kMinTxFifoWords;
    osalDbgAssert(usbp->fifo_next + depth <= kFifoWords, "FIFO memory exhausted");
    otg->DIEPTXF[ep - 1] = DIEPTXF_INEPTXFD(depth) | DIEPTXF_INEPTXSA(usbp->fifo_next);
    usbp->fifo_next += depth;
    flush_tx(otg, ep);
    otg->ie[ep].DIEPCTL = DIEPCTL_SD0PID | DIEPCTL_USBAEP | type | DIEPCTL_TXFNUM(ep) |
                          DIEPCTL_MPSIZ(c->in_maxsize) | DIEPCTL_SNAK;
    otg->DAINTMSK = otg->DAINTMSK | DAINTMSK_IEPM(ep);
  }
  if (c->out_state != nullptr) {
    otg->oe[ep].DOEPCTL = DOEPCTL_SD0PID | DOEPCTL_USBAEP | type | DOEPCTL_MPSIZ(c->out_maxsize) | DOEPCTL_SNAK;
    otg->DAINTMSK = otg->DAINTMSK | DAINTMSK_OEPM(ep);
  }
}

void usb_lld_disable_endpoints(USBDriver* usbp) {
  stm32_otg_t* otg = usbp->otg;
  for (usbep_t ep = 1; ep <= USB_MAX_ENDPOINTS; ++ep) {
    if ((otg->ie[ep].DIEPCTL & DIEPCTL_EPENA) != 0) otg->ie[ep].DIEPCTL = DIEPCTL_SNAK | DIEPCTL_EPDIS;
    if ((otg->oe[ep].DOEPCTL & DOEPCTL_EPENA) != 0) otg->oe[ep].DOEPCTL = DOEPCTL_SNAK | DOEPCTL_EPDIS;
    otg->ie[ep].DIEPCTL = 0;
    otg->oe[ep].DOEPCTL = 0;
    otg->ie[ep].DIEPINT = 0xFFU;
    otg->oe[ep].DOEPINT = 0xFFU;
    flush_tx(otg, ep);
  }
  otg->DIEPEMPMSK = otg->DIEPEMPMSK & 1U;
  otg->DAINTMSK = DAINTMSK_IEPM(0) | DAINTMSK_OEPM(0);
  usbp->fifo_next = kFirstEpFifo;
}

void usb_lld_start_in(USBDriver* usbp, usbep_t ep) {
  usbp->epc[ep]->in_state->txcnt = 0;
  program_in(usbp, ep);
}

void usb_lld_start_out(USBDriver* usbp, usbep_t ep) {
  usbp->epc[ep]->out_state->rxcnt = 0;
  program_out(usbp, ep);
}

void usb_lld_stall_in(USBDriver* usbp, usbep_t ep) {
  usbp->otg->ie[ep].DIEPCTL = usbp->otg->ie[ep].DIEPCTL | DIEPCTL_STALL;
}

void usb_lld_stall_out(USBDriver* usbp, usbep_t ep) {
  usbp->otg->oe[ep].DOEPCTL = usbp->otg->oe[ep].DOEPCTL | DOEPCTL_STALL;
}

void usb_lld_clear_in(USBDriver* usbp, usbep_t ep) {
  usbp->otg->ie[ep].DIEPCTL = (usbp->otg->ie[ep].DIEPCTL & ~DIEPCTL_STALL) | DIEPCTL_SD0PID;
}

void usb_lld_clear_out(USBDriver* usbp, usbep_t ep) {
  usbp->otg->oe[ep].DOEPCTL = (usbp->otg->oe[ep].DOEPCTL & ~DOEPCTL_STALL) | DOEPCTL_SD0PID;
}

bool usb_lld_in_stalled(USBDriver* usbp, usbep_t ep) { return (usbp->otg->ie[ep].DIEPCTL & DIEPCTL_STALL) != 0; }

bool usb_lld_out_stalled(USBDriver* usbp, usbep_t ep) {
  return (usbp->otg->oe[ep].DOEPCTL & DOEPCTL_STALL) != 0;
}
