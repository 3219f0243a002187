// The host's serial port as a computer's CDC driver keeps it: enumerated at
// once, but opened (line coding, DTR and RTS) only while a terminal program
// holds it, with the IN endpoint polled only while open and not throttled.
// A firmware writer meanwhile meets a full endpoint and times out.
#include <gtest/gtest.h>

#include <string>

#include "ch.h"
#include "devices/usb_host.h"
#include "hal.h"
#include "harness/machine.h"
#include "usbcfg.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Machine;

namespace {

THD_WORKING_AREA(wa_writer, 512);
int g_timeouts = 0;

// Writes a line every 10 ms while configured, giving up on a write after 50 ms.
void writer(void*) {
  for (;;) {
    if (USBD1.state == USB_ACTIVE) {
      static const uint8_t kLine[] = "tick\r\n";
      if (chnWriteTimeout(&SDU1, kLine, sizeof kLine - 1, MS2ST(50)) < sizeof kLine - 1) ++g_timeouts;
    }
    chThdSleepMilliseconds(10);
  }
}

void boot() {
  usbInit();
  usb_start();
  chThdCreateStatic(wa_writer, sizeof wa_writer, NORMALPRIO, writer, nullptr);
}

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(UsbHostPort, OpensOnlyWhileATerminalHoldsItAndTheWriterMeetsAFullEndpointMeanwhile) {
  sim::UsbHost host;
  host.set_port_open(false);
  host.attach();
  Machine m = Machine::kernel(boot);
  ASSERT_TRUE(m.run_until([&] { return host.enumerated(); }, 2 * kSecond));
  m.run_for(2 * kSecond);
  EXPECT_FALSE(host.configured());
  EXPECT_TRUE(host.received().empty());
  EXPECT_EQ(std::string::npos, m.trace().find(" usb in ep1 ")) << "the IN endpoint is left alone";
  EXPECT_GT(g_timeouts, 0) << "the writer's bytes found no room";
  EXPECT_EQ(0u, count(m.trace(), " usb port open\n"));

  // The terminal opens the port: line coding, then DTR and RTS.
  host.set_port_open(true);
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 100 * kMillisecond));
  const std::string& t = m.trace();
  const std::size_t coding = t.find(" usb ctrl 2120000000000700 out 00c20100000008 ok\n");
  const std::size_t dtr = t.find(" usb ctrl 2122030000000000 ok\n");
  const std::size_t opened = t.find(" usb port open\n");
  ASSERT_NE(std::string::npos, coding);
  ASSERT_NE(std::string::npos, dtr);
  EXPECT_LT(coding, dtr);
  EXPECT_LT(dtr, opened);
  ASSERT_TRUE(m.run_until([&] { return host.received().find("tick\r\n") != std::string::npos; }, 100 * kMillisecond));

  // Throttled: nothing more is fetched until the reader has room.
  host.set_throttled(true);
  m.run_for(20 * kMillisecond);
  const std::size_t held = host.received().size();
  m.run_for(500 * kMillisecond);
  EXPECT_EQ(held, host.received().size());
  host.set_throttled(false);
  ASSERT_TRUE(m.run_until([&] { return host.received().size() > held; }, 100 * kMillisecond));

  // Closed again: DTR and RTS cleared, and the endpoint left alone.
  host.set_port_open(false);
  ASSERT_TRUE(m.run_until([&] { return count(m.trace(), " usb port close\n") == 1; }, 100 * kMillisecond));
  EXPECT_NE(std::string::npos, m.trace().find(" usb ctrl 2122000000000000 ok\n"));
  EXPECT_FALSE(host.configured());
  const std::size_t got = host.received().size();
  m.run_for(1 * kSecond);
  EXPECT_EQ(got, host.received().size());
  EXPECT_EQ(1, host.enumerations()) << "opening and closing the port does not enumerate again";
}

TEST(UsbHostPort, AnOpenAndCloseBeforeTheDeviceIsConfiguredEndsClosed) {
  sim::UsbHost host;
  host.set_port_open(false);
  host.attach();
  Machine m = Machine::kernel(boot);
  host.set_port_open(true);
  host.set_port_open(false);
  ASSERT_TRUE(m.run_until([&] { return host.enumerated(); }, 2 * kSecond));
  m.run_for(100 * kMillisecond);
  EXPECT_FALSE(host.configured());
  EXPECT_EQ(0u, count(m.trace(), " usb port open\n"));
}

}  // namespace
