// The DirIda loop and its links: the IR remote while the USB channel has no
// host, the USB host going away inside a block command, a half-sent command
// and a flood of bytes, with the robot's other services running on.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "harness/dirida_host.h"

using harness::Bytes;
using harness::Channel;
using harness::DiridaHost;
using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// With the cable out in position 8 the loop polls the IR remote between
// empty reads: keys drive the wheels, and the loop keeps the speeds it gave
// (E reports them once a host is back).
TEST(DiridaLink, TheIrRemoteDrivesTheRobotWhileNoUsbHostIsThere) {
  sim::BoardOptions o;
  o.selector = 8;
  o.usb_attached = false;
  Robot r(o);
  r.run_for(6 * kSecond);  // calibrations, then the loop
  auto& remote = r.board().remote();
  const auto start = r.board().world().pose();
  remote.press({r.now() + 10 * kMillisecond, 0, 2});  // forward
  r.run_for(1500 * kMillisecond);
  const auto moved = r.board().world().pose();
  EXPECT_GT(std::hypot(moved.x - start.x, moved.y - start.y), 20.0);
  remote.press({r.now() + 10 * kMillisecond, 0, 5});  // stop
  r.run_for(500 * kMillisecond);
  const auto stopped = r.board().world().pose();
  r.run_for(500 * kMillisecond);
  EXPECT_EQ(stopped, r.board().world().pose());
  remote.press({r.now() + 10 * kMillisecond, 8, 1});  // address 8 counts too
  r.run_for(300 * kMillisecond);

  r.board().usb_host().attach();
  r.run_until([&] { return r.board().usb_host().configured(); }, 3 * kSecond);
  r.run_for(50 * kMillisecond);
  r.board().usb_host().write(std::string("E\r"));
  r.run_for(100 * kMillisecond);
  EXPECT_EQ("e,300,600\r\n", r.board().usb_host().take_received());
}

// A block command reads its payload in one read. When the USB host goes
// away before the block is complete, the read ends with what came when the
// host is back; the command then has no fresh payload and is dropped, with
// no reply byte, and the sequence goes on with the new bytes.
TEST(DiridaLink, AUsbHostLeavingInsideABlockCommandDropsIt) {
  DiridaHost host(Channel::kUsb);
  auto& usb = host.robot().board().usb_host();
  // Flags 0x04 and the step counters 100 and 200: the first five bytes of 19.
  host.send(bytes({0xF7, 0x04, 100, 0, 200, 0}));
  host.robot().run_for(20 * kMillisecond);
  usb.detach();
  host.robot().run_for(500 * kMillisecond);
  usb.attach();
  ASSERT_TRUE(host.robot().run_until([&] { return usb.configured(); }, 3 * kSecond));
  host.robot().run_for(50 * kMillisecond);
  // The rest of the sequence, from the host that came back: a button read.
  EXPECT_EQ(bytes({0x00}), host.exchange(bytes({0xF5, 0x00})));
  EXPECT_EQ(bytes({0, 0, 0, 0}), host.exchange(bytes({0xAF, 0x00}))) << "the step counters were not set";

  // The same when the host is gone before the block starts.
  host.send(bytes({0xF7}));
  host.robot().run_for(2 * kMillisecond);
  usb.detach();
  host.robot().run_for(300 * kMillisecond);
  usb.attach();
  ASSERT_TRUE(host.robot().run_until([&] { return usb.configured(); }, 3 * kSecond));
  host.robot().run_for(50 * kMillisecond);
  std::string block(19, '\0');
  block[0] = 0x04;
  block[1] = 7;
  host.send(block);  // now a fresh block: taken as such or dropped, never mixed
  host.robot().run_for(50 * kMillisecond);
  const std::string q = host.exchange(bytes({0x00, 0xAF, 0x00}));
  EXPECT_TRUE(q == bytes({0, 0, 0, 0}) || q == bytes({7, 0, 0, 0})) << "got " << q.size() << " bytes";
}

// A half-sent binary command keeps the loop waiting for its payload, and
// only the loop: the other services run on, and the command completes when
// the rest comes.
TEST(DiridaLink, AHalfSentCommandHoldsOnlyTheLoop) {
  DiridaHost host(Channel::kRadio);
  auto& r = host.robot();
  host.send(bytes({0xBC, 0x2C}));  // speeds, with one of four payload bytes
  const std::size_t frames = r.board().coprocessor_spi().control_frames();
  const auto start = r.board().world().pose();
  r.board().remote().press({r.now() + 200 * kMillisecond, 0, 2});  // the IR remote's own drive
  r.run_for(2 * kSecond);
  EXPECT_GE(r.board().coprocessor_spi().control_frames(), frames + 35) << "the SPI link exchanges every 50 ms";
  const auto moved = r.board().world().pose();
  EXPECT_GT(std::hypot(moved.x - start.x, moved.y - start.y), 20.0) << "the remote's motion thread drives";
  EXPECT_EQ("", host.take());
  EXPECT_EQ("", host.exchange(bytes({0x01, 0x00, 0x00, 0x00})));
  EXPECT_EQ(bytes({0x2C, 0x01, 0x00, 0x00}), host.exchange(bytes({0xBB, 0x00})));
}

// A flood of random bytes on either channel: the loop takes them all and
// answers what they happen to ask, the robot's services run on, and after a
// few zero bytes and a line end the loop answers a plain command.
class DiridaFlood : public ::testing::TestWithParam<Channel> {};

TEST_P(DiridaFlood, RandomBytesNeitherStopTheLoopNorTheServices) {
  DiridaHost host(GetParam());
  auto& r = host.robot();
  std::mt19937 rng(20261230);
  std::string noise;
  for (int k = 0; k < 3000; ++k) {
    auto b = static_cast<char>(rng());
    // No I2C register writes: a random one may reconfigure a sensor. No
    // image either: its sequence pauses the co-processor's SPI link until
    // its zero byte, which a flood may not send for long.
    if (b == static_cast<char>(0xA9) || b == static_cast<char>(0x89) || b == 'W' || b == 'w' ||
        b == static_cast<char>(0xB7))
      b = 'E';
    noise.push_back(b);
  }
  const std::size_t frames = r.board().coprocessor_spi().control_frames();
  host.send(noise);
  r.run_for(3 * kSecond);
  EXPECT_FALSE(r.machine().halted()) << r.machine().halt_reason();
  EXPECT_GE(r.board().coprocessor_spi().control_frames(), frames + 50);
  // Until the robot has answered what the noise asked (on the radio line,
  // which cannot take bytes while the robot writes, a host waits for that).
  for (int quiet = 0; quiet < 5 && r.now() < 30 * kSecond;) {
    r.run_for(100 * kMillisecond);
    quiet = host.take().empty() ? quiet + 1 : 0;
  }
  // Zero bytes end any binary payload and sequence; paced, as a radio host
  // must, since the port keeps 16 bytes while the loop is busy (a
  // calibration asked by the noise lasts a second).
  for (int k = 0; k < 40; ++k) host.exchange(std::string(1, '\0'), 30 * kMillisecond);
  const std::string tail = host.exchange("\rE\r", 3 * kSecond);
  const std::size_t e = tail.rfind("e,");
  ASSERT_NE(std::string::npos, e) << "the loop answers again";
  int left = 0, right = 0;
  EXPECT_EQ(2, std::sscanf(tail.c_str() + e, "e,%d,%d\r\n", &left, &right));
}

INSTANTIATE_TEST_SUITE_P(BothChannels, DiridaFlood, ::testing::Values(Channel::kUsb, Channel::kRadio),
                         [](const auto& info) { return std::string(harness::channel_name(info.param)); });

}  // namespace
