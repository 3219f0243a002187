// The USB driver and serial-over-USB on the OTG core model, driven by the
// host model: packetisation both ways, flow control, the queues' behaviour
// without a host, time-outs, standard requests and refused input.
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
using sim::UsbHost;

namespace {

// The firmware's configuration, started without usb_start's one-second
// disconnect.
void start_port() {
  // Both objects are initialised before use, and the serial layer is started before the bus, so it
  // is ready when the host begins to enumerate.
  usbInit();
  sduObjectInit(&SDU1);
  sduStart(&SDU1, &serusbcfg);
  usbStart(&USBD1, &usbcfg);
}

// The length is mixed into every byte, so data left from a transfer of another size does not
// match: n = 1 gives 1, n = 64 starts 64, 71, 78. Neighbouring 64-byte packets differ as well, so
// a lost or repeated packet shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + n) & 0xFF);
  return s;
}

// Sizes of the data packets of one direction ("in" or "out") in the trace
// lines from `from` on; a zero-length packet counts as 0.
std::vector<std::size_t> packets(const Machine& m, const std::string& dir, std::size_t from) {
  // Callers take from out of usb_line_count() before the transfer, which keeps the packets of
  // earlier transfers out of the result.
  std::vector<std::size_t> out;
  const std::vector<std::string> lines = m.trace_lines("usb");
  const std::string prefix = dir + " ep1 ";
  for (std::size_t i = from; i < lines.size(); ++i) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    if (lines[i].rfind(prefix, 0) != 0) continue;
    const std::string data = lines[i].substr(prefix.size());
    // The data is printed as two hex digits a byte, so 128 characters are a full 64-byte packet.
    out.push_back(data == "zlp" ? 0 : data.size() / 2);
  }
  return out;
}

std::size_t usb_line_count(const Machine& m) { return m.trace_lines("usb").size(); }

// The six characters cut off are the prefix "state ", so "state ACTIVE" gives "ACTIVE". The order
// of the trace is kept.
std::vector<std::string> usb_states(const Machine& m) {
  std::vector<std::string> out;
  for (const std::string& l : m.trace_lines("usb"))
    if (l.rfind("state ", 0) == 0) out.push_back(l.substr(6));
  return out;
}

// There is a single stack, so a test can run only one worker thread.
THD_WORKING_AREA(wa_worker, 1024);

// Writes g_write_size bytes of pattern() in one call when asked.
std::size_t g_write_size = 0;
// The value chnWrite returned. It is stored before g_write_size goes back to 0, so a cleared
// request means the result is ready.
std::size_t g_written = 0;
// g_write_size is both request and acknowledgement: a test sets it, and the writer clears it once
// the call has returned. A new size set before that would be wiped out, so a test has to let the
// previous write end first.
void writer(void*) {
  for (;;) {
    if (g_write_size > 0) {
      const std::string s = pattern(g_write_size);
      g_written = chnWrite(&SDU1, reinterpret_cast<const uint8_t*>(s.data()), s.size());
      g_write_size = 0;
    }
    chThdSleepMilliseconds(1);
  }
}

// Collects what arrives while g_reading is set.
std::string g_from_host;
// Cleared by a test that needs the input to fill up; the reader looks at it again before every
// read.
bool g_reading = true;
void reader(void*) {
  for (;;) {
    // Without an active bus a read returns at once whatever its time-out. Sleeping here keeps the
    // loop from spinning and taking all the processor time before enumeration.
    if (!g_reading || SDU1.config->usbp->state != USB_ACTIVE) {
      chThdSleepMilliseconds(1);
      continue;
    }
    uint8_t buf[100];
    // The time-out may end the read with fewer than 100 bytes, or none, so just n bytes are
    // appended. It also bounds how long a change of g_reading goes unnoticed.
    const size_t n = chnReadTimeout(&SDU1, buf, sizeof buf, MS2ST(5));
    g_from_host.append(reinterpret_cast<const char*>(buf), n);
  }
}

// Starts the port, then the worker if there is one. The static copy lets the captureless start-up
// lambda reach the function pointer; a null worker leaves the port running with no thread of its
// own.
Machine boot_with(tfunc_t worker) {
  static tfunc_t w;
  w = worker;
  return Machine::kernel([] {
    start_port();
    if (w != nullptr) chThdCreateStatic(wa_worker, sizeof wa_worker, NORMALPRIO, w, nullptr);
  });
}

// Gives false if enumeration has not finished after one second of virtual time, so callers have to
// assert the result before they use the port.
bool configure(Machine& m, UsbHost& host) {
  host.attach();
  return m.run_until([&] { return host.configured(); }, 1 * kSecond);
}

}  // namespace

// The sizes lie on both sides of the 64-byte packet and reach past the driver's buffers. Each is
// written in one call on the same connection, so a packet left over from one size would spoil the
// next.
TEST(UsbSerial, DeviceToHostTransfersGoInFullPacketsAndEndOnAFullOneWithAZeroLengthPacket) {
  UsbHost host;
  Machine m = boot_with(writer);
  ASSERT_TRUE(configure(m, host));
  for (std::size_t n : {1u, 63u, 64u, 65u, 128u, 256u, 300u, 512u, 1000u}) {
    SCOPED_TRACE(n);
    const std::size_t from = usb_line_count(m);
    // Empties the host's record, so that received() holds this round's bytes alone.
    host.take_received();
    g_write_size = n;
    ASSERT_TRUE(m.run_until([&] { return host.received().size() >= n; }, 1 * kSecond));
    m.run_for(5 * kMillisecond);  // a closing zero-length packet, if any
    EXPECT_EQ(n, g_written);
    EXPECT_EQ(pattern(n), host.received());
    // Whole packets first, then the remainder: 300 bytes give 64 four times and 44, while 128 give
    // 64, 64 and 0. The 0 stands for the zero-length packet that tells the host the transfer is
    // over.
    std::vector<std::size_t> expected(n / 64, 64);
    expected.push_back(n % 64);  // short last packet, or the zero-length one
    EXPECT_EQ(expected, packets(m, "in", from));
  }
}

TEST(UsbSerial, HostToDeviceBytesArriveInPacketsOfTheEndpointSize) {
  UsbHost host;
  Machine m = boot_with(reader);
  ASSERT_TRUE(configure(m, host));
  for (std::size_t n : {1u, 64u, 65u, 200u, 512u, 1500u}) {
    SCOPED_TRACE(n);
    const std::size_t from = usb_line_count(m);
    g_from_host.clear();
    host.write(pattern(n));
    ASSERT_TRUE(m.run_until([&] { return g_from_host.size() >= n; }, 1 * kSecond));
    EXPECT_EQ(pattern(n), g_from_host);
    std::vector<std::size_t> expected(n / 64, 64);
    // In this direction no zero-length packet is expected after a full one: 64 bytes are a single
    // packet, and 200 are three full ones and one of 8.
    if (n % 64 != 0) expected.push_back(n % 64);
    EXPECT_EQ(expected, packets(m, "out", from));
    // The host has handed over everything, so nothing is still waiting for a retry.
    EXPECT_EQ(0u, host.pending_output());
  }
}

TEST(UsbSerial, AFullInputBufferNaksTheHostUntilAReaderMakesRoom) {
  UsbHost host;
  // Cleared before the machine starts, so the worker cannot drain even the first packet.
  g_reading = false;
  Machine m = boot_with(reader);
  ASSERT_TRUE(configure(m, host));
  const std::size_t from = usb_line_count(m);
  host.write(pattern(2000));
  m.run_for(50 * kMillisecond);
  // Eight packets fill the 512-byte input; the rest waits at the host.
  constexpr std::size_t kInput = SERIAL_USB_BUFFERS_NUMBER * SERIAL_USB_BUFFERS_SIZE;
  // With 512 bytes of input, 2000 - 512 = 1488 stay at the host. Refused packets must be neither
  // lost nor counted as sent.
  EXPECT_EQ(2000u - kInput, host.pending_output());
  EXPECT_EQ(kInput / 64, packets(m, "out", from).size());

  g_reading = true;
  ASSERT_TRUE(m.run_until([&] { return g_from_host.size() >= 2000; }, 1 * kSecond));
  // The whole pattern is compared, so a packet dropped or doubled while the host was being refused
  // would show.
  EXPECT_EQ(pattern(2000), g_from_host);
  EXPECT_EQ(0u, host.pending_output());
}

// Covers the blocking, timed and infinite forms of both directions. A call that waited would hold
// up the ones after it, and the missing entries would fail the size check.
TEST(UsbSerial, WithoutAConfiguredHostEveryCallReturnsAtOnce) {
  struct Result {
    const char* call;
    long value;
    systime_t elapsed;
  };
  static std::vector<Result> results;
  UsbHost host;
  host.attach();  // the host is enumerating while the calls run
  Machine m = Machine::kernel([] {
    start_port();
    uint8_t buf[300] = {};
    // Byte counts and message codes are both widened to long, so one table can hold them. The time
    // is counted in system ticks around the call alone.
    const auto measure = [](const char* call, auto fn) {
      const systime_t t0 = chVTGetSystemTime();
      const long v = static_cast<long>(fn());
      results.push_back({call, v, chVTTimeElapsedSinceX(t0)});
    };
    measure("write", [&] { return chnWrite(&SDU1, buf, sizeof buf); });
    measure("writet", [&] { return chnWriteTimeout(&SDU1, buf, sizeof buf, MS2ST(100)); });
    measure("put", [] { return streamPut(&SDU1, 'x'); });
    measure("putt", [] { return chnPutTimeout(&SDU1, 'x', TIME_INFINITE); });
    measure("read", [&] { return chnRead(&SDU1, buf, 10); });
    measure("readt", [&] { return chnReadTimeout(&SDU1, buf, 10, MS2ST(100)); });
    measure("get", [] { return streamGet(&SDU1); });
    measure("gett", [] { return chnGetTimeout(&SDU1, TIME_INFINITE); });
  });
  m.run_for(10 * kMillisecond);
  const std::vector<std::pair<std::string, long>> expected = {
      {"write", 0}, {"writet", 0}, {"put", MSG_RESET}, {"putt", MSG_RESET},
      {"read", 0},  {"readt", 0},  {"get", MSG_RESET}, {"gett", MSG_RESET},
  };
  ASSERT_EQ(expected.size(), results.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(results[i].call);
    EXPECT_EQ(expected[i].first, results[i].call);
    EXPECT_EQ(expected[i].second, results[i].value);
    // Zero ticks, even for the calls given 100 ms or TIME_INFINITE: the missing connection ends
    // them, not a time-out.
    EXPECT_EQ(0u, results[i].elapsed);
  }
  // Nothing was kept for later: the host gets none of it once configured.
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 1 * kSecond));
  m.run_for(10 * kMillisecond);
  EXPECT_EQ("", host.received());
}

// phase passes control back and forth: the test sets 1 and 3 to start a step, and the worker sets
// 2 and 4 when its results can be read.
TEST(UsbSerial, TimeOutsAreOneDeadlineForTheWholeCall) {
  static int phase = 0;
  static size_t got = 0;
  static msg_t single = 0;
  static systime_t elapsed = 0;
  UsbHost host;
  Machine m = boot_with([](void*) {
    while (phase == 0) chThdSleepMilliseconds(1);
    uint8_t buf[10];
    systime_t t0 = chVTGetSystemTime();
    // Three bytes arrive about 20 ms into this 50 ms read. If the time-out began again with each
    // byte, the call would end near 70 ms.
    got = chnReadTimeout(&SDU1, buf, sizeof buf, MS2ST(50));
    elapsed = chVTTimeElapsedSinceX(t0);
    phase = 2;
    while (phase == 2) chThdSleepMilliseconds(1);
    t0 = chVTGetSystemTime();
    // The three bytes were taken by the first read, so the queue is empty and the call has to give
    // up without sleeping.
    single = chnGetTimeout(&SDU1, TIME_IMMEDIATE);
    elapsed = chVTTimeElapsedSinceX(t0);
    phase = 4;
    for (;;) chThdSleepMilliseconds(100);
  });
  ASSERT_TRUE(configure(m, host));
  phase = 1;
  m.run_for(20 * kMillisecond);
  host.write("xyz");  // arrives part-way: the read still ends at its deadline
  ASSERT_TRUE(m.run_until([&] { return phase == 2; }, 200 * kMillisecond));
  EXPECT_EQ(3u, got);
  EXPECT_GE(elapsed, MS2ST(50));
  // One millisecond is allowed above the deadline for tick granularity; a restarted time-out would
  // go far beyond it.
  EXPECT_LE(elapsed, MS2ST(51));
  phase = 3;
  ASSERT_TRUE(m.run_until([&] { return phase == 4; }, 100 * kMillisecond));
  EXPECT_EQ(MSG_TIMEOUT, single);
  EXPECT_EQ(0u, elapsed);
}

// All requests go to one configured device and are answered in order, and some depend on earlier
// ones: the halt must be set before its status reads 1, and the 9600 coding stored before it is
// read back.
TEST(UsbRequests, StandardAndClassRequestsGetTheirAnswers) {
  UsbHost host;
  Machine m = boot_with(nullptr);
  ASSERT_TRUE(configure(m, host));
  // setup lists the request type, request, value, index and length; out is the data stage sent by
  // the host, and answer is what it must get back.
  struct Case {
    const char* what;
    vm::UsbSetup setup;
    Bytes out;
    Bytes answer;
  };
  // Multi-byte fields are little-endian: 00 C2 01 00 is 0x0001C200, 115200 baud, and 80 25 00 00
  // is 0x2580, 9600. The three bytes after the rate are stop bits, parity and data bits, here 1,
  // none and 8.
  const std::vector<Case> cases = {
      {"GET_CONFIGURATION", {0x80, 8, 0, 0, 1}, {}, {0x01}},
      {"GET_STATUS device", {0x80, 0, 0, 0, 2}, {}, {0x00, 0x00}},
      {"GET_STATUS interface", {0x81, 0, 0, 0, 2}, {}, {0x00, 0x00}},
      {"GET_STATUS endpoint 0x81", {0x82, 0, 0, 0x81, 2}, {}, {0x00, 0x00}},
      {"SET_FEATURE halt 0x81", {0x02, 3, 0, 0x81, 0}, {}, {}},
      {"GET_STATUS halted 0x81", {0x82, 0, 0, 0x81, 2}, {}, {0x01, 0x00}},
      {"CLEAR_FEATURE halt 0x81", {0x02, 1, 0, 0x81, 0}, {}, {}},
      {"GET_STATUS cleared 0x81", {0x82, 0, 0, 0x81, 2}, {}, {0x00, 0x00}},
      {"GET_LINE_CODING as the host set it", {0xA1, 0x21, 0, 0, 7}, {}, {0x00, 0xC2, 0x01, 0x00, 0, 0, 8}},
      {"SET_LINE_CODING 9600 8N1", {0x21, 0x20, 0, 0, 7}, {0x80, 0x25, 0, 0, 0, 0, 8}, {}},
      {"GET_LINE_CODING stored", {0xA1, 0x21, 0, 0, 7}, {}, {0x80, 0x25, 0, 0, 0, 0, 8}},
      {"device descriptor cut to wLength", {0x80, 6, 0x0100, 0, 8}, {}, {0x12, 0x01, 0x10, 0x01, 0x02, 0, 0, 0x40}},
  };
  std::vector<UsbHost::ControlResult> results;
  for (const Case& c : cases)
    host.control(c.setup, c.out, [&](const UsbHost::ControlResult& r) { results.push_back(r); });
  // The callbacks write to local vectors, so every answer has to be in before the test goes on.
  ASSERT_TRUE(m.run_until([&] { return results.size() == cases.size(); }, 100 * kMillisecond));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(UsbHost::Outcome::kOk, results[i].outcome);
    EXPECT_EQ(cases[i].answer, results[i].data);
  }
  // Longer than asked: whole packets, then the rest; shorter: all of it.
  std::vector<UsbHost::ControlResult> reads;
  // The configuration descriptor is 67 bytes long. Asking for 64 gives one full packet, 65 a full
  // one and a single byte, and 255 ends early with 64 + 3.
  for (std::uint16_t len : {64, 65, 255})
    host.request_descriptor(2, 0, 0, len, [&](const UsbHost::ControlResult& r) { reads.push_back(r); });
  ASSERT_TRUE(m.run_until([&] { return reads.size() == 3; }, 100 * kMillisecond));
  EXPECT_EQ(64u, reads[0].data.size());
  EXPECT_EQ(65u, reads[1].data.size());
  EXPECT_EQ(67u, reads[2].data.size());
  EXPECT_TRUE(host.stalls().empty());
}

// Every request here has to end in a stall, and one refusal must not affect the next, since they
// all run on the same connection without a reset.
TEST(UsbRequests, MalformedAndUnsupportedRequestsStallAndThePortKeepsWorking) {
  UsbHost host;
  Machine m = boot_with(reader);
  ASSERT_TRUE(configure(m, host));
  // No answer column: a stalled request returns no data to compare.
  struct Case {
    const char* what;
    vm::UsbSetup setup;
    Bytes out;
  };
  const std::vector<Case> cases = {
      {"device qualifier descriptor", {0x80, 6, 0x0600, 0, 10}, {}},
      {"descriptor asked of an interface", {0x81, 6, 0x0100, 0, 18}, {}},
      {"SET_ADDRESS while configured", {0x00, 5, 9, 0, 0}, {}},
      {"SET_CONFIGURATION of a missing configuration", {0x00, 9, 2, 0, 0}, {}},
      {"SET_CONFIGURATION with a high byte", {0x00, 9, 0x0101, 0, 0}, {}},
      {"SET_FEATURE test mode", {0x00, 3, 2, 0, 0}, {}},
      {"SET_DESCRIPTOR", {0x00, 7, 0x0100, 0, 4}, {1, 2, 3, 4}},
      {"GET_INTERFACE", {0x81, 10, 0, 0, 1}, {}},
      {"SET_INTERFACE", {0x01, 11, 1, 0, 0}, {}},
      {"SYNCH_FRAME", {0x82, 12, 0, 0x81, 2}, {}},
      {"GET_STATUS of a missing endpoint", {0x82, 0, 0, 0x85, 2}, {}},
      {"CLEAR_FEATURE halt of a closed endpoint", {0x02, 1, 0, 0x03, 0}, {}},
      {"vendor OUT", {0x40, 1, 0, 0, 0}, {}},
      {"vendor IN", {0xC0, 1, 0, 0, 4}, {}},
      {"unknown class request", {0x21, 0x7F, 0, 0, 0}, {}},
      {"GET_LINE_CODING sent host to device", {0x21, 0x21, 0, 0, 7}, {1, 2, 3, 4, 5, 6, 7}},
      {"SET_LINE_CODING sent device to host", {0xA1, 0x20, 0, 0, 7}, {}},
      {"SET_LINE_CODING longer than a line coding", {0x21, 0x20, 0, 0, 8}, {0x80, 0x25, 0, 0, 0, 0, 8, 0}},
  };
  std::vector<UsbHost::ControlResult> results;
  for (const Case& c : cases)
    host.control(c.setup, c.out, [&](const UsbHost::ControlResult& r) { results.push_back(r); });
  ASSERT_TRUE(m.run_until([&] { return results.size() == cases.size(); }, 100 * kMillisecond));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(UsbHost::Outcome::kStall, results[i].outcome);
  }
  // Exactly one stall for each case, so neither enumeration nor a repeated handshake added any.
  EXPECT_EQ(cases.size(), host.stalls().size());

  // The refused line coding left the one the host set at enumeration.
  std::vector<UsbHost::ControlResult> after;
  // Reads back the two settings the refused requests tried to change, the line coding and the
  // configuration number.
  host.control({0xA1, 0x21, 0, 0, 7}, {}, [&](const UsbHost::ControlResult& r) { after.push_back(r); });
  host.control({0x80, 8, 0, 0, 1}, {}, [&](const UsbHost::ControlResult& r) { after.push_back(r); });
  ASSERT_TRUE(m.run_until([&] { return after.size() == 2; }, 100 * kMillisecond));
  EXPECT_EQ((Bytes{0x00, 0xC2, 0x01, 0x00, 0, 0, 8}), after[0].data);
  EXPECT_EQ((Bytes{0x01}), after[1].data);
  EXPECT_EQ(USB_ACTIVE, USBD1.state);
  // The control endpoint is back to waiting for a setup packet and not stuck in the stage where
  // the last request was refused.
  EXPECT_EQ(USB_EP0_WAITING_SETUP, USBD1.ep0state);

  host.write("still here");
  // The comparison is for equality, so stray bytes from the refused data stages would fail it as
  // surely as missing ones.
  ASSERT_TRUE(m.run_until([&] { return g_from_host == "still here"; }, 100 * kMillisecond));
  EXPECT_TRUE(mcu::otg_fs().guest_errors().empty());
}

// Packets are given straight to the device side of the link, past the host model, to reach cases
// the host would not produce by itself.
TEST(UsbRequests, PacketsTheCoreCannotTakeAreRefusedWithoutReachingTheFirmware) {
  // in picks the direction, and size is the number of bytes sent for an OUT packet; 65 is one more
  // than the endpoint takes.
  struct Case {
    const char* what;
    std::uint8_t address;
    int ep;
    bool in;
    std::size_t size;
    vm::UsbHandshake expected;
  };
  // Static, so that the captureless event handler can read the table.
  static const Case cases[] = {
      {"oversized OUT packet", UsbHost::kDeviceAddress, 1, false, 65, vm::UsbHandshake::kNoResponse},
      {"OUT to a closed endpoint", UsbHost::kDeviceAddress, 3, false, 4, vm::UsbHandshake::kNoResponse},
      {"OUT to an IN-only endpoint", UsbHost::kDeviceAddress, 2, false, 4, vm::UsbHandshake::kNoResponse},
      {"IN token to endpoint 0", UsbHost::kDeviceAddress, 0, true, 0, vm::UsbHandshake::kNoResponse},
      {"IN token to an idle endpoint", UsbHost::kDeviceAddress, 1, true, 0, vm::UsbHandshake::kNak},
      {"OUT to another address", 9, 1, false, 4, vm::UsbHandshake::kNoResponse},
      {"OUT to endpoint 99", UsbHost::kDeviceAddress, 99, false, 4, vm::UsbHandshake::kNoResponse},
  };
  static std::vector<vm::UsbHandshake> got;
  UsbHost host;
  Machine m = boot_with(reader);
  ASSERT_TRUE(configure(m, host));
  // The packets travel in a bus event, as the host's would.
  vm::Event inject([](void*) {
    for (const Case& c : cases) {
      std::vector<std::uint8_t> data(c.size, 0x55);
      got.push_back(c.in ? vm::usb_link().device->in_packet(c.address, c.ep, data)
                         : vm::usb_link().device->out_packet(c.address, c.ep, data));
    }
  }, nullptr);
  // Delayed by a millisecond and then run by the clock, so the handshakes are collected during
  // run_for and not at this call.
  vm::cpu().schedule_in(inject, kMillisecond);
  m.run_for(20 * kMillisecond);
  ASSERT_EQ(std::size(cases), got.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].expected, got[i]);
  }
  // The reader was running all this time, so bytes from a packet taken by mistake would have ended
  // up here.
  EXPECT_EQ("", g_from_host);
  EXPECT_EQ(5u, mcu::otg_fs().refused().size());  // all but the NAK and the wrong address
  EXPECT_FALSE(m.halted()) << m.halt_reason();
}

// Configuration 0 takes the device from ACTIVE to SELECTED, and 1 brings it back. Asking for 1
// again while active must pass through SELECTED once more, which explains the last two states in
// the list.
TEST(UsbStates, ReconfigurationGoesThroughUnconfiguredAndReinitialisesTheEndpoints) {
  UsbHost host;
  Machine m = boot_with(reader);
  ASSERT_TRUE(configure(m, host));
  int done = 0;
  host.control({0x00, 9, 0, 0, 0}, {}, [&](const UsbHost::ControlResult& r) {
    EXPECT_EQ(UsbHost::Outcome::kOk, r.outcome);
    // Checked inside the completion callback, because the next request in the queue makes the
    // device active again.
    EXPECT_EQ(USB_SELECTED, USBD1.state);
    ++done;
  });
  host.control({0x00, 9, 1, 0, 0}, {}, [&](const UsbHost::ControlResult& r) {
    EXPECT_EQ(UsbHost::Outcome::kOk, r.outcome);
    ++done;
  });
  host.control({0x00, 9, 1, 0, 0}, {}, [&](const UsbHost::ControlResult& r) {
    EXPECT_EQ(UsbHost::Outcome::kOk, r.outcome);
    ++done;
  });
  ASSERT_TRUE(m.run_until([&] { return done == 3; }, 100 * kMillisecond));
  EXPECT_EQ((std::vector<std::string>{"STOP", "READY", "SELECTED", "ACTIVE", "SELECTED", "ACTIVE", "SELECTED",
                                      "ACTIVE"}),
            usb_states(m));
  EXPECT_FALSE(m.halted()) << m.halt_reason();
  host.write("again");
  // Data gets through after three configuration changes, so the endpoints were opened again and
  // the reader picked up the connection.
  ASSERT_TRUE(m.run_until([&] { return g_from_host == "again"; }, 100 * kMillisecond));
}

// step works as a handshake: the test sets the odd values to ask for a register change, and the
// worker sets the even ones once it is done.
TEST(UsbStates, ClearingVbusSensingDisconnectsAndSettingItEnumeratesAgain) {
  static int step = 0;
  UsbHost host;
  Machine m = boot_with([](void*) {
    for (;;) {
      if (step == 1) {
        // Only the sensing bit is cleared; the read-modify-write leaves the rest of the register
        // as it was.
        USBD1.otg->GCCFG &= ~GCCFG_VBUSBSEN;
        step = 2;
      } else if (step == 3) {
        USBD1.otg->GCCFG |= GCCFG_VBUSBSEN;
        step = 4;
      }
      chThdSleepMilliseconds(1);
    }
  });
  ASSERT_TRUE(configure(m, host));
  step = 1;
  ASSERT_TRUE(m.run_until([&] { return step == 2; }, 10 * kMillisecond));
  EXPECT_FALSE(host.configured());
  EXPECT_FALSE(vm::usb_link().device->connected());
  // Twice the debounce time is enough for the host to enumerate a device it still saw, so an
  // unchanged count of 1 shows that it saw none.
  m.run_for(UsbHost::kAttachDebounce * 2);
  EXPECT_EQ(USB_SUSPENDED, USBD1.state);
  EXPECT_EQ(1, host.enumerations());

  step = 3;
  ASSERT_TRUE(m.run_until([&] { return host.configured(); }, 1 * kSecond));
  // The count goes from 1 to 2, so the host really enumerated again and did not just carry on with
  // the old connection.
  EXPECT_EQ(2, host.enumerations());
  EXPECT_EQ(USB_ACTIVE, USBD1.state);
}

TEST(UsbStates, StopDisconnectsTheDevice) {
  static bool stop = false;
  UsbHost host;
  Machine m = boot_with([](void*) {
    while (!stop) chThdSleepMilliseconds(1);
    // The serial layer is stopped first, while the USB driver under it is still running.
    sduStop(&SDU1);
    usbStop(&USBD1);
    for (;;) chThdSleepMilliseconds(100);
  });
  ASSERT_TRUE(configure(m, host));
  stop = true;
  m.run_for(10 * kMillisecond);
  EXPECT_EQ(USB_STOP, USBD1.state);
  EXPECT_EQ(SDU_STOP, SDU1.state);
  EXPECT_FALSE(host.configured());
  EXPECT_FALSE(vm::usb_link().device->connected());
  EXPECT_FALSE(m.halted()) << m.halt_reason();
}

// The counter is compared at three points: before a host is there, over a measured stretch with
// the bus running, and after the host has gone.
TEST(UsbStates, StartOfFrameCallbackRunsOncePerFrameWhileTheBusRuns) {
  static USBConfig with_sof;
  static int frames = 0;
  // A copy, so the callback is added without touching the configuration the other tests use. It is
  // static because the driver is given its address and runs long after the start-up code.
  with_sof = usbcfg;
  with_sof.sof_cb = [](USBDriver*) { ++frames; };
  UsbHost host;
  Machine m = Machine::kernel([] {
    usbInit();
    sduObjectInit(&SDU1);
    sduStart(&SDU1, &serusbcfg);
    usbStart(&USBD1, &with_sof);
  });
  m.run_for(50 * kMillisecond);
  EXPECT_EQ(0, frames);  // no host, no frames
  ASSERT_TRUE(configure(m, host));
  // Frames already ran during enumeration, so only the difference from here on is meaningful.
  const int before = frames;
  m.run_for(100 * kMillisecond);
  // A full-speed bus has one frame each millisecond, so 100 ms give 100 callbacks, with none lost
  // or doubled.
  EXPECT_EQ(100, frames - before);
  host.detach();
  // Leaves time for a frame already due at the detach before the final count is taken.
  m.run_for(1 * kMillisecond);
  const int after_detach = frames;
  m.run_for(100 * kMillisecond);
  EXPECT_EQ(after_detach, frames);
}
