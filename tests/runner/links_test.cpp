// The runner's host links with real clients: pyserial and picocom on the
// pseudo-terminal, Python and plain sockets on TCP. The host opens the USB
// serial port only while a client has it open, a second TCP client is
// turned away, and a flood of input is taken at the link's pace with
// bounded memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness/sim_process.h"
#include "harness/tmux.h"
#include "peers/python3.h"

namespace {

using namespace std::chrono_literals;
using harness::SimProcess;

constexpr const char* kImuLine = "MPU-9250 id = 0x71\n";

// Trace lines "<us> usb <details>" as (us, details).
struct Line {
  std::uint64_t us;
  std::string text;
};
std::vector<Line> lines_of(const std::string& trace, const std::string& kind) {
  std::vector<Line> out;
  std::size_t at = 0;
  const std::string tag = " " + kind + " ";
  while (at < trace.size()) {
    const std::size_t nl = trace.find('\n', at);
    const std::string l = trace.substr(at, nl - at);
    if (const std::size_t k = l.find(tag); k != std::string::npos)
      out.push_back({std::stoull(l.substr(0, k)), l.substr(k + tag.size())});
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}
const Line* first(const std::vector<Line>& ls, const std::string& prefix) {
  for (const Line& l : ls)
    if (l.text.rfind(prefix, 0) == 0) return &l;
  return nullptr;
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads up to and with the first newline (or until EOF or the time-out).
std::string read_line(int fd) {
  std::string s;
  char c;
  while (s.empty() || s.back() != '\n') {
    if (read(fd, &c, 1) != 1) break;
    s += c;
  }
  return s;
}

// The port the runner announces: "... on /dev/pts/3 (...)" or "... on tcp 127.0.0.1:5000 (...)".
std::string announced_pty(SimProcess& p) {
  const auto line = p.wait_for_stderr("USB serial port on /dev/");
  if (!line) return {};
  const std::size_t at = line->find("/dev/");
  return line->substr(at, line->find(' ', at) - at);
}

// The firmware printed its IMU line at boot, while no client had the port
// open; the host left the IN endpoint alone until one did.
void expect_port_opened_late(const std::string& trace, std::uint64_t client_after_us) {
  const auto usb = lines_of(trace, "usb");
  const Line* configured = first(usb, "configured");
  const Line* opened = first(usb, "port open");
  const Line* data_in = first(usb, "in ep1 ");
  ASSERT_NE(nullptr, configured);
  ASSERT_NE(nullptr, opened);
  ASSERT_NE(nullptr, data_in);
  EXPECT_GE(opened->us, client_after_us) << "opened only once the client came";
  EXPECT_GE(data_in->us, opened->us) << "nothing was read while the port was closed";
  // Meanwhile the firmware ran on: the IMU was read throughout.
  const auto i2c = lines_of(trace, "i2c");
  ASSERT_FALSE(i2c.empty());
  EXPECT_GT(i2c.back().us, opened->us);
  std::size_t while_closed = 0;
  for (const Line& l : i2c) while_closed += l.us > configured->us && l.us < opened->us;
  EXPECT_GT(while_closed, 100u);
}

TEST(UsbOnAPseudoTerminal, AClientOpenedThreeSecondsAfterBootGetsTheNextBytesTheFirmwareSends) {
  const std::string trace = harness::temp_path("pty.trace");
  SimProcess sim({"--usb", "pty", "--trace", trace, "--trace-kinds", "usb,i2c"});
  const std::string pty = announced_pty(sim);
  ASSERT_FALSE(pty.empty()) << sim.errors();
  std::this_thread::sleep_for(3s);  // the user starts the terminal program late
  const auto r = peers::python3(
      "import serial, sys\n"
      "s = serial.Serial('" + pty + "', 115200, timeout=60)\n"
      "sys.stdout.write(s.readline().decode())\n"
      "s.close()\n",
      "");
  EXPECT_EQ(kImuLine, r.out);
  sim.signal(SIGTERM);
  ASSERT_EQ(128 + SIGTERM, sim.wait()) << sim.errors();
  const std::string t = harness::read_file(trace);
  expect_port_opened_late(t, 3'000'000);
  const auto usb = lines_of(t, "usb");
  const Line* closed = first(usb, "port close");
  ASSERT_NE(nullptr, closed) << "closing the client closes the port";
  EXPECT_GT(closed->us, first(usb, "port open")->us);
}

TEST(UsbOnAPseudoTerminal, PicocomShowsTheFirmwaresBytesSendsKeysAndClosesThePortOnExit) {
  const std::string trace = harness::temp_path("picocom.trace");
  SimProcess sim({"--usb", "pty", "--trace", trace, "--trace-kinds", "usb"});
  const std::string pty = announced_pty(sim);
  ASSERT_FALSE(pty.empty()) << sim.errors();
  harness::Tmux term;
  ASSERT_TRUE(term.ok());
  term.run("picocom -q -b 115200 " + pty);
  EXPECT_TRUE(term.wait_for("MPU-9250 id = 0x71")) << term.screen();
  term.type("hello");
  term.keys("C-a C-x");  // picocom's quit
  EXPECT_TRUE(term.wait_for("$ ", 60s));
  // The port closed behind picocom; wait for the host to see it.
  for (int i = 0; i < 600 && harness::read_file(trace).find(" usb port close\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  sim.signal(SIGTERM);
  ASSERT_EQ(128 + SIGTERM, sim.wait());
  const std::string t = harness::read_file(trace);
  const auto usb = lines_of(t, "usb");
  std::string out;
  for (const Line& l : usb)
    if (l.text.rfind("out ep1 ", 0) == 0) out += l.text.substr(8);
  EXPECT_NE(std::string::npos, out.find("68656c6c6f")) << "the typed keys reached the device";
  ASSERT_NE(nullptr, first(usb, "port open"));
  ASSERT_NE(nullptr, first(usb, "port close"));
  EXPECT_LT(first(usb, "port open")->us, first(usb, "port close")->us);
}

TEST(UsbOnTcp, AClientConnectingThreeSecondsAfterBootGetsTheNextBytesTheFirmwareSends) {
  const int port = harness::free_tcp_port();
  const std::string trace = harness::temp_path("tcp.trace");
  SimProcess sim({"--usb", "tcp:" + std::to_string(port), "--trace", trace, "--trace-kinds", "usb,i2c"});
  ASSERT_TRUE(sim.wait_for_stderr("127.0.0.1:" + std::to_string(port))) << sim.errors();
  std::this_thread::sleep_for(3s);
  const auto r = peers::python3(
      "import socket, sys\n"
      "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "), timeout=60)\n"
      "line = b''\n"
      "while not line.endswith(b'\\n'):\n"
      "    line += s.recv(1)\n"
      "sys.stdout.write(line.decode())\n",
      "");
  EXPECT_EQ(kImuLine, r.out);
  sim.signal(SIGTERM);
  ASSERT_EQ(128 + SIGTERM, sim.wait());
  expect_port_opened_late(harness::read_file(trace), 3'000'000);
}

TEST(UsbOnTcp, WaitClientHoldsVirtualTimeUntilTheFirstClientComes) {
  const int port = harness::free_tcp_port();
  SimProcess sim({"--usb", "tcp:" + std::to_string(port), "--fast", "--for", "3s", "--wait-client"});
  ASSERT_TRUE(sim.wait_for_stderr("127.0.0.1:" + std::to_string(port))) << sim.errors();
  // Three virtual seconds as fast as the host can take well under this.
  EXPECT_TRUE(sim.running_after(1500ms)) << "the run did not wait";
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kImuLine, read_line(fd));
  EXPECT_EQ(0, sim.wait());
  close(fd);
}

TEST(Tcp, ASecondClientIsToldTheLinkIsTakenAndClosedWhileTheFirstKeepsIt) {
  const int port = harness::free_tcp_port();
  const std::string trace = harness::temp_path("uart.trace");
  SimProcess sim({"--usb", "none", "--uart", "tcp:" + std::to_string(port), "--trace", trace, "--trace-kinds",
                  "uart"});
  ASSERT_TRUE(sim.wait_for_stderr("co-processor wireless link on tcp 127.0.0.1:" + std::to_string(port)));
  const int one = connect_to(port);
  ASSERT_GE(one, 0);
  ASSERT_EQ(2, write(one, "hi", 2));
  const int two = connect_to(port);
  ASSERT_GE(two, 0);
  EXPECT_EQ("tarlo2-sim: the co-processor wireless link already has a client; try again later\r\n", read_line(two));
  char c;
  EXPECT_EQ(0, read(two, &c, 1)) << "then closed";
  close(two);
  EXPECT_TRUE(sim.wait_for_stderr("refused a second client on tcp 127.0.0.1:" + std::to_string(port)));
  ASSERT_EQ(1, write(one, "!", 1));
  // The first client's bytes crossed the line, the last one included.
  for (int i = 0; i < 600 && harness::read_file(trace).find(" uart SD3 rx 21\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  sim.signal(SIGTERM);
  ASSERT_EQ(128 + SIGTERM, sim.wait());
  close(one);
  const std::string t = harness::read_file(trace);
  const std::size_t h = t.find(" uart SD3 rx 68\n");
  ASSERT_NE(std::string::npos, h);
  EXPECT_LT(h, t.find(" uart SD3 rx 69\n"));
  EXPECT_LT(t.find(" uart SD3 rx 69\n"), t.find(" uart SD3 rx 21\n"));
}

// ---- floods: the input is taken at the link's pace, memory stays flat.

long quiet_rss_kib(const std::vector<std::string>& args) {
  SimProcess quiet(args);
  EXPECT_EQ(0, quiet.wait());
  return quiet.max_rss_kib();
}

constexpr long kFloodAllowanceKib = 32 * 1024;

TEST(Flood, AnEndlessPipeIntoUsbEndsWithTheRunAndBoundedMemory) {
  const std::vector<std::string> args = {"--usb", "stdio", "--fast", "--for", "5s"};
  const long quiet = quiet_rss_kib(args);
  SimProcess::Io io;
  io.stdin_command = "exec cat /dev/zero";
  io.stdout_path = "/dev/null";
  SimProcess flooded(args, io);
  ASSERT_EQ(0, flooded.wait()) << flooded.errors();
  EXPECT_LT(flooded.max_rss_kib(), quiet + kFloodAllowanceKib);
}

TEST(Flood, ATcpClientFloodingTheUartIsTakenAtTheBaudRateWithBoundedMemory) {
  const int port = harness::free_tcp_port();
  const std::string trace = harness::temp_path("flood.trace");
  const std::vector<std::string> base = {"--usb", "none", "--fast", "--for", "3s", "--trace-kinds", "uart"};
  const long quiet = quiet_rss_kib(base);
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--uart", "tcp:" + std::to_string(port), "--wait-client", "--trace", trace});
  SimProcess sim(args);
  ASSERT_TRUE(sim.wait_for_stderr("127.0.0.1:" + std::to_string(port)));
  // A first load before the runner takes the client, more behind it.
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  std::vector<char> zeros(1 << 16, 0);
  ASSERT_EQ(static_cast<ssize_t>(zeros.size()), send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL));
  std::atomic<std::uint64_t> sent{zeros.size()};
  std::thread flood([&] {
    for (;;) {
      const ssize_t n = send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::uint64_t>(n);
    }
    close(fd);
  });
  ASSERT_EQ(0, sim.wait()) << sim.errors();
  flood.join();
  EXPECT_LT(sim.max_rss_kib(), quiet + kFloodAllowanceKib);
  // At 115200 baud, 10 bits a byte, from the first byte (when the host's
  // loopback delivered it: a run as fast as possible does not wait) to the
  // end: never more than the line carries, and the line kept full.
  const auto rx = lines_of(harness::read_file(trace), "uart");
  ASSERT_FALSE(rx.empty());
  const double capacity = static_cast<double>(3'000'000 - rx.front().us) / (1e6 * 10 / 115200) + 1;
  EXPECT_LE(static_cast<double>(rx.size()), capacity);
  EXPECT_GT(static_cast<double>(rx.size()), 0.98 * capacity);
  EXPECT_GT(sent.load(), 4 * rx.size()) << "the client offered far more than the line took";
}

}  // namespace
