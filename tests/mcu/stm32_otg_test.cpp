// The OTG FS core model's registers and its D+ pull-up, without a driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stm32_otg.h"
#include "usb_link.h"

namespace {

// Records what the host end hears.
class ListeningHost final : public vm::UsbHostPort {
 public:
  // Registers itself with the shared link, and the destructor takes the pointer back so the link
  // never refers to a host that has gone out of scope. One instance at a time, since a second
  // would replace the first.
  ListeningHost() { vm::usb_link().host = this; }
  ~ListeningHost() override { vm::usb_link().host = nullptr; }
  void connection_changed(bool connected) override { changes.push_back(connected); }
  void in_ready(int) override {}
  void out_ready(int) override {}
  std::vector<bool> changes;
};

}  // namespace

// The cases share one core and run in order, so each starts from the state the previous one left.
TEST(OtgFs, ThePullUpNeedsPowerSensedVbusAndNoSoftDisconnect) {
  ListeningHost host;
  mcu::OtgFs& core = mcu::otg_fs();
  struct Case {
    const char* what;
    std::uint32_t gccfg;
    std::uint32_t dctl;
    bool vbus;
    bool connected;
  };
  // The connected column gives the expected calls: three cases without a change, then true, false,
  // true, false, true.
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
    // VBUS goes first to avoid extra changes. Entering "soft disconnect", selecting VBUS sensing
    // while VBUS was still absent would drop the pull-up and raise it again before SDIS took
    // effect.
    core.vbus(c.vbus);
    OTG_FS->GCCFG = c.gccfg;
    OTG_FS->DCTL = c.dctl;
    EXPECT_EQ(c.gccfg, static_cast<std::uint32_t>(OTG_FS->GCCFG));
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
  // The reserved bit is dropped from the register and logged as one guest error, while the valid
  // bit beside it is kept.
  OTG_FS->GCCFG = GCCFG_PWRDWN | 0x1u;  // bit 0 is reserved
  EXPECT_EQ(GCCFG_PWRDWN, static_cast<std::uint32_t>(OTG_FS->GCCFG));
  EXPECT_EQ(1u, core.guest_errors().size());
  // SOFOUTEN and RWUSIG each add one entry to the unimplemented list, which is separate from the
  // guest errors.
  OTG_FS->GCCFG |= GCCFG_SOFOUTEN;
  OTG_FS->DCTL = DCTL_RWUSIG;
  EXPECT_EQ(2u, core.unimplemented().size());
  EXPECT_EQ(0u, static_cast<std::uint32_t>(OTG_FS->DCTL));
}

TEST(OtgFs, AnUnresetOrMisaddressedDeviceDoesNotAnswer) {
  mcu::OtgFs& core = mcu::otg_fs();
  core.vbus(true);
  OTG_FS->GCCFG = GCCFG_PWRDWN | GCCFG_VBUSBSEN;
  // Rules out a missing pull-up as the reason for the silence checked below.
  ASSERT_TRUE(core.connected());
  std::vector<std::uint8_t> in;
  const vm::UsbSetup get_device{0x80, 6, 0x0100, 0, 18};
  // Powered but never reset: no answer.
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.control(0, get_device, {}, in));
  core.bus_reset();
  // Reset, but no driver serves endpoint 0: the host times out.
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.control(0, get_device, {}, in));
  EXPECT_EQ(vm::UsbHandshake::kNoResponse, core.control(3, get_device, {}, in));
  // A request that gets no answer must leave the caller's buffer empty.
  EXPECT_TRUE(in.empty());
}
