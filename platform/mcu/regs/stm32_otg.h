// The STM32F407's USB on-the-go full-speed core, OTG_FS (RM0090, "USB
// on-the-go full-speed"): the core's global registers, the device-mode
// registers, four IN and four OUT endpoints, the power and clock gating
// register and the data FIFO windows.
#pragma once

#include <array>
#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
// Names the USB core's registers and fields for both builds. Without TARLO2_TARGET, OTG_FS expands
// to a call of mcu::otg_fs_regs() and yields registers constructed from an mcu::OtgFs pointer;
// otherwise chip/stm32_otg.h is included. In device mode an interrupt is traced from GINTSTS
// through DAINT to an endpoint's own DIEPINT or DOEPINT. Received packets are announced by status
// words popped from GRXSTSP and then read from a FIFO window, while outgoing ones are sized in
// DIEPTSIZ, enabled in DIEPCTL and pushed into the endpoint's window.
class OtgFs;
}

// DTXFSTS gives the free space of the endpoint's transmit FIFO in words; check it before pushing a
// packet.
struct stm32_otg_in_endpoint_t {
  mcu::Reg32 DIEPCTL;
  mcu::Reg32 DIEPINT;
  mcu::Reg32 DIEPTSIZ;
  mcu::Reg32 DTXFSTS;
};

// Has no FIFO status register, since the OUT endpoints share one receive FIFO.
struct stm32_otg_out_endpoint_t {
  mcu::Reg32 DOEPCTL;
  mcu::Reg32 DOEPINT;
  mcu::Reg32 DOEPTSIZ;
};

struct stm32_otg_t {
  explicit stm32_otg_t(mcu::OtgFs* core);
  mcu::Reg32 GOTGCTL;
  mcu::Reg32 GOTGINT;
  mcu::Reg32 GAHBCFG;
  mcu::Reg32 GUSBCFG;
  mcu::Reg32 GRSTCTL;
  mcu::Reg32 GINTSTS;
  mcu::Reg32 GINTMSK;
  // Reading this one only peeks at the top of the receive FIFO, while reading GRXSTSP pops the
  // entry, so read GRXSTSP once per entry and keep the value.
  mcu::Reg32 GRXSTSR;
  mcu::Reg32 GRXSTSP;
  mcu::Reg32 GRXFSIZ;
  mcu::Reg32 DIEPTXF0;
  mcu::Reg32 GCCFG;
  mcu::Reg32 CID;
  // The index is one less than the endpoint: DIEPTXF[0] belongs to endpoint 1, and endpoint 0 has
  // DIEPTXF0 above.
  std::array<mcu::Reg32, 3> DIEPTXF;  // endpoints 1 to 3
  mcu::Reg32 DCFG;
  mcu::Reg32 DCTL;
  mcu::Reg32 DSTS;
  mcu::Reg32 DIEPMSK;
  mcu::Reg32 DOEPMSK;
  mcu::Reg32 DAINT;
  mcu::Reg32 DAINTMSK;
  mcu::Reg32 DVBUSDIS;
  mcu::Reg32 DVBUSPULSE;
  mcu::Reg32 DIEPEMPMSK;
  std::array<stm32_otg_in_endpoint_t, 4> ie;
  std::array<stm32_otg_out_endpoint_t, 4> oe;
  mcu::Reg32 PCGCCTL;
  // Endpoint n's data FIFO window: writes push into its transmit FIFO,
  // reads pop the shared receive FIFO.
  std::array<mcu::Reg32, 4> FIFO;
};
#else
#include "chip/stm32_otg.h"
#endif

#define OTG_ENDPOINTS 4U

#define GOTGCTL_CIDSTS (1U << 16)
#define GOTGCTL_ASVLD (1U << 18)
#define GOTGCTL_BSVLD (1U << 19)

#define GOTGINT_SEDET (1U << 2)

#define GAHBCFG_GINTMSK (1U << 0)
#define GAHBCFG_TXFELVL (1U << 7)
#define GAHBCFG_PTXFELVL (1U << 8)

// The macros that take n cast it to 32 bits before shifting but do not mask it, so a value too
// wide for its field spills into the neighbouring bits.
#define GUSBCFG_TOCAL(n) ((uint32_t)(n) << 0)
#define GUSBCFG_PHYSEL (1U << 6)
#define GUSBCFG_SRPCAP (1U << 8)
#define GUSBCFG_HNPCAP (1U << 9)
#define GUSBCFG_TRDT(n) ((uint32_t)(n) << 10)
#define GUSBCFG_TRDT_MASK (15U << 10)
#define GUSBCFG_FHMOD (1U << 29)
#define GUSBCFG_FDMOD (1U << 30)

#define GRSTCTL_CSRST (1U << 0)
#define GRSTCTL_HSRST (1U << 1)
#define GRSTCTL_FCRST (1U << 2)
#define GRSTCTL_RXFFLSH (1U << 4)
#define GRSTCTL_TXFFLSH (1U << 5)
#define GRSTCTL_TXFNUM(n) ((uint32_t)(n) << 6)
// 0x10 lies above the FIFO numbers and selects every transmit FIFO for a TXFFLSH.
#define GRSTCTL_TXFNUM_ALL GRSTCTL_TXFNUM(0x10)
// Wait for this bit before requesting a core reset with CSRST.
#define GRSTCTL_AHBIDL (1U << 31)

#define GINTSTS_CMOD (1U << 0)
#define GINTSTS_MMIS (1U << 1)
#define GINTSTS_OTGINT (1U << 2)
#define GINTSTS_SOF (1U << 3)
// Not cleared by writing 1: it stays set until the receive FIFO has been emptied. IEPINT and
// OEPINT likewise follow the endpoints' own flags and drop once those are cleared.
#define GINTSTS_RXFLVL (1U << 4)
#define GINTSTS_NPTXFE (1U << 5)
#define GINTSTS_GINAKEFF (1U << 6)
#define GINTSTS_GONAKEFF (1U << 7)
#define GINTSTS_ESUSP (1U << 10)
#define GINTSTS_USBSUSP (1U << 11)
#define GINTSTS_USBRST (1U << 12)
#define GINTSTS_ENUMDNE (1U << 13)
#define GINTSTS_ISOODRP (1U << 14)
#define GINTSTS_EOPF (1U << 15)
#define GINTSTS_IEPINT (1U << 18)
#define GINTSTS_OEPINT (1U << 19)
#define GINTSTS_IISOIXFR (1U << 20)
#define GINTSTS_INCOMPISOOUT (1U << 21)
#define GINTSTS_PTXFE (1U << 26)
#define GINTSTS_CIDSCHG (1U << 28)
#define GINTSTS_DISCINT (1U << 29)
#define GINTSTS_SRQINT (1U << 30)
#define GINTSTS_WKUPINT (1U << 31)

// GINTMSK has the same bits, with an M suffix.
#define GINTMSK_MMISM GINTSTS_MMIS
#define GINTMSK_OTGM GINTSTS_OTGINT
#define GINTMSK_SOFM GINTSTS_SOF
#define GINTMSK_RXFLVLM GINTSTS_RXFLVL
#define GINTMSK_USBSUSPM GINTSTS_USBSUSP
#define GINTMSK_USBRSTM GINTSTS_USBRST
#define GINTMSK_ENUMDNEM GINTSTS_ENUMDNE
#define GINTMSK_IEPM GINTSTS_IEPINT
#define GINTMSK_OEPM GINTSTS_OEPINT
#define GINTMSK_SRQM GINTSTS_SRQINT
#define GINTMSK_WKUPM GINTSTS_WKUPINT

// GRXSTSR/GRXSTSP in device mode.
#define GRXSTSP_EPNUM_MASK 15U
#define GRXSTSP_BCNT_OFF 4U
// The length is in bytes. A popped 0x000C0080 holds packet status 6, which is SETUP data, a count
// of 0x80 >> 4 = 8 bytes, and endpoint 0.
#define GRXSTSP_BCNT_MASK (0x7FFU << 4)
#define GRXSTSP_DPID_OFF 15U
#define GRXSTSP_PKTSTS_OFF 17U
#define GRXSTSP_PKTSTS_MASK (15U << 17)
#define GRXSTSP_OUT_GLOBAL_NAK (1U << 17)
#define GRXSTSP_OUT_DATA (2U << 17)
#define GRXSTSP_OUT_COMP (3U << 17)
#define GRXSTSP_SETUP_COMP (4U << 17)
#define GRXSTSP_SETUP_DATA (6U << 17)

#define GRXFSIZ_RXFD(n) ((uint32_t)(n) << 0)
// DIEPTXF0 and DIEPTXFx: start address and depth, in words.
#define DIEPTXF_INEPTXSA(n) ((uint32_t)(n) << 0)
// A FIFO of 64 words starting at word 128 is 0x00400080. The regions share one RAM with the
// receive FIFO, so they must not overlap it or each other.
#define DIEPTXF_INEPTXFD(n) ((uint32_t)(n) << 16)

#define GCCFG_PWRDWN (1U << 16)
#define GCCFG_VBUSASEN (1U << 18)
#define GCCFG_VBUSBSEN (1U << 19)
#define GCCFG_SOFOUTEN (1U << 20)
#define GCCFG_NOVBUSSENS (1U << 21)

#define DCFG_DSPD_MASK (3U << 0)
#define DCFG_DSPD_FS11 (3U << 0)
#define DCFG_NZLSOHSK (1U << 2)
#define DCFG_DAD_OFF 4U
#define DCFG_DAD_MASK (0x7FU << 4)
// Address 5 becomes 0x50. Clear DCFG_DAD_MASK first, or bits of the old address remain.
#define DCFG_DAD(n) ((uint32_t)(n) << 4)
#define DCFG_PFIVL_MASK (3U << 11)

#define DCTL_RWUSIG (1U << 0)
#define DCTL_SDIS (1U << 1)
// Set, the device appears unplugged to the host; clear it only when the core is ready to be
// enumerated.
#define DCTL_GINSTS (1U << 2)
#define DCTL_GONSTS (1U << 3)
#define DCTL_TCTL_MASK (7U << 4)
#define DCTL_SGINAK (1U << 7)
#define DCTL_CGINAK (1U << 8)
#define DCTL_SGONAK (1U << 9)
#define DCTL_CGONAK (1U << 10)
#define DCTL_POPRGDNE (1U << 11)

#define DSTS_SUSPSTS (1U << 0)
#define DSTS_ENUMSPD_FS_48 (3U << 1)
#define DSTS_FNSOF_OFF 8U
#define DSTS_FNSOF_MASK (0x3FFFU << 8)

#define DIEPMSK_XFRCM (1U << 0)
#define DIEPMSK_EPDM (1U << 1)
#define DIEPMSK_TOM (1U << 3)
#define DOEPMSK_XFRCM (1U << 0)
#define DOEPMSK_EPDM (1U << 1)
#define DOEPMSK_STUPM (1U << 3)
#define DAINTMSK_IEPM(n) (1U << (n))
// OUT endpoints use the upper half: endpoint 2 is bit 18, where DAINTMSK_IEPM(2) is bit 2.
#define DAINTMSK_OEPM(n) (1U << (16 + (n)))

#define DIEPCTL_MPSIZ_MASK 0x7FFU
// The size in bytes for endpoints 1 to 3. Endpoint 0 takes a two-bit code instead: 0 for 64 bytes,
// 1 for 32, 2 for 16 and 3 for 8.
#define DIEPCTL_MPSIZ(n) ((uint32_t)(n))
#define DIEPCTL_USBAEP (1U << 15)
#define DIEPCTL_NAKSTS (1U << 17)
#define DIEPCTL_EPTYP_MASK (3U << 18)
#define DIEPCTL_EPTYP_CTRL (0U << 18)
#define DIEPCTL_EPTYP_ISO (1U << 18)
#define DIEPCTL_EPTYP_BULK (2U << 18)
#define DIEPCTL_EPTYP_INTR (3U << 18)
#define DIEPCTL_STALL (1U << 21)
#define DIEPCTL_TXFNUM_MASK (15U << 22)
#define DIEPCTL_TXFNUM(n) ((uint32_t)(n) << 22)
// CNAK and SNAK are write-only commands; the resulting state is read from NAKSTS.
#define DIEPCTL_CNAK (1U << 26)
#define DIEPCTL_SNAK (1U << 27)
#define DIEPCTL_SD0PID (1U << 28)
#define DIEPCTL_SODDFRM (1U << 29)
#define DIEPCTL_EPDIS (1U << 30)
#define DIEPCTL_EPENA (1U << 31)

#define DIEPINT_XFRC (1U << 0)
#define DIEPINT_EPDISD (1U << 1)
#define DIEPINT_TOC (1U << 3)
#define DIEPINT_ITTXFE (1U << 4)
#define DIEPINT_INEPNE (1U << 6)
// Follows the FIFO's fill level, so its interrupt, enabled per endpoint in DIEPEMPMSK, keeps
// firing unless it is masked once there is nothing left to send.
#define DIEPINT_TXFE (1U << 7)

#define DIEPTSIZ_XFRSIZ_MASK 0x7FFFFU
#define DIEPTSIZ_XFRSIZ(n) ((uint32_t)(n))
#define DIEPTSIZ_PKTCNT_OFF 19U
#define DIEPTSIZ_PKTCNT_MASK (0x3FFU << 19)
// Round the packet count up: 100 bytes in packets of 64 need 2, giving 0x00100064 together with
// the size. A zero-length packet still needs a count of 1, with size 0.
#define DIEPTSIZ_PKTCNT(n) ((uint32_t)(n) << 19)

#define DOEPCTL_MPSIZ_MASK 0x7FFU
#define DOEPCTL_MPSIZ(n) ((uint32_t)(n))
#define DOEPCTL_USBAEP (1U << 15)
#define DOEPCTL_NAKSTS (1U << 17)
#define DOEPCTL_EPTYP_MASK (3U << 18)
#define DOEPCTL_EPTYP_CTRL (0U << 18)
#define DOEPCTL_EPTYP_ISO (1U << 18)
#define DOEPCTL_EPTYP_BULK (2U << 18)
#define DOEPCTL_EPTYP_INTR (3U << 18)
#define DOEPCTL_SNPM (1U << 20)
#define DOEPCTL_STALL (1U << 21)
#define DOEPCTL_CNAK (1U << 26)
#define DOEPCTL_SNAK (1U << 27)
#define DOEPCTL_SD0PID (1U << 28)
#define DOEPCTL_SD1PID (1U << 29)
#define DOEPCTL_EPDIS (1U << 30)
#define DOEPCTL_EPENA (1U << 31)

#define DOEPINT_XFRC (1U << 0)
#define DOEPINT_EPDISD (1U << 1)
#define DOEPINT_STUP (1U << 3)
#define DOEPINT_OTEPDIS (1U << 4)
#define DOEPINT_B2BSTUP (1U << 6)

#define DOEPTSIZ_XFRSIZ_MASK 0x7FFFFU
#define DOEPTSIZ_XFRSIZ(n) ((uint32_t)(n))
#define DOEPTSIZ_PKTCNT_OFF 19U
#define DOEPTSIZ_PKTCNT_MASK (0x3FFU << 19)
#define DOEPTSIZ_PKTCNT(n) ((uint32_t)(n) << 19)
#define DOEPTSIZ_STUPCNT_MASK (3U << 29)
// For endpoint 0, the number of back-to-back SETUP packets it can take, at most 3, which gives
// 0x60000000.
#define DOEPTSIZ_STUPCNT(n) ((uint32_t)(n) << 29)

// Stops the PHY clock during suspend; clear it again on resume before using the core.
#define PCGCCTL_STPPCLK (1U << 0)
#define PCGCCTL_GATEHCLK (1U << 1)

#if !defined(TARLO2_TARGET)
namespace mcu {
stm32_otg_t* otg_fs_regs();
}

#define OTG_FS (mcu::otg_fs_regs())
#endif
