// The OTG FS core at its registers, without a driver: reset values and
// access rules, the D+ pull-up, a SETUP landing in the receive FIFO with
// its status words, IN packets taken from an endpoint's transmit FIFO as
// the transfer size counts down, OUT packets with their completion, STALL
// and NAK, and the core's interrupt line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cortex_nvic.h"
#include "nvic_model.h"
#include "otg_model.h"
#include "stm32_irq.h"
#include "stm32_otg.h"
#include "usb_link.h"

namespace {

// Reads a register once as a plain integer, so that masks and EXPECT_EQ work on a number and not
// on the register object.
std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

// Records what the host end hears.
class ListeningHost final : public vm::UsbHostPort {
 public:
  // The link holds one host pointer, so one ListeningHost can be in use at a time; the destructor
  // takes it out again before the object goes, or the core would call into a dead host.
  ListeningHost() { vm::usb_link().host = this; }
  ~ListeningHost() override { vm::usb_link().host = nullptr; }
  void connection_changed(bool connected) override { changes.push_back(connected); }
  void in_ready(int ep) override { ins.push_back(ep); }
  void out_ready(int ep) override { outs.push_back(ep); }
  std::vector<bool> changes;
  std::vector<int> ins, outs;
};

// Powered, VBUS there, reset by the host: address 0 answers.
void bring_up(mcu::OtgFs& core) {
  core.vbus(true);
  OTG_FS->GCCFG = GCCFG_PWRDWN | GCCFG_VBUSBSEN;
  OTG_FS->GRXFSIZ = 128;
  // Start addresses count in words and must not overlap: the receive FIFO fills words 0 to 127,
  // endpoint 0 sends from 128 to 143 and endpoint 1 from 144 (128 + 16) to 175.
  OTG_FS->DIEPTXF0 = DIEPTXF_INEPTXFD(16) | DIEPTXF_INEPTXSA(128);
  OTG_FS->DIEPTXF[0] = DIEPTXF_INEPTXFD(32) | DIEPTXF_INEPTXSA(144);
  core.bus_reset();
}

TEST(OtgFs, RegistersKeepTheirResetValuesAndAccessRules) {
  // The rows run in order on one core and build on each other: CNAK clears the NAKSTS that the
  // SNAK row set, and EPDIS ends the transfer that the EPENA row started. Moving a row changes
  // what later rows read.
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"GINTSTS at reset", [] {}, [] { return r(OTG_FS->GINTSTS); }, 0x04000020},
      {"GUSBCFG at reset, PHYSEL set", [] {}, [] { return r(OTG_FS->GUSBCFG); }, 0x00000A40},
      {"GRXFSIZ at reset", [] {}, [] { return r(OTG_FS->GRXFSIZ); }, 0x200},
      {"DIEPTXF0 at reset", [] {}, [] { return r(OTG_FS->DIEPTXF0); }, 0x02000200},
      {"DCFG at reset", [] {}, [] { return r(OTG_FS->DCFG); }, 0x02200000},
      {"GRSTCTL: the AHB idle", [] {}, [] { return r(OTG_FS->GRSTCTL); }, GRSTCTL_AHBIDL},
      {"endpoint 0 is always active", [] { OTG_FS->ie[0].DIEPCTL = 0; }, [] { return r(OTG_FS->ie[0].DIEPCTL); },
       DIEPCTL_USBAEP},
      {"an empty transmit FIFO shows TXFE", [] {}, [] { return r(OTG_FS->ie[1].DIEPINT); }, DIEPINT_TXFE},
      {"GINTSTS flags are not set by writing", [] { OTG_FS->GINTSTS = 0xFFFFFFFFu; },
       [] { return r(OTG_FS->GINTSTS); }, 0x04000020},
      {"SNAK sets NAKSTS, SNAK itself reads 0",
       [] { OTG_FS->ie[1].DIEPCTL = DIEPCTL_USBAEP | DIEPCTL_SNAK | DIEPCTL_MPSIZ(64); },
       [] { return r(OTG_FS->ie[1].DIEPCTL); }, DIEPCTL_USBAEP | DIEPCTL_NAKSTS | 64},
      {"CNAK clears it", [] { OTG_FS->ie[1].DIEPCTL = r(OTG_FS->ie[1].DIEPCTL) | DIEPCTL_CNAK; },
       [] { return r(OTG_FS->ie[1].DIEPCTL); }, DIEPCTL_USBAEP | 64},
      {"EPENA is not cleared by software", [] {
         OTG_FS->ie[1].DIEPCTL = r(OTG_FS->ie[1].DIEPCTL) | DIEPCTL_EPENA;
         // The write leaves EPENA out, yet the bit has to survive it; the next row ends the
         // transfer through EPDIS instead.
         OTG_FS->ie[1].DIEPCTL = DIEPCTL_USBAEP | 64;
       },
       [] { return r(OTG_FS->ie[1].DIEPCTL) & DIEPCTL_EPENA; }, DIEPCTL_EPENA},
      {"EPDIS ends the transfer and reports it", [] { OTG_FS->ie[1].DIEPCTL = DIEPCTL_USBAEP | DIEPCTL_EPDIS | 64; },
       [] { return (r(OTG_FS->ie[1].DIEPCTL) & DIEPCTL_EPENA) | (r(OTG_FS->ie[1].DIEPINT) & DIEPINT_EPDISD); },
       DIEPINT_EPDISD},
      {"endpoint interrupt bits clear when written 1", [] { OTG_FS->ie[1].DIEPINT = DIEPINT_EPDISD; },
       [] { return r(OTG_FS->ie[1].DIEPINT) & DIEPINT_EPDISD; }, 0},
      {"SGINAK sets global IN NAK", [] { OTG_FS->DCTL = DCTL_SGINAK; },
       [] { return (r(OTG_FS->DCTL) & DCTL_GINSTS) | (r(OTG_FS->GINTSTS) & GINTSTS_GINAKEFF); },
       DCTL_GINSTS | GINTSTS_GINAKEFF},
      {"CGINAK clears it", [] { OTG_FS->DCTL = DCTL_CGINAK; }, [] { return r(OTG_FS->DCTL); }, 0},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  // Checked before the deliberate error below, so that the count of one can only come from DAINT;
  // the table's odd writes, such as all ones to GINTSTS, count as no guest error.
  EXPECT_TRUE(mcu::otg_fs().guest_errors().empty());
  OTG_FS->DAINT = 1;
  EXPECT_EQ(1u, mcu::otg_fs().guest_errors().size()) << "DAINT is read-only";
}

TEST(OtgFs, ThePullUpNeedsPowerSensedVbusAndNoSoftDisconnect) {
  ListeningHost host;
  mcu::OtgFs& core = mcu::otg_fs();
  // The pull-up is on when three things hold together: PWRDWN is set, VBUS is sensed or its
  // sensing turned off by NOVBUSSENS, and SDIS is clear.
  struct Case {
    const char* what;
    std::uint32_t gccfg;
    std::uint32_t dctl;
    bool vbus;
    bool connected;
  };
  const Case cases[] = {
      {"reset values", 0, 0, true, false},
      {"transceiver off", GCCFG_VBUSBSEN, 0, true, false},
      {"B-device sensing off", GCCFG_PWRDWN | GCCFG_VBUSASEN, 0, true, false},
      {"sensing on, VBUS there", GCCFG_PWRDWN | GCCFG_VBUSBSEN, 0, true, true},
      {"sensing on, no VBUS", GCCFG_PWRDWN | GCCFG_VBUSBSEN, 0, false, false},
      {"sensing off by NOVBUSSENS", GCCFG_PWRDWN | GCCFG_NOVBUSSENS, 0, false, true},
      {"soft disconnect", GCCFG_PWRDWN | GCCFG_VBUSBSEN, DCTL_SDIS, true, false},
      {"soft connect again", GCCFG_PWRDWN | GCCFG_VBUSBSEN, 0, true, true},
  };
  bool last = false;
  std::vector<bool> expected_changes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three settings go in one by one, and the host hears any change on the way. The rows are
    // ordered so that no half-applied row flips the pull-up an extra time: on the soft disconnect
    // row it stays up until DCTL is written.
    core.vbus(c.vbus);
    OTG_FS->GCCFG = c.gccfg;
    OTG_FS->DCTL = c.dctl;
    EXPECT_EQ(c.gccfg, r(OTG_FS->GCCFG));
    EXPECT_EQ(c.connected, core.connected());
    if (c.connected != last) expected_changes.push_back(c.connected);
    last = c.connected;
  }
  // The host hears each change once.
  EXPECT_EQ(expected_changes, host.changes);
  EXPECT_TRUE(core.guest_errors().empty());
}

TEST(OtgFs, ReservedAndUnmodelledBitsAreReported) {
  mcu::OtgFs& core = mcu::otg_fs();
  // The reserved bit is dropped and reported, while PWRDWN in the same write still takes effect.
  OTG_FS->GCCFG = GCCFG_PWRDWN | 0x1u;  // bit 0 is reserved
  EXPECT_EQ(GCCFG_PWRDWN, r(OTG_FS->GCCFG));
  EXPECT_EQ(1u, core.guest_errors().size());
  // SOFOUTEN and RWUSIG exist in the hardware but are not modelled, so they land in a list of
  // their own, one entry for each write.
  OTG_FS->GCCFG = r(OTG_FS->GCCFG) | GCCFG_SOFOUTEN;
  OTG_FS->DCTL = DCTL_RWUSIG;
  EXPECT_EQ(2u, core.unimplemented().size());
}

TEST(OtgFs, ASetupLandsInTheReceiveFifoWithItsStatusWords) {
  ListeningHost host;
  mcu::OtgFs& core = mcu::otg_fs();
  // On the wire these are the bytes 80 06 00 01 00 00 12 00, with the 16-bit fields low byte
  // first; the FIFO words checked below follow from that order.
  const vm::UsbSetup get_device{0x80, 6, 0x0100, 0, 18};
  std::vector<std::uint8_t> in;
  core.vbus(true);
  OTG_FS->GCCFG = GCCFG_PWRDWN | GCCFG_VBUSBSEN;
  // Powered but never reset: no answer.
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.control(0, get_device, {}, in));
  EXPECT_EQ(0u, r(OTG_FS->GINTSTS) & GINTSTS_RXFLVL);
  bring_up(core);
  EXPECT_EQ(GINTSTS_USBRST | GINTSTS_ENUMDNE, r(OTG_FS->GINTSTS) & (GINTSTS_USBRST | GINTSTS_ENUMDNE));
  OTG_FS->oe[0].DOEPTSIZ = DOEPTSIZ_STUPCNT(3);
  // Nobody queues the reply: the host times out, the SETUP is in the FIFO.
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.control(0, get_device, {}, in));
  // The core still answers to address 0, so this SETUP must not enter the FIFO; otherwise RXFLVL
  // would stay set after the pops below.
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.control(3, get_device, {}, in)) << "another address";
  ASSERT_NE(0u, r(OTG_FS->GINTSTS) & GINTSTS_RXFLVL);
  // GRXSTSR shows the top status word without removing it, GRXSTSP takes it out. The same value
  // twice proves that the peek consumed nothing.
  EXPECT_EQ(GRXSTSP_SETUP_DATA | (8u << GRXSTSP_BCNT_OFF), r(OTG_FS->GRXSTSR)) << "peeked";
  EXPECT_EQ(GRXSTSP_SETUP_DATA | (8u << GRXSTSP_BCNT_OFF), r(OTG_FS->GRXSTSP));
  EXPECT_EQ(0x01000680u, r(OTG_FS->FIFO[0]));
  EXPECT_EQ(0x00120000u, r(OTG_FS->FIFO[0]));
  EXPECT_EQ(0u, r(OTG_FS->oe[0].DOEPINT) & DOEPINT_STUP) << "not before its completion is popped";
  EXPECT_EQ(GRXSTSP_SETUP_COMP, r(OTG_FS->GRXSTSP));
  EXPECT_EQ(DOEPINT_STUP, r(OTG_FS->oe[0].DOEPINT) & DOEPINT_STUP);
  EXPECT_EQ(DOEPTSIZ_STUPCNT(2), r(OTG_FS->oe[0].DOEPTSIZ)) << "one SETUP counted";
  EXPECT_EQ(0u, r(OTG_FS->GINTSTS) & GINTSTS_RXFLVL);
  EXPECT_TRUE(in.empty());
  EXPECT_TRUE(core.guest_errors().empty());
}

TEST(OtgFs, InPacketsComeFromTheTransmitFifoAsTheTransferSizeCountsDown) {
  ListeningHost host;
  mcu::OtgFs& core = mcu::otg_fs();
  bring_up(core);
  auto& ep = OTG_FS->ie[1];
  ep.DIEPCTL = DIEPCTL_USBAEP | DIEPCTL_EPTYP_BULK | DIEPCTL_TXFNUM(1) | DIEPCTL_MPSIZ(64);
  // 70 bytes at 64 a packet make two packets, one of 64 and one of 6.
  ep.DIEPTSIZ = DIEPTSIZ_PKTCNT(2) | DIEPTSIZ_XFRSIZ(70);
  ep.DIEPCTL = r(ep.DIEPCTL) | DIEPCTL_EPENA | DIEPCTL_CNAK;
  EXPECT_EQ(std::vector<int>{1}, host.ins) << "the host hears of the queued transfer";
  std::vector<std::uint8_t> got;
  EXPECT_EQ(vm::UsbHandshake::kNak, core.in_packet(0, 1, got)) << "nothing written yet";
  // Word w holds the bytes 4w to 4w + 3, so byte n of the packet has the value n; the 16 words are
  // exactly one full packet.
  for (std::uint32_t w = 0; w < 16; ++w) OTG_FS->FIFO[1] = 0x03020100u + 0x04040404u * w;
  EXPECT_EQ(16u, r(ep.DTXFSTS)) << "half of 32 words left";
  EXPECT_EQ(vm::UsbHandshake::kAck, core.in_packet(0, 1, got));
  ASSERT_EQ(64u, got.size());
  EXPECT_EQ(63, got[63]);
  EXPECT_EQ(DIEPTSIZ_PKTCNT(1) | DIEPTSIZ_XFRSIZ(6), r(ep.DIEPTSIZ));
  EXPECT_EQ(vm::UsbHandshake::kNak, core.in_packet(0, 1, got)) << "the short packet is not whole";
  OTG_FS->FIFO[1] = 0x44434241u;
  // Six bytes need two words; the upper two bytes of this one are padding, and XFRSIZ keeps them
  // off the bus.
  OTG_FS->FIFO[1] = 0x00004645u;
  EXPECT_EQ(vm::UsbHandshake::kAck, core.in_packet(0, 1, got));
  EXPECT_EQ((std::vector<std::uint8_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0x46}), got);
  EXPECT_EQ(DIEPINT_XFRC, r(ep.DIEPINT) & DIEPINT_XFRC);
  EXPECT_EQ(0u, r(ep.DIEPCTL) & DIEPCTL_EPENA) << "the core ends the transfer";
  EXPECT_EQ(vm::UsbHandshake::kNak, core.in_packet(0, 1, got));
  ep.DIEPCTL = r(ep.DIEPCTL) | DIEPCTL_STALL;
  EXPECT_EQ(vm::UsbHandshake::kStall, core.in_packet(0, 1, got));
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.in_packet(0, 2, got)) << "a closed endpoint";
  EXPECT_EQ(1u, core.refused().size());
}

TEST(OtgFs, OutPacketsLandWithTheirCompletionAndTheEndpointNaksAfterIt) {
  ListeningHost host;
  mcu::OtgFs& core = mcu::otg_fs();
  bring_up(core);
  auto& ep = OTG_FS->oe[1];
  ep.DOEPCTL = DOEPCTL_USBAEP | DOEPCTL_EPTYP_BULK | DOEPCTL_MPSIZ(64) | DOEPCTL_SNAK;
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
  EXPECT_EQ(vm::UsbHandshake::kNak, core.out_packet(0, 1, data)) << "no transfer enabled";
  ep.DOEPTSIZ = DOEPTSIZ_PKTCNT(2) | DOEPTSIZ_XFRSIZ(128);
  ep.DOEPCTL = r(ep.DOEPCTL) | DOEPCTL_EPENA | DOEPCTL_CNAK;
  EXPECT_EQ(std::vector<int>{1}, host.outs);
  EXPECT_EQ(vm::UsbHandshake::kAck, core.out_packet(0, 1, data));
  // Five bytes are fewer than the 64 of a full packet, which ends the transfer although PKTCNT
  // allowed a second one.
  EXPECT_EQ(vm::UsbHandshake::kNak, core.out_packet(0, 1, data)) << "a short packet ended the transfer";
  EXPECT_EQ(DOEPCTL_NAKSTS, r(ep.DOEPCTL) & (DOEPCTL_NAKSTS | DOEPCTL_EPENA));
  // The low bits carry the endpoint number, here 1, beside the byte count of 5; five bytes take
  // two words, the second filled up with zeros.
  EXPECT_EQ(GRXSTSP_OUT_DATA | (5u << GRXSTSP_BCNT_OFF) | 1u, r(OTG_FS->GRXSTSP));
  EXPECT_EQ(0x04030201u, r(OTG_FS->FIFO[0]));
  EXPECT_EQ(0x00000005u, r(OTG_FS->FIFO[0]));
  EXPECT_EQ(GRXSTSP_OUT_COMP | 1u, r(OTG_FS->GRXSTSP));
  EXPECT_EQ(DOEPINT_XFRC, r(ep.DOEPINT) & DOEPINT_XFRC);
  const std::vector<std::uint8_t> big(65, 0);
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.out_packet(0, 1, big)) << "over the packet size";
  EXPECT_TRUE(core.guest_errors().empty());
}

TEST(OtgFs, TheLineFollowsTheMaskedInterruptsAndTheGlobalMask) {
  mcu::OtgFs& core = mcu::otg_fs();
  // Returns whether the interrupt is pending and clears it, so that the next look sees only a new
  // assertion. ICPR has 32 interrupts a register: number 40 would be bit 8 of ICPR[1].
  const auto look = [] {
    const bool p = mcu::nvic().pending(OTG_FS_IRQn);
    NVIC->ICPR[OTG_FS_IRQn / 32] = 1U << (OTG_FS_IRQn % 32);
    return p;
  };
  OTG_FS->GINTMSK = GINTMSK_USBRSTM;
  bring_up(core);
  EXPECT_FALSE(look()) << "GAHBCFG's global mask is off";
  // The reset flag is still latched from bring_up, so opening the global mask alone raises the
  // line.
  OTG_FS->GAHBCFG = GAHBCFG_GINTMSK;
  EXPECT_TRUE(look());
  OTG_FS->GINTSTS = GINTSTS_USBRST | GINTSTS_ENUMDNE;
  OTG_FS->GINTMSK = GINTMSK_IEPM;
  OTG_FS->DIEPMSK = DIEPMSK_XFRCM;
  OTG_FS->DIEPEMPMSK = 1U << 1;  // endpoint 1's empty FIFO
  EXPECT_FALSE(look()) << "endpoint 1 is not in DAINTMSK";
  // The last gate to open: the empty FIFO passes DIEPEMPMSK, then DAINTMSK, then IEPM and finally
  // the global mask.
  OTG_FS->DAINTMSK = DAINTMSK_IEPM(1);
  EXPECT_TRUE(look());
  EXPECT_EQ(GINTSTS_IEPINT, r(OTG_FS->GINTSTS) & GINTSTS_IEPINT);
  EXPECT_EQ(1u << 1, r(OTG_FS->DAINT));
}

}  // namespace
