// The USB virtual serial port as a host sees it: the one-second disconnect
// of usb_start, the descriptors byte for byte, the stalled string request,
// the writers' convention, unplugging and plugging again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ch.h"
#include "devices/usb_host.h"
#include "hal.h"
#include "harness/machine.h"
#include "otg_model.h"
#include "usbcfg.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Machine;
using Bytes = std::vector<std::uint8_t>;

namespace {

// UTF-16LE string descriptor of an ASCII text, written out here so that the
// test does not share the firmware's helper.
Bytes string_descriptor(const std::string& text) {
  Bytes d = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
  for (char c : text) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0x00);
  }
  return d;
}

const Bytes kDeviceDescriptor = {
    0x12, 0x01,        // bLength, DEVICE
    0x10, 0x01,        // USB 1.1
    0x02, 0x00, 0x00,  // communications class, subclass 0, protocol 0
    0x40,              // endpoint 0: 64 bytes
    0x83, 0x04,        // vendor 0x0483
    0x40, 0x57,        // product 0x5740
    0x00, 0x02,        // release 2.00
    0x01, 0x02, 0x03,  // manufacturer, product, serial number strings
    0x01,              // one configuration
};

const Bytes kConfigurationDescriptor = {
    // configuration: 67 bytes, 2 interfaces, value 1, no string, self-powered, 100 mA
    0x09, 0x02, 0x43, 0x00, 0x02, 0x01, 0x00, 0xC0, 0x32,
    // interface 0: alt 0, 1 endpoint, communications / abstract control model / AT commands
    0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x02, 0x01, 0x00,
    // header functional, CDC 1.10
    0x05, 0x24, 0x00, 0x10, 0x01,
    // call management: capabilities 0, data interface 1
    0x05, 0x24, 0x01, 0x00, 0x01,
    // abstract control management: capabilities 0x02
    0x04, 0x24, 0x02, 0x02,
    // union: master 0, slave 1
    0x05, 0x24, 0x06, 0x00, 0x01,
    // endpoint 0x82 interrupt, 8 bytes, interval 255
    0x07, 0x05, 0x82, 0x03, 0x08, 0x00, 0xFF,
    // interface 1: alt 0, 2 endpoints, data class
    0x09, 0x04, 0x01, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x00,
    // endpoint 0x01 bulk, 64 bytes
    0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x00,
    // endpoint 0x81 bulk, 64 bytes
    0x07, 0x05, 0x81, 0x02, 0x40, 0x00, 0x00,
};

std::vector<std::string> usb_states(const Machine& m) {
  std::vector<std::string> out;
  for (const std::string& l : m.trace_lines("usb"))
    if (l.rfind("state ", 0) == 0) out.push_back(l.substr(6));
  return out;
}

bool has_line(const Machine& m, const std::string& line) {
  for (const std::string& l : m.trace_lines("usb"))
    if (l == line) return true;
  return false;
}

vm::Time g_usb_start_began = 0;
vm::Time g_usb_start_returned = 0;

void boot_usb() {
  usbInit();  // halInit's part
  g_usb_start_began = vm::cpu().now();
  usb_start();
  g_usb_start_returned = vm::cpu().now();
}

THD_WORKING_AREA(wa_writer, 512);
THD_WORKING_AREA(wa_reader, 512);

// Follows the writing convention: prints only while the port is active.
int g_writer_rounds = 0;
int g_writer_prints = 0;
void checking_writer(void*) {
  for (;;) {
    if (SDU1.config->usbp->state == USB_ACTIVE) {
      static const uint8_t kLine[] = "tick\r\n";
      chnWrite(&SDU1, kLine, sizeof kLine - 1);
      ++g_writer_prints;
    }
    ++g_writer_rounds;
    chThdSleepMilliseconds(10);
  }
}

}  // namespace

TEST(UsbStart, HoldsItsCallerOneSecondWhileTheHostSeesNoDeviceThenTheHostEnumerates) {
  sim::UsbHost host;
  host.attach();  // cable in from power-on
  Machine m = Machine::kernel(boot_usb);

  m.run_for(999 * kMillisecond);
  EXPECT_EQ(0u, g_usb_start_returned);
  EXPECT_FALSE(vm::usb_link().device->connected());
  EXPECT_FALSE(has_line(m, "connect"));
  EXPECT_FALSE(host.configured());

  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 1 * kSecond));
  // A sleep of 1000 ticks begun between two ticks lasts 999 to 1000 ms.
  EXPECT_GT(g_usb_start_returned - g_usb_start_began, 999 * kMillisecond);
  EXPECT_LT(g_usb_start_returned - g_usb_start_began, 1001 * kMillisecond);
  // Enumeration waits for the attach debounce after the device shows.
  EXPECT_GE(m.now(), g_usb_start_returned + sim::UsbHost::kAttachDebounce);
  EXPECT_EQ(1, host.enumerations());
  EXPECT_EQ((std::vector<std::string>{"STOP", "READY", "SELECTED", "ACTIVE"}), usb_states(m));
  EXPECT_EQ(USB_ACTIVE, USBD1.state);
  EXPECT_TRUE(mcu::otg_fs().guest_errors().empty());
}

TEST(UsbDescriptors, AreByteExactAsTheHostReadsThem) {
  sim::UsbHost host;
  host.attach();
  Machine m = Machine::kernel(boot_usb);
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 2 * kSecond));

  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint8_t index;
    Bytes expected;
  };
  const Case cases[] = {
      {"device", 1, 0, kDeviceDescriptor},
      {"configuration", 2, 0, kConfigurationDescriptor},
      {"language", 3, 0, {0x04, 0x03, 0x09, 0x04}},
      {"manufacturer", 3, 1, string_descriptor("STMicroelectronics")},
      {"product", 3, 2, string_descriptor("tarlo2 STM32F407")},
      {"serial number", 3, 3, string_descriptor("301")},
  };
  ASSERT_EQ(67u, kConfigurationDescriptor.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = host.descriptor(c.type, c.index);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(c.expected, *got);
  }
  // The configuration was first read by its 9-byte header.
  bool header_read = false;
  for (const auto& d : host.descriptors())
    if (d.type == 2 && d.requested == 9) header_read = d.bytes == Bytes(kConfigurationDescriptor.begin(),
                                                                        kConfigurationDescriptor.begin() + 9);
  EXPECT_TRUE(header_read);
  EXPECT_TRUE(host.stalls().empty());
}

TEST(UsbDescriptors, StringIndexFourStallsAndTheLanguageIsIgnored) {
  sim::UsbHost host;
  host.attach();
  Machine m = Machine::kernel(boot_usb);
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 2 * kSecond));

  struct Case {
    std::uint8_t index;
    std::uint16_t lang;
    bool stalls;
    Bytes expected;
  };
  const Case cases[] = {
      {4, 0x0409, true, {}},
      {5, 0x0409, true, {}},
      {255, 0x0409, true, {}},
      {2, 0x0000, false, string_descriptor("tarlo2 STM32F407")},
      {2, 0x0407, false, string_descriptor("tarlo2 STM32F407")},
      {3, 0xFFFF, false, string_descriptor("301")},
  };
  std::vector<sim::UsbHost::ControlResult> results;
  for (const Case& c : cases)
    host.request_string(c.index, c.lang, 255, [&](const sim::UsbHost::ControlResult& r) { results.push_back(r); });
  ASSERT_TRUE(m.run_until([&] { return results.size() == std::size(cases); }, 100 * kMillisecond));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(c.stalls ? sim::UsbHost::Outcome::kStall : sim::UsbHost::Outcome::kOk, results[i].outcome);
    EXPECT_EQ(c.expected, results[i].data);
  }
  ASSERT_EQ(3u, host.stalls().size());
  EXPECT_EQ(0x0304, host.stalls()[0].wValue);
  // A stalled request leaves the port working.
  EXPECT_TRUE(host.configured());
  EXPECT_EQ(USB_ACTIVE, USBD1.state);
}

TEST(UsbDescriptors, GetDescriptorAnswersByTypeAndIndex) {
  struct Case {
    std::uint8_t type;
    std::uint8_t index;
    std::uint16_t lang;
    std::size_t size;  // 0: none
  };
  const Case cases[] = {
      {1, 0, 0, 18},    {2, 0, 0, 67},    {3, 0, 0, 4},      {3, 1, 0x0409, 38}, {3, 2, 0x0409, 34},
      {3, 3, 0x1234, 8}, {3, 4, 0x0409, 0}, {3, 200, 0x0409, 0}, {4, 0, 0, 0},     {6, 0, 0, 0},
      {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << "/" << int(c.index));
    const USBDescriptor* d = get_descriptor(&USBD1, c.type, c.index, c.lang);
    if (c.size == 0) {
      EXPECT_EQ(nullptr, d);
    } else {
      ASSERT_NE(nullptr, d);
      EXPECT_EQ(c.size, d->ud_size);
      EXPECT_EQ(c.size, d->ud_string[0] == 9 ? d->ud_string[2] : d->ud_string[0]);
    }
  }
}

TEST(UsbWriters, CheckingTheStateSkipOutputWhileUnpluggedAndNeverBlock) {
  sim::UsbHost host;
  Machine m = Machine::kernel([] {
    boot_usb();
    chThdCreateStatic(wa_writer, sizeof wa_writer, NORMALPRIO, checking_writer, nullptr);
  });

  // No cable: the writer keeps its 10 ms pace and prints nothing.
  m.run_for(2 * kSecond);
  EXPECT_GE(g_writer_rounds, 95);
  EXPECT_EQ(0, g_writer_prints);

  host.attach();
  ASSERT_TRUE(m.run_until([&] { return host.received().find("tick\r\n") != std::string::npos; }, 1 * kSecond));
  const int prints = g_writer_prints;
  m.run_for(100 * kMillisecond);
  EXPECT_GE(g_writer_prints, prints + 9);

  // Unplugged again: within a few ms the driver suspends and the writer
  // skips again without ever blocking.
  host.detach();
  m.run_for(5 * kMillisecond);
  EXPECT_EQ(USB_SUSPENDED, USBD1.state);
  const int rounds = g_writer_rounds;
  const int prints_unplugged = g_writer_prints;
  m.run_for(500 * kMillisecond);
  EXPECT_GE(g_writer_rounds, rounds + 48);
  EXPECT_EQ(prints_unplugged, g_writer_prints);
  EXPECT_FALSE(m.halted()) << m.halt_reason();
}

TEST(UsbReplug, DetachAndReattachEnumerateAgainAndBytesFlowAfterwards) {
  static std::string from_host;
  static std::vector<size_t> reads;  // result of each read
  sim::UsbHost host;
  host.attach();
  Machine m = Machine::kernel([] {
    boot_usb();
    chThdCreateStatic(wa_reader, sizeof wa_reader, NORMALPRIO + 1, [](void*) {
      for (;;) {
        if (SDU1.config->usbp->state != USB_ACTIVE) {
          chThdSleepMilliseconds(10);
          continue;
        }
        uint8_t c = 0;
        const size_t n = chnRead(&SDU1, &c, 1);
        reads.push_back(n);
        if (n == 1) {
          from_host += static_cast<char>(c);
          chnWrite(&SDU1, &c, 1);  // echo
        }
      }
    }, nullptr);
  });
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 2 * kSecond));
  host.write("a");
  ASSERT_TRUE(m.run_until([&] { return host.received() == "a"; }, 100 * kMillisecond));

  // The reader now blocks in a read across the unplugging.
  host.detach();
  m.run_for(500 * kMillisecond);
  EXPECT_EQ(USB_SUSPENDED, USBD1.state);
  EXPECT_FALSE(host.configured());
  EXPECT_EQ((std::vector<size_t>{1}), reads);

  host.attach();
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 1 * kSecond));
  EXPECT_EQ(2, host.enumerations());
  host.write("b");
  ASSERT_TRUE(m.run_until([&] { return host.received() == "ab"; }, 100 * kMillisecond));
  EXPECT_EQ("ab", from_host);
  // The blocked read ended with nothing when the port was configured again.
  EXPECT_EQ((std::vector<size_t>{1, 0, 1}), reads);

  // Each plug went through reset, address and configuration.
  const std::vector<std::string> expected = {"STOP", "READY", "SELECTED", "ACTIVE", "SUSPENDED",
                                             "READY", "SELECTED", "ACTIVE"};
  EXPECT_EQ(expected, usb_states(m));
  EXPECT_TRUE(mcu::otg_fs().guest_errors().empty());
}

TEST(UsbTrace, IdenticalRunsGiveIdenticalTraces) {
  const auto scenario = [] {
    sim::UsbHost host;
    host.attach();
    Machine m = Machine::kernel([] {
      boot_usb();
      chThdCreateStatic(wa_writer, sizeof wa_writer, NORMALPRIO, checking_writer, nullptr);
    });
    m.run_for(1300 * kMillisecond);
    host.write("hello");
    host.request_string(4);
    m.run_for(100 * kMillisecond);
    host.detach();
    m.run_for(100 * kMillisecond);
  };
  const std::string a = harness::trace_of_child(scenario);
  const std::string b = harness::trace_of_child(scenario);
  EXPECT_NE(std::string::npos, a.find(" usb configured\n"));
  EXPECT_NE(std::string::npos, a.find(" usb out ep1 68656c6c6f\n"));
  EXPECT_NE(std::string::npos, a.find(" usb in ep1 7469636b0d0a\n"));
  EXPECT_NE(std::string::npos, a.find(" usb ctrl 800604030904ff00 stall\n"));
  EXPECT_EQ(a, b);
}
