/*
 * Models the USB full-speed core in device mode, between the firmware's registers and a host that
 * calls in with whole transactions. Data to the host goes from FIFO writes into word queues that
 * take_in_packet drains; data from the host becomes receive entries that the firmware pops as a
 * status and then data words. Interrupt status is partly stored and partly derived from FIFO and
 * endpoint state, so changes are followed by update(), which sets the interrupt line. During a
 * transaction settle() lets the firmware's handler run, so it can answer before the next stage.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cpu.h"
#include "model_support.h"
#include "nvic_model.h"
#include "otg_model.h"
#include "stm32_irq.h"
#include "trace.h"

namespace {
// Endpoint registers are numbered by arithmetic: IN endpoint 2's size register is 64 + 4 * 2 + 2 =
// 74, OUT endpoint 1's interrupt register is 96 + 3 * 1 + 1 = 100. The decoders test the ranges
// from the top down, so kFifo must stay the highest.
enum : int {
  kGotgctl, kGotgint, kGahbcfg, kGusbcfg, kGrstctl, kGintsts, kGintmsk, kGrxstsr, kGrxstsp, kGrxfsiz,
  kDieptxf0, kGccfg, kCid, kDieptxf1, kDieptxf2, kDieptxf3, kDcfg, kDctl, kDsts, kDiepmsk, kDoepmsk,
  kDaint, kDaintmsk, kDvbusdis, kDvbuspulse, kDiepempmsk, kPcgcctl,
  kIn = 64,    // + 4 * endpoint + register
  kOut = 96,   // + 3 * endpoint + register
  kFifo = 128  // + endpoint
};
enum : int { kCtl, kInt, kTsiz, kTxfsts };

// Only these bits are cleared by writing 1. Others, such as RXFLVL or IEPINT, are computed in
// gintsts() and go away when their cause does.
constexpr std::uint32_t kGintstsClearable = GINTSTS_MMIS | GINTSTS_SOF | GINTSTS_ESUSP | GINTSTS_USBSUSP |
                                            GINTSTS_USBRST | GINTSTS_ENUMDNE | GINTSTS_ISOODRP | GINTSTS_EOPF |
                                            GINTSTS_IISOIXFR | GINTSTS_INCOMPISOOUT | GINTSTS_CIDSCHG |
                                            GINTSTS_DISCINT | GINTSTS_SRQINT | GINTSTS_WKUPINT;
// Host-mode status bits, set out of reset whatever the mode.
constexpr std::uint32_t kGintstsHostIdle = GINTSTS_NPTXFE | GINTSTS_PTXFE;
constexpr std::uint32_t kEpIntClearable = 0x5Bu;  // endpoint interrupt bits cleared by writing 1
constexpr std::uint32_t kGrxstspEp = GRXSTSP_EPNUM_MASK;

stm32_otg_in_endpoint_t in_block(mcu::OtgFs* c, int ep) {
  const int b = kIn + 4 * ep;
  return {{c, b + kCtl}, {c, b + kInt}, {c, b + kTsiz}, {c, b + kTxfsts}};
}
stm32_otg_out_endpoint_t out_block(mcu::OtgFs* c, int ep) {
  const int b = kOut + 3 * ep;
  return {{c, b + kCtl}, {c, b + kInt}, {c, b + kTsiz}};
}

// FIFO space is counted in words, so a 5-byte packet takes 2 and an empty one none.
std::uint32_t words(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + 3) / 4); }
// Endpoint 0's transfer-size fields are narrower.
std::uint32_t pktcnt_mask(int ep) { return ep == 0 ? 3u : 0x3FFu; }
std::uint32_t xfrsiz_mask(int ep) { return ep == 0 ? 0x7Fu : 0x7FFFFu; }

std::string printf_string(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* fmt, ...) {
  // Longer text is cut at 159 characters.
  char text[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}
}  // namespace

stm32_otg_t::stm32_otg_t(mcu::OtgFs* c)
    : GOTGCTL(c, kGotgctl), GOTGINT(c, kGotgint), GAHBCFG(c, kGahbcfg), GUSBCFG(c, kGusbcfg),
      GRSTCTL(c, kGrstctl), GINTSTS(c, kGintsts), GINTMSK(c, kGintmsk), GRXSTSR(c, kGrxstsr),
      GRXSTSP(c, kGrxstsp), GRXFSIZ(c, kGrxfsiz), DIEPTXF0(c, kDieptxf0), GCCFG(c, kGccfg), CID(c, kCid),
      DIEPTXF{{{c, kDieptxf1}, {c, kDieptxf2}, {c, kDieptxf3}}}, DCFG(c, kDcfg), DCTL(c, kDctl),
      DSTS(c, kDsts), DIEPMSK(c, kDiepmsk), DOEPMSK(c, kDoepmsk), DAINT(c, kDaint), DAINTMSK(c, kDaintmsk),
      DVBUSDIS(c, kDvbusdis), DVBUSPULSE(c, kDvbuspulse), DIEPEMPMSK(c, kDiepempmsk),
      ie{in_block(c, 0), in_block(c, 1), in_block(c, 2), in_block(c, 3)},
      oe{out_block(c, 0), out_block(c, 1), out_block(c, 2), out_block(c, 3)}, PCGCCTL(c, kPcgcctl),
      FIFO{{{c, kFifo}, {c, kFifo + 1}, {c, kFifo + 2}, {c, kFifo + 3}}} {}

namespace mcu {

OtgFs& otg_fs() {
  // Never destroyed: the driver and the cable hold it to the end.
  static OtgFs* instance = build_model([] { return new OtgFs; });
  return *instance;
}

stm32_otg_t* otg_fs_regs() { return otg_fs().regs(); }

OtgFs::OtgFs() : RegisterModel(Bus::kAhb), regs_(this) {
  suspend_event_.bind(&OtgFs::on_suspend, this, vm::event_priority::kDevice);
  frame_event_.bind(&OtgFs::on_frame, this, vm::event_priority::kDevice);
  core_reset();
  vm::usb_link().device = this;
  // The level is copied rather than passed through vbus(), so a cable already powered at
  // construction does not set the session-start interrupt.
  vbus_ = vm::usb_link().vbus;
}

OtgFs::~OtgFs() {
  // Another device may have taken the link since; its pointer is left alone.
  if (vm::usb_link().device == this) vm::usb_link().device = nullptr;
}

// ----------------------------------------------------------------- state

void OtgFs::core_reset() {
  // The configuration stays; the interrupts, the endpoints and the FIFOs'
  // contents go.
  gintsts_ = 0;
  gotgint_ = 0;
  in_ = {};
  out_ = {};
  // Endpoint 0 is active from reset on; the other endpoints stay closed until the firmware sets
  // their USBAEP.
  in_[0].ctl = DIEPCTL_USBAEP;
  out_[0].ctl = DOEPCTL_USBAEP;
  rx_.clear();
  rx_popped_ = false;
  rx_read_ = 0;
  for (auto& f : tx_) f.clear();
  ginak_ = gonak_ = false;
}

std::uint16_t OtgFs::in_max(int ep) const {
  // Endpoint 0 encodes its packet size in two bits: 0 is 64 bytes, 1 is 32, 2 is 16 and 3 is 8.
  // Other endpoints hold the byte count itself.
  if (ep == 0) return static_cast<std::uint16_t>(64u >> (in_[0].ctl & 3u));
  return static_cast<std::uint16_t>(in_[static_cast<std::size_t>(ep)].ctl & DIEPCTL_MPSIZ_MASK);
}

std::uint16_t OtgFs::out_max(int ep) const {
  // Endpoint 0's OUT side has the IN side's packet size.
  if (ep == 0) return in_max(0);
  return static_cast<std::uint16_t>(out_[static_cast<std::size_t>(ep)].ctl & DOEPCTL_MPSIZ_MASK);
}

std::uint32_t OtgFs::rx_capacity() const { return grxfsiz_ & 0xFFFFu; }

std::uint32_t OtgFs::rx_used() const {
  std::uint32_t n = 0;
  // Each entry costs a status word besides its data: 17 words for a 64-byte packet, 1 for a
  // completion.
  for (const RxEntry& e : rx_) n += 1 + words(e.data.size());
  return n;
}

int OtgFs::tx_fifo_of(int ep) const {
  if (ep == 0) return 0;
  const int f = static_cast<int>((in_[static_cast<std::size_t>(ep)].ctl & DIEPCTL_TXFNUM_MASK) >> 22);
  // A FIFO number past the modelled ones falls back to FIFO 0, which keeps the result valid as an
  // index into tx_.
  return f < kEndpoints ? f : 0;
}

std::uint32_t OtgFs::tx_capacity(int fifo) const {
  // The upper half of the size register is the depth in words; the start address in the lower half
  // plays no part, as each FIFO is its own queue.
  return (fifo == 0 ? dieptxf0_ : dieptxf_[static_cast<std::size_t>(fifo - 1)]) >> 16;
}

std::uint32_t OtgFs::tx_space(int fifo) const {
  const std::uint32_t used = static_cast<std::uint32_t>(tx_[static_cast<std::size_t>(fifo)].size());
  const std::uint32_t cap = tx_capacity(fifo);
  // The firmware can shrink a FIFO that still holds words, and the plain subtraction would then
  // wrap around.
  return used < cap ? cap - used : 0;
}

// With a depth of 16 words and TXFELVL clear, the FIFO counts as empty from 8 words down.
bool OtgFs::tx_empty(int fifo) const {
  const std::size_t used = tx_[static_cast<std::size_t>(fifo)].size();
  // TXFELVL: completely empty; otherwise half empty.
  return (gahbcfg_ & GAHBCFG_TXFELVL) != 0 ? used == 0 : used <= tx_capacity(fifo) / 2;
}

// Builds the per-endpoint summary from the masked interrupt bits, with IN endpoints in the low
// half and OUT endpoints from bit 16: OUT endpoint 2 is bit 18. The FIFO-empty condition is not
// stored in intr, and it counts only for endpoints enabled in diepempmsk_.
std::uint32_t OtgFs::daint() const {
  std::uint32_t d = 0;
  for (int ep = 0; ep < kEndpoints; ++ep) {
    const auto i = static_cast<std::size_t>(ep);
    std::uint32_t in = in_[i].intr & diepmsk_;
    if (((diepempmsk_ >> ep) & 1u) != 0 && tx_empty(tx_fifo_of(ep))) in |= DIEPINT_TXFE;
    if (in != 0) d |= 1u << ep;
    if ((out_[i].intr & doepmsk_) != 0) d |= 1u << (16 + ep);
  }
  return d;
}

std::uint32_t OtgFs::gintsts() const {
  std::uint32_t s = gintsts_ | kGintstsHostIdle;
  if (gotgint_ != 0) s |= GINTSTS_OTGINT;
  // While a popped packet's data is still being read the level bit is down, so the remaining words
  // do not raise the interrupt again. It returns with the next entry once the current one is
  // finished.
  if (!rx_.empty() && !rx_popped_) s |= GINTSTS_RXFLVL;
  if (ginak_) s |= GINTSTS_GINAKEFF;
  if (gonak_) s |= GINTSTS_GONAKEFF;
  const std::uint32_t d = daint() & daintmsk_;
  if ((d & 0xFFFFu) != 0) s |= GINTSTS_IEPINT;
  if ((d >> 16) != 0) s |= GINTSTS_OEPINT;
  return s;
}

void OtgFs::update() {
  // The global enable gates the line but not the status, which stays readable for a polling
  // firmware.
  const bool line = (gahbcfg_ & GAHBCFG_GINTMSK) != 0 && (gintsts() & gintmsk_) != 0;
  nvic().set_line(OTG_FS_IRQn, line);
}

// ------------------------------------------------------------- registers

std::uint32_t OtgFs::read_reg(int id) {
  // There is one receive FIFO, so a read at any endpoint's FIFO address takes the next word of the
  // popped packet.
  if (id >= kFifo) return pop_fifo();
  if (id >= kOut) {
    const int ep = (id - kOut) / 3;
    const OutEp& e = out_[static_cast<std::size_t>(ep)];
    switch ((id - kOut) % 3) {
      // Endpoint 0's packet size is stored on the IN side only and is shown here from there.
      case kCtl: return ep == 0 ? (e.ctl & ~DOEPCTL_MPSIZ_MASK) | (in_[0].ctl & 3u) : e.ctl;
      case kInt: return e.intr;
      default: return e.tsiz;
    }
  }
  if (id >= kIn) {
    const int ep = (id - kIn) / 4;
    const InEp& e = in_[static_cast<std::size_t>(ep)];
    switch ((id - kIn) % 4) {
      case kCtl: return e.ctl;
      case kInt: return e.intr | (tx_empty(tx_fifo_of(ep)) ? DIEPINT_TXFE : 0u);
      case kTsiz: return e.tsiz;
      default: return tx_space(tx_fifo_of(ep));
    }
  }
  switch (id) {
    case kGotgctl: return GOTGCTL_CIDSTS | (vbus_ ? GOTGCTL_BSVLD : 0u);
    case kGotgint: return gotgint_;
    case kGahbcfg: return gahbcfg_;
    case kGusbcfg: return gusbcfg_ | GUSBCFG_PHYSEL;
    case kGrstctl: return GRSTCTL_AHBIDL;  // resets and flushes are done at once
    case kGintsts: return gintsts();
    case kGintmsk: return gintmsk_;
    case kGrxstsr:
    case kGrxstsp: {
      // The next status cannot be reached past unread data, so the old entry is finished first,
      // including any completion interrupt it carries.
      if (rx_popped_) {
        log_.guest_error(1, "receive status popped before the last packet's data was read: data dropped");
        finish_rx_entry();
      }
      if (rx_.empty()) {
        log_.guest_error(2, "receive status read with the FIFO empty");
        return 0;
      }
      const std::uint32_t status = rx_.front().status;
      // GRXSTSR only looks at the front entry; GRXSTSP also opens it for FIFO reads. The status
      // was copied beforehand because finishing the entry removes it.
      if (id == kGrxstsp) {
        rx_popped_ = true;
        rx_read_ = 0;
        // Nothing will be read from the FIFO for an entry without data, so it is finished here.
        // This is how completion entries raise their endpoint interrupt.
        if (rx_.front().data.empty()) finish_rx_entry();
        update();
      }
      return status;
    }
    case kGrxfsiz: return grxfsiz_;
    case kDieptxf0: return dieptxf0_;
    case kGccfg: return gccfg_;
    case kCid: return 0x00001100u;
    case kDieptxf1:
    case kDieptxf2:
    case kDieptxf3: return dieptxf_[static_cast<std::size_t>(id - kDieptxf1)];
    case kDcfg: return dcfg_;
    case kDctl: return dctl_ | (ginak_ ? DCTL_GINSTS : 0u) | (gonak_ ? DCTL_GONSTS : 0u);
    case kDsts: {
      // The frame number is derived from the time since the bus started, not counted by events, so
      // it advances even with the SOF interrupt masked. While the bus is down it stays at the
      // value bus_lost saved.
      const std::uint32_t frame = bus_running_ ? static_cast<std::uint32_t>((vm::cpu().now() - bus_started_) / kFrame)
                                               : frame_;
      return (suspended_ ? DSTS_SUSPSTS : 0u) | DSTS_ENUMSPD_FS_48 | ((frame & 0x3FFFu) << DSTS_FNSOF_OFF);
    }
    case kDiepmsk: return diepmsk_;
    case kDoepmsk: return doepmsk_;
    case kDaint: return daint();
    case kDaintmsk: return daintmsk_;
    case kDvbusdis: return dvbusdis_;
    case kDvbuspulse: return dvbuspulse_;
    case kDiepempmsk: return diepempmsk_;
    default: return pcgcctl_;
  }
}

void OtgFs::write_reg(int id, std::uint32_t value, std::uint32_t mask) {
  const std::uint32_t v = value & mask;
  // Combines a partial write with the old contents and drops the bits the register does not keep.
  // Write-one-to-clear registers use v directly, since merging would bring old set bits back as
  // clear requests.
  const auto merge = [&](std::uint32_t reg, std::uint32_t valid) { return ((reg & ~mask) | v) & valid; };
  if (id >= kFifo) {
    push_fifo(id - kFifo, v);
  } else if (id >= kOut) {
    const int ep = (id - kOut) / 3;
    OutEp& e = out_[static_cast<std::size_t>(ep)];
    switch ((id - kOut) % 3) {
      case kCtl: write_out_ctl(ep, merge(e.ctl, 0xFFFFFFFFu)); break;
      case kInt: e.intr &= ~(v & kEpIntClearable); break;
      default: {
        const std::uint32_t valid = ep == 0 ? (DOEPTSIZ_STUPCNT_MASK | (1u << 19) | 0x7Fu) : 0x7FFFFFFFu;
        e.tsiz = merge(e.tsiz, valid);
      }
    }
  } else if (id >= kIn) {
    const int ep = (id - kIn) / 4;
    InEp& e = in_[static_cast<std::size_t>(ep)];
    switch ((id - kIn) % 4) {
      case kCtl: write_in_ctl(ep, merge(e.ctl, 0xFFFFFFFFu)); break;
      case kInt: e.intr &= ~(v & kEpIntClearable); break;
      case kTsiz: e.tsiz = merge(e.tsiz, ep == 0 ? ((3u << 19) | 0x7Fu) : 0x7FFFFFFFu); break;
      // Rejected writes return at once, as they changed nothing that the connection or the
      // interrupt line depends on.
      default: log_.guest_error(3, "write to the read-only DTXFSTS%d", ep); return;
    }
  } else {
    switch (id) {
      case kGotgctl:
        if (v != 0) log_.unimplemented(1, "session request and host negotiation (GOTGCTL)");
        break;
      case kGotgint: gotgint_ &= ~v; break;
      case kGahbcfg: gahbcfg_ = merge(gahbcfg_, GAHBCFG_GINTMSK | GAHBCFG_TXFELVL | GAHBCFG_PTXFELVL); break;
      case kGusbcfg:
        gusbcfg_ = merge(gusbcfg_, 0x7u | GUSBCFG_SRPCAP | GUSBCFG_HNPCAP | GUSBCFG_TRDT_MASK | GUSBCFG_FHMOD |
                                       GUSBCFG_FDMOD | (1u << 31));
        if (gusbcfg_ & GUSBCFG_FHMOD) log_.unimplemented(2, "host mode");
        if (gusbcfg_ & (GUSBCFG_SRPCAP | GUSBCFG_HNPCAP)) log_.unimplemented(3, "OTG session and host negotiation");
        break;
      case kGrstctl:
        if (v & GRSTCTL_CSRST) core_reset();
        if (v & GRSTCTL_RXFFLSH) {
          // Flushed entries raise no completion interrupt, because that happens in
          // finish_rx_entry, which is not called here.
          rx_.clear();
          rx_popped_ = false;
        }
        if (v & GRSTCTL_TXFFLSH) {
          // The FIFO number 0x10 flushes every transmit FIFO; 2 flushes FIFO 2 alone, and 5
          // matches none.
          const std::uint32_t n = (v >> 6) & 0x1Fu;
          for (std::uint32_t f = 0; f < static_cast<std::uint32_t>(kEndpoints); ++f)
            if (n == 0x10u || n == f) tx_[f].clear();
        }
        break;
      case kGintsts: gintsts_ &= ~(v & kGintstsClearable); break;
      case kGintmsk:
        gintmsk_ = merge(gintmsk_, 0xFFFFFFFEu);
        // Frame events run only while the SOF interrupt is unmasked, so unmasking it on a running
        // bus has to start them.
        schedule_frames();
        break;
      case kGrxstsr:
      case kGrxstsp: log_.guest_error(4, "write to the read-only receive status"); return;
      case kGrxfsiz: grxfsiz_ = merge(grxfsiz_, 0xFFFFu); break;
      case kDieptxf0: dieptxf0_ = merge(dieptxf0_, 0xFFFFFFFFu); break;
      case kGccfg: {
        const std::uint32_t writable =
            GCCFG_PWRDWN | GCCFG_VBUSASEN | GCCFG_VBUSBSEN | GCCFG_SOFOUTEN | GCCFG_NOVBUSSENS;
        const std::uint32_t n = merge(gccfg_, 0xFFFFFFFFu);
        if (n & ~writable) log_.guest_error(5, "GCCFG reserved bits 0x%08X written", n & ~writable);
        if ((n & GCCFG_SOFOUTEN) && !(gccfg_ & GCCFG_SOFOUTEN)) log_.unimplemented(4, "the SOF pulse output");
        gccfg_ = n & writable;
        break;
      }
      case kCid: break;  // the product ID field is the application's; nothing reads it back here
      case kDieptxf1:
      case kDieptxf2:
      case kDieptxf3: {
        std::uint32_t& r = dieptxf_[static_cast<std::size_t>(id - kDieptxf1)];
        r = merge(r, 0xFFFFFFFFu);
        break;
      }
      case kDcfg:
        dcfg_ = merge(dcfg_, DCFG_DSPD_MASK | DCFG_NZLSOHSK | DCFG_DAD_MASK | DCFG_PFIVL_MASK | (1u << 21) | (1u << 25));
        if ((dcfg_ & DCFG_DSPD_MASK) != DCFG_DSPD_FS11) log_.unimplemented(5, "a device speed other than full speed");
        break;
      case kDctl: write_dctl(merge(dctl_, 0xFFFFFFFFu)); break;
      case kDsts:
      case kDaint: log_.guest_error(6, "write to a read-only device status register"); return;
      case kDiepmsk: diepmsk_ = merge(diepmsk_, 0x7Bu); break;
      case kDoepmsk: doepmsk_ = merge(doepmsk_, 0x5Bu); break;
      case kDaintmsk: daintmsk_ = merge(daintmsk_, 0x000F000Fu); break;
      case kDvbusdis: dvbusdis_ = merge(dvbusdis_, 0xFFFFu); break;
      case kDvbuspulse: dvbuspulse_ = merge(dvbuspulse_, 0xFFFu); break;
      case kDiepempmsk: diepempmsk_ = merge(diepempmsk_, 0xFu); break;
      default:
        pcgcctl_ = merge(pcgcctl_, PCGCCTL_STPPCLK | PCGCCTL_GATEHCLK);
        if (pcgcctl_ != 0) log_.unimplemented(6, "stopping the PHY clock and gating HCLK");
        break;
    }
  }
  // Power, VBUS sensing and soft disconnect are all register bits, so any accepted write may
  // connect or disconnect the device. The interrupt line is worked out last, from the final state.
  update_connection();
  update();
}

void OtgFs::write_dctl(std::uint32_t value) {
  // The set and clear bits act as commands and are not stored; reads show the effect as GINSTS and
  // GONSTS. If one write has both, the clear wins because it is tested second.
  if (value & DCTL_SGINAK) ginak_ = true;
  if (value & DCTL_CGINAK) ginak_ = false;
  if (value & DCTL_SGONAK) gonak_ = true;
  if (value & DCTL_CGONAK) gonak_ = false;
  if (value & DCTL_RWUSIG) log_.unimplemented(7, "remote wake-up signalling");
  if (value & DCTL_TCTL_MASK) log_.unimplemented(8, "test modes");
  dctl_ = value & (DCTL_RWUSIG | DCTL_SDIS | DCTL_TCTL_MASK | DCTL_POPRGDNE);
}

void OtgFs::write_in_ctl(int ep, std::uint32_t value) {
  InEp& e = in_[static_cast<std::size_t>(ep)];
  const std::uint32_t kept = DIEPCTL_MPSIZ_MASK | DIEPCTL_USBAEP | DIEPCTL_EPTYP_MASK | DIEPCTL_TXFNUM_MASK;
  // Enable and NAK status belong to the core, so they are carried over from the old value instead
  // of the written one. They change only through the EPENA, EPDIS, SNAK and CNAK commands below.
  std::uint32_t n = (value & kept) | (e.ctl & (DIEPCTL_EPENA | DIEPCTL_NAKSTS));
  if (ep == 0) {
    // Endpoint 0 is control and always active; software only sets its
    // STALL, the next SETUP clears it.
    n = (n & ~(DIEPCTL_USBAEP | DIEPCTL_EPTYP_MASK | DIEPCTL_TXFNUM_MASK | 0x7FCu)) | DIEPCTL_USBAEP;
    // For endpoint 0 the old STALL is kept even if software writes 0, until accept_setup clears
    // it. Other endpoints take STALL from the write, so software can clear it there.
    n |= (e.ctl | value) & DIEPCTL_STALL;
  } else {
    n |= value & DIEPCTL_STALL;
    if ((n & DIEPCTL_EPTYP_MASK) == DIEPCTL_EPTYP_ISO && (value & DIEPCTL_USBAEP))
      log_.unimplemented(9, "isochronous endpoints");
  }
  if (value & DIEPCTL_SNAK) n |= DIEPCTL_NAKSTS;
  if (value & DIEPCTL_CNAK) n &= ~DIEPCTL_NAKSTS;
  bool started = false;
  if (value & DIEPCTL_EPENA) {
    if ((n & DIEPCTL_USBAEP) == 0) log_.guest_error(7, "IN transfer enabled on the inactive endpoint %d", ep);
    // Only a change from disabled to enabled counts as a start, so writing EPENA to a running
    // endpoint does not notify the host again.
    started = (e.ctl & DIEPCTL_EPENA) == 0;
    n |= DIEPCTL_EPENA;
  }
  if ((value & DIEPCTL_EPDIS) && (n & DIEPCTL_EPENA)) {
    n &= ~DIEPCTL_EPENA;
    e.intr |= DIEPINT_EPDISD;
    // Enable and disable in one write leave the endpoint off, so the host must not be told of a
    // transfer.
    started = false;
  }
  e.ctl = n;
  // The new control value is stored first, so a host that reacts within the call finds the
  // endpoint enabled. Endpoint 0 is left out because control() drives its stages itself.
  if (started && ep != 0 && vm::usb_link().host != nullptr) vm::usb_link().host->in_ready(ep);
}

void OtgFs::write_out_ctl(int ep, std::uint32_t value) {
  OutEp& e = out_[static_cast<std::size_t>(ep)];
  const std::uint32_t kept = DOEPCTL_MPSIZ_MASK | DOEPCTL_USBAEP | DOEPCTL_EPTYP_MASK | DOEPCTL_SNPM;
  std::uint32_t n = (value & kept) | (e.ctl & (DOEPCTL_EPENA | DOEPCTL_NAKSTS));
  if (ep == 0) {
    // The packet size bits are dropped here since read_reg supplies them from the IN side.
    n = (n & ~(DOEPCTL_USBAEP | DOEPCTL_EPTYP_MASK | DOEPCTL_MPSIZ_MASK)) | DOEPCTL_USBAEP;
    n |= (e.ctl | value) & DOEPCTL_STALL;
    if (value & DOEPCTL_EPDIS) log_.guest_error(8, "endpoint 0's OUT side cannot be disabled");
  } else {
    n |= value & DOEPCTL_STALL;
  }
  if (value & DOEPCTL_SNAK) n |= DOEPCTL_NAKSTS;
  if (value & DOEPCTL_CNAK) n &= ~DOEPCTL_NAKSTS;
  if (value & DOEPCTL_EPENA) {
    if ((n & DOEPCTL_USBAEP) == 0) log_.guest_error(9, "OUT transfer enabled on the inactive endpoint %d", ep);
    n |= DOEPCTL_EPENA;
  }
  if (ep != 0 && (value & DOEPCTL_EPDIS) && (n & DOEPCTL_EPENA)) {
    n &= ~DOEPCTL_EPENA;
    e.intr |= DOEPINT_EPDISD;
  }
  // An OUT endpoint takes data only when it is enabled and not NAKing, and either step may come
  // last. With EPENA set first and CNAK written later, the host is notified at the CNAK.
  const bool takes = (n & DOEPCTL_EPENA) != 0 && (n & DOEPCTL_NAKSTS) == 0;
  const bool took = (e.ctl & DOEPCTL_EPENA) != 0 && (e.ctl & DOEPCTL_NAKSTS) == 0;
  e.ctl = n;
  if (takes && !took && ep != 0 && vm::usb_link().host != nullptr) vm::usb_link().host->out_ready(ep);
}

// ------------------------------------------------------------------ FIFOs

std::uint32_t OtgFs::pop_fifo() {
  // Data can be read only after GRXSTSP has opened an entry; otherwise the words could not be
  // matched to a packet.
  if (!rx_popped_ || rx_.empty()) {
    log_.guest_error(10, "receive FIFO read without a popped packet status");
    return 0;
  }
  const std::vector<std::uint8_t>& d = rx_.front().data;
  std::uint32_t w = 0;
  // Bytes are packed lowest first and a short last word is filled with zeros: a 6-byte packet
  // gives a full word, then one with bytes 4 and 5 in its low half.
  for (std::size_t k = 0; k < 4 && rx_read_ + k < d.size(); ++k) w |= static_cast<std::uint32_t>(d[rx_read_ + k]) << (8 * k);
  rx_read_ += 4;
  // Reading the last word closes the entry, which lets the receive interrupt rise for the next
  // one.
  if (rx_read_ >= d.size()) {
    finish_rx_entry();
    update();
  }
  return w;
}

void OtgFs::finish_rx_entry() {
  // The status is copied because popping destroys the entry it lives in.
  const std::uint32_t status = rx_.front().status;
  rx_.pop_front();
  rx_popped_ = false;
  rx_read_ = 0;
  // The completion entries raise their endpoint's interrupt once popped.
  const auto ep = static_cast<std::size_t>(status & kGrxstspEp);
  switch (status & GRXSTSP_PKTSTS_MASK) {
    case GRXSTSP_SETUP_COMP: out_[0].intr |= DOEPINT_STUP; break;
    case GRXSTSP_OUT_COMP: out_[ep].intr |= DOEPINT_XFRC; break;
    default: break;
  }
}

void OtgFs::push_fifo(int ep, std::uint32_t word) {
  const int f = tx_fifo_of(ep);
  auto& q = tx_[static_cast<std::size_t>(f)];
  // The limit is the depth the firmware configured, so a FIFO of depth 0 accepts nothing.
  if (q.size() >= tx_capacity(f)) {
    log_.guest_error(11, "transmit FIFO %d written while full: the word is lost", f);
    return;
  }
  q.push_back(word);
}

// ------------------------------------------------------------- the wire

bool OtgFs::take_in_packet(int ep, std::vector<std::uint8_t>& into) {
  InEp& e = in_[static_cast<std::size_t>(ep)];
  // False means no packet for the host now, with no state consumed. in_packet reports that as a
  // NAK, while control() ends the transfer without a response.
  if ((e.ctl & DIEPCTL_EPENA) == 0 || (e.ctl & DIEPCTL_NAKSTS) != 0 || ginak_) return false;
  std::uint32_t pkt = (e.tsiz >> DIEPTSIZ_PKTCNT_OFF) & pktcnt_mask(ep);
  std::uint32_t xfr = e.tsiz & xfrsiz_mask(ep);
  if (pkt == 0) {
    log_.guest_error(12, "IN endpoint %d enabled with no packet to send", ep);
    return false;
  }
  // With 70 bytes left and a 64-byte maximum, this packet carries 64 and the next 6. With 0 left
  // it is a zero-length packet, which needs nothing from the FIFO.
  const std::uint32_t n = std::min<std::uint32_t>(in_max(ep), xfr);
  auto& q = tx_[static_cast<std::size_t>(tx_fifo_of(ep))];
  // The firmware has not written the whole packet yet: NAK.
  if (q.size() < words(n)) return false;
  for (std::uint32_t k = 0; k < words(n); ++k) {
    const std::uint32_t w = q.front();
    q.pop_front();
    // Whole words leave the queue, but only n bytes reach the host: for 6 bytes, the upper half of
    // the second word is padding and is dropped.
    for (std::uint32_t b = 0; b < 4 && 4 * k + b < n; ++b) into.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  xfr -= n;
  --pkt;
  e.tsiz = (e.tsiz & ~((pktcnt_mask(ep) << DIEPTSIZ_PKTCNT_OFF) | xfrsiz_mask(ep))) |
           (pkt << DIEPTSIZ_PKTCNT_OFF) | xfr;
  // The packet count ends the transfer, not the byte count, so a count of 2 with 64 bytes and a
  // 64-byte maximum sends a full packet and then an empty one.
  if (pkt == 0) {
    e.ctl &= ~DIEPCTL_EPENA;
    e.intr |= DIEPINT_XFRC;
  }
  update();
  return true;
}

vm::UsbHandshake OtgFs::give_out_packet(int ep, std::span<const std::uint8_t> data) {
  OutEp& e = out_[static_cast<std::size_t>(ep)];
  if ((e.ctl & DOEPCTL_EPENA) == 0 || (e.ctl & DOEPCTL_NAKSTS) != 0 || gonak_) return vm::UsbHandshake::kNak;
  // Endpoint 0's OUT packet count is a single bit, so it must be enabled anew for each packet.
  std::uint32_t pkt = (e.tsiz >> DOEPTSIZ_PKTCNT_OFF) & (ep == 0 ? 1u : 0x3FFu);
  std::uint32_t xfr = e.tsiz & xfrsiz_mask(ep);
  if (pkt == 0) return vm::UsbHandshake::kNak;
  // The packet's status and data, and the completion that may follow.
  if (rx_used() + 2 + words(data.size()) > rx_capacity()) return vm::UsbHandshake::kNak;
  const auto n = static_cast<std::uint32_t>(data.size());
  rx_.push_back({GRXSTSP_OUT_DATA | (n << GRXSTSP_BCNT_OFF) | static_cast<std::uint32_t>(ep), {data.begin(), data.end()}});
  // Clamped, so a packet longer than the remaining size leaves 0 instead of wrapping.
  xfr -= std::min(n, xfr);
  --pkt;
  e.tsiz = (e.tsiz & ~(((ep == 0 ? 1u : 0x3FFu) << DOEPTSIZ_PKTCNT_OFF) | xfrsiz_mask(ep))) |
           (pkt << DOEPTSIZ_PKTCNT_OFF) | xfr;
  // A short packet or the last one counted ends the transfer; the core
  // NAKs the endpoint until software enables it again.
  if (n < out_max(ep) || pkt == 0) {
    // Queued behind the data, so the transfer-complete interrupt comes only after the firmware has
    // taken the packet out.
    rx_.push_back({GRXSTSP_OUT_COMP | static_cast<std::uint32_t>(ep), {}});
    e.ctl = (e.ctl & ~DOEPCTL_EPENA) | DOEPCTL_NAKSTS;
  }
  update();
  return vm::UsbHandshake::kAck;
}

bool OtgFs::accept_setup(const vm::UsbSetup& setup) {
  // Four words are needed: a status and two data words for the 8 setup bytes, and the completion's
  // status. Enable and NAK are not checked, so a SETUP gets in even when the endpoint refuses
  // data.
  if (rx_used() + 4 > rx_capacity()) return false;
  const auto b = setup.bytes();
  rx_.push_back({GRXSTSP_SETUP_DATA | (8u << GRXSTSP_BCNT_OFF), {b.begin(), b.end()}});
  rx_.push_back({GRXSTSP_SETUP_COMP, {}});
  OutEp& o = out_[0];
  const std::uint32_t stupcnt = (o.tsiz & DOEPTSIZ_STUPCNT_MASK) >> 29;
  // The count stops at 0 and does not block further SETUP packets.
  if (stupcnt > 0) o.tsiz = (o.tsiz & ~DOEPTSIZ_STUPCNT_MASK) | DOEPTSIZ_STUPCNT(stupcnt - 1);
  // A SETUP clears endpoint 0's stall both ways.
  in_[0].ctl &= ~DIEPCTL_STALL;
  o.ctl &= ~DOEPCTL_STALL;
  update();
  return true;
}

// Runs the pending interrupts in the middle of a host transaction, so the firmware can empty the
// receive FIFO, load a reply or set a STALL before the host's next step is judged.
void OtgFs::settle() { nvic().serve_now(); }

bool OtgFs::addressed(std::uint8_t address) const {
  return bus_running_ && connected() && address == ((dcfg_ & DCFG_DAD_MASK) >> DCFG_DAD_OFF);
}

vm::UsbHandshake OtgFs::control(std::uint8_t address, const vm::UsbSetup& setup, std::span<const std::uint8_t> out,
                                std::vector<std::uint8_t>& in) {
  using vm::UsbHandshake;
  in.clear();
  // The address is checked only at the start, so firmware that writes its new address while
  // handling this request can still finish the status stage.
  if (!addressed(address)) return UsbHandshake::kNoResponse;
  // A request with wLength 0 has no data stage and goes straight to the IN status stage, whatever
  // its direction bit says.
  const bool data_in = setup.device_to_host() && setup.wLength > 0;
  const bool data_out = !setup.device_to_host() && setup.wLength > 0;
  if (!setup.device_to_host() && out.size() != setup.wLength)
    return refuse(printf_string("control OUT data of %zu bytes for wLength %u", out.size(), setup.wLength));
  if (!accept_setup(setup)) return UsbHandshake::kNoResponse;
  settle();

  InEp& in0 = in_[0];
  OutEp& out0 = out_[0];
  if (data_in) {
    for (;;) {
      // The handler runs before each packet, as it may need the previous one's completion
      // interrupt to load the next.
      settle();
      if (in0.ctl & DIEPCTL_STALL) return UsbHandshake::kStall;
      const std::size_t before = in.size();
      // NAKed until the host gives up.
      if (!take_in_packet(0, in)) return UsbHandshake::kNoResponse;
      const std::size_t n = in.size() - before;
      // The host takes no more than it asked for, so the excess is cut off and the transfer goes
      // on to its status stage.
      if (in.size() > setup.wLength) {
        log_.guest_error(13, "control IN data of %zu bytes for wLength %u", in.size(), setup.wLength);
        in.resize(setup.wLength);
        break;
      }
      // A short packet or the full wLength ends the stage. For wLength 255 and a 128-byte reply in
      // 64-byte packets, the loop needs a zero-length third packet to stop.
      if (n < in_max(0) || in.size() == setup.wLength) break;
    }
  } else if (data_out) {
    std::size_t off = 0;
    while (off < out.size()) {
      settle();
      if (out0.ctl & DOEPCTL_STALL) return UsbHandshake::kStall;
      const std::size_t n = std::min<std::size_t>(out_max(0), out.size() - off);
      // More data than the device asked for: the host sees it refused.
      if (give_out_packet(0, out.subspan(off, n)) != UsbHandshake::kAck) return UsbHandshake::kStall;
      off += n;
    }
  }

  // The status stage: a zero-length packet the other way.
  settle();
  if (data_in) {
    if (out0.ctl & DOEPCTL_STALL) return UsbHandshake::kStall;
    // The empty packet still uses endpoint 0's OUT side, so the firmware must have enabled it with
    // a packet count, or the transfer fails here.
    if (give_out_packet(0, {}) != UsbHandshake::kAck) return UsbHandshake::kNoResponse;
  } else {
    if (in0.ctl & DIEPCTL_STALL) return UsbHandshake::kStall;
    std::vector<std::uint8_t> zlp;
    if (!take_in_packet(0, zlp)) return UsbHandshake::kNoResponse;
    if (!zlp.empty()) log_.guest_error(14, "data in the status stage of a control transfer");
  }
  // Lets the firmware handle the status stage's completion before the host gets its result.
  settle();
  return UsbHandshake::kAck;
}

vm::UsbHandshake OtgFs::out_packet(std::uint8_t address, int ep, std::span<const std::uint8_t> data) {
  using vm::UsbHandshake;
  if (!addressed(address)) return UsbHandshake::kNoResponse;
  if (ep <= 0 || ep >= kEndpoints || (out_[static_cast<std::size_t>(ep)].ctl & DOEPCTL_USBAEP) == 0)
    return refuse(printf_string("OUT packet to closed endpoint %d", ep));
  if (data.size() > out_max(ep))
    return refuse(printf_string("OUT packet of %zu bytes on endpoint %d (max %u)", data.size(), ep, out_max(ep)));
  // Pending interrupts run first, as their handler may re-enable the endpoint or stall it; the
  // second settle delivers the packet just stored.
  settle();
  if (out_[static_cast<std::size_t>(ep)].ctl & DOEPCTL_STALL) return UsbHandshake::kStall;
  const UsbHandshake h = give_out_packet(ep, data);
  settle();
  return h;
}

vm::UsbHandshake OtgFs::in_packet(std::uint8_t address, int ep, std::vector<std::uint8_t>& data) {
  using vm::UsbHandshake;
  // The caller's buffer is emptied first, so it holds no old bytes when the result is a NAK, a
  // STALL or no response.
  data.clear();
  if (!addressed(address)) return UsbHandshake::kNoResponse;
  if (ep <= 0 || ep >= kEndpoints || (in_[static_cast<std::size_t>(ep)].ctl & DIEPCTL_USBAEP) == 0)
    return refuse(printf_string("IN token to closed endpoint %d", ep));
  settle();
  if (in_[static_cast<std::size_t>(ep)].ctl & DIEPCTL_STALL) return UsbHandshake::kStall;
  if (!take_in_packet(ep, data)) return UsbHandshake::kNak;
  settle();
  return UsbHandshake::kAck;
}

// -------------------------------------------------------------- the bus

bool OtgFs::connected() const {
  const bool powered = (gccfg_ & GCCFG_PWRDWN) != 0;
  // With sensing switched off the core takes VBUS as present; otherwise it needs both the real
  // level and the B-device sensing bit.
  const bool vbus_seen = (gccfg_ & GCCFG_NOVBUSSENS) != 0 || (vbus_ && (gccfg_ & GCCFG_VBUSBSEN) != 0);
  return device_mode() && powered && vbus_seen && (dctl_ & DCTL_SDIS) == 0;
}

void OtgFs::vbus(bool on) {
  // Only edges set the session interrupts; repeating the same level sets neither.
  if (on && !vbus_) gintsts_ |= GINTSTS_SRQINT;  // a session starts
  if (!on && vbus_) gotgint_ |= GOTGINT_SEDET;   // and ends
  vbus_ = on;
  update_connection();
  update();
}

void OtgFs::update_connection() {
  const bool now = connected();
  // The bus runs while the host sees the pull-up; without VBUS there is
  // no host on the far side even if sensing is off.
  if (bus_running_ && !(now && vbus_)) bus_lost();
  // The host hears only of changes. connected_ is updated before the call, so a register write
  // made during the callback does not report the same change twice.
  if (now == connected_) return;
  connected_ = now;
  if (vm::usb_link().host != nullptr) vm::usb_link().host->connection_changed(now);
}

void OtgFs::bus_lost() {
  // The number is saved while bus_started_ still describes a running bus, and DSTS shows it from
  // then on.
  frame_ = static_cast<std::uint32_t>((vm::cpu().now() - bus_started_) / kFrame);
  bus_running_ = false;
  vm::cpu().cancel(frame_event_);
  // Suspend is reported after a delay, and a bus reset within that time cancels it.
  vm::cpu().schedule_in(suspend_event_, kSuspendDetect);
}

void OtgFs::bus_reset() {
  if (!connected() || !vbus_) return;
  vm::cpu().cancel(suspend_event_);
  bus_running_ = true;
  suspended_ = false;
  // Frame numbers count from here, so this must be set before schedule_frames works out the first
  // boundary.
  bus_started_ = vm::cpu().now();
  // The reset and the enumeration of a full-speed device, at once.
  gintsts_ |= GINTSTS_USBRST | GINTSTS_ENUMDNE;
  schedule_frames();
  update();
  settle();
}

void OtgFs::schedule_frames() {
  if (!bus_running_ || (gintmsk_ & GINTMSK_SOFM) == 0 || frame_event_.armed()) return;
  const vm::Time since = vm::cpu().now() - bus_started_;
  // Picks the next boundary strictly after now: 2.5 frames in, it is the start of frame 3. Exactly
  // on a boundary it is the following one, so on_frame cannot re-arm itself for the same instant.
  vm::cpu().schedule_at(frame_event_, bus_started_ + (since / kFrame + 1) * kFrame);
}

void OtgFs::on_frame(void* self) {
  auto* c = static_cast<OtgFs*>(self);
  if (!c->bus_running_) return;
  c->gintsts_ |= GINTSTS_SOF;
  // Re-arms for the next frame, or stops by itself once the SOF interrupt is masked.
  c->schedule_frames();
  c->update();
}

void OtgFs::on_suspend(void* self) {
  auto* c = static_cast<OtgFs*>(self);
  if (c->bus_running_) return;
  c->suspended_ = true;
  c->gintsts_ |= GINTSTS_ESUSP | GINTSTS_USBSUSP;
  c->update();
}

vm::UsbHandshake OtgFs::refuse(const std::string& what) {
  // The text is kept as well as traced, and the fixed result lets callers return the refusal
  // directly.
  refused_.push_back(what);
  vm::trace().line("usb", "refused %s", what.c_str());
  return vm::UsbHandshake::kNoResponse;
}

}  // namespace mcu
