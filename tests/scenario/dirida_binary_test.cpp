// The DirIda loop's binary command sequences on both channels: request
// bytes in, the exact reply bytes out, in one piece at the zero byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hal.h"
#include "harness/dirida_host.h"

using harness::Bytes;
using harness::Channel;
using harness::DiridaHost;
using harness::kMillisecond;
using harness::kSecond;
using harness::s16;
using harness::u16;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

bool lit_red(int pad) { return !vm::board_interface().pins.level(vm::kPortD, pad); }
bool body_lit() { return vm::board_interface().pins.level(vm::kPortB, 2); }

class DiridaBinary : public ::testing::TestWithParam<Channel> {
 protected:
  DiridaHost host{GetParam()};
  std::string ask(const std::string& request, harness::Time quiet = 100 * kMillisecond) {
    return host.exchange(request, quiet);
  }
};

// Sequences and the length of their reply: every code, unknown codes, and
// how a sequence is closed.
struct Sized {
  const char* name;
  std::string request;
  std::size_t reply;
};

TEST_P(DiridaBinary, EachSequenceAnswersItsCommandsRepliesConcatenated) {
  const Sized cases[] = {
      {"proximity", bytes({0xB2, 0x00}), 16},
      {"proximity and ambient", bytes({0xB2, 0xB1, 0x00}), 32},
      {"a byte without bit 7 inside a sequence", bytes({0xB2, 0x41, 0x00}), 16},
      {"codes without a command", bytes({0xB2, 0x80, 0x90, 0xC0, 0x01, 0x00}), 16},
      {"a lone zero before", bytes({0x00, 0xB2, 0x00}), 16},
      {"button", bytes({0xF5, 0x00}), 1},
      {"distance", bytes({0xF3, 0x00}), 2},
      {"accelerometer sphere", bytes({0xBF, 0x00}), 12},
      {"stored speeds", bytes({0xBB, 0x00}), 4},
      {"ground", bytes({0xB3, 0x00}), 8},
      {"step counters", bytes({0xAF, 0x00}), 4},
      {"register read", bytes({0xA7, 0xD0, 0x75, 0x00}), 1},
      {"filtered accelerometer", bytes({0x9F, 0x00}), 6},
      {"battery", bytes({0x9E, 0x00}), 2},
      {"gyroscope", bytes({0x99, 0x00}), 6},
      {"temperature", bytes({0x8C, 0x00}), 1},
      {"commands without reply", bytes({0xBC, 0, 0, 0, 0, 0xB4, 0, 0, 0xA9, 0x70, 0, 0, 0x00}), 0},
      {"distance sensor on", bytes({0xEF, 0x01, 0x00}), 1},
      {"magnetometer", bytes({0xF1, 0x01, 0x00}), 1},
      {"every reading at once",
       bytes({0xF5, 0xF3, 0xBF, 0xBB, 0xB3, 0xB2, 0xB1, 0xAF, 0x9F, 0x9E, 0x99, 0x8C, 0x00}),
       1 + 2 + 12 + 4 + 8 + 16 + 16 + 4 + 6 + 2 + 6 + 1},
  };
  for (const Sized& c : cases) EXPECT_EQ(c.reply, ask(c.request).size()) << c.name;
}

TEST_P(DiridaBinary, ValuesRoundTripAsTheirWireForm) {
  // Left 300, right -300 in two's complement; the stored speeds come back.
  EXPECT_EQ("", ask(bytes({0xBC, 0x2C, 0x01, 0xD4, 0xFE, 0x00})));
  EXPECT_EQ(bytes({0x2C, 0x01, 0xD4, 0xFE}), ask(bytes({0xBB, 0x00})));
  EXPECT_EQ("e,300,65236\r\n", ask("E\r")) << "the loop keeps the unsigned wire value";
  EXPECT_EQ("", ask(bytes({0xBC, 0x00, 0x00, 0x00, 0x00, 0x00})));

  // Step counters: 65535 stays 65535, not -1.
  EXPECT_EQ("", ask(bytes({0xB0, 0xFF, 0xFF, 0x00, 0x00, 0x00})));
  EXPECT_EQ(bytes({0xFF, 0xFF, 0x00, 0x00}), ask(bytes({0xAF, 0x00})));
  EXPECT_EQ("q,65535,0\r\n", ask("Q\r"));

  // The MPU-9250's identity register through the register read.
  EXPECT_EQ(bytes({0x71}), ask(bytes({0xA7, 0xD0, 0x75, 0x00})));
  // Nothing at 7-bit 0x38: 0.
  EXPECT_EQ(bytes({0x00}), ask(bytes({0xA7, 0x70, 0x00, 0x00})));

  // Battery: the text command's raw value.
  const std::string b = ask(bytes({0x9E, 0x00}));
  int raw = 0, pct = 0;
  ASSERT_EQ(2, std::sscanf(ask("b\r").c_str(), "b,%d (%d%%)", &raw, &pct));
  EXPECT_NEAR(raw, u16(b, 0), 8);

  // A level robot: inclination near 0, orientation exactly 0.
  const std::string a = ask(bytes({0xBF, 0x00}));
  EXPECT_NEAR(768, harness::f32(a, 0), 40);
  EXPECT_EQ(0.0f, harness::f32(a, 4));
  EXPECT_LT(harness::f32(a, 8), 5.0f);

  // Temperature as a signed byte, as the text command reports it.
  int celsius = 0;
  ASSERT_EQ(1, std::sscanf(ask("t\r").c_str(), "t,%d", &celsius));
  EXPECT_NEAR(celsius, static_cast<std::int8_t>(ask(bytes({0x8C, 0x00}))[0]), 1);

  // Filtered accelerometer: first-generation units about 2048.
  const std::string f = ask(bytes({0x9F, 0x00}));
  EXPECT_NEAR(2048, s16(f, 0), 40);
  EXPECT_NEAR(2048, s16(f, 2), 40);
  EXPECT_NEAR(2048 + 768, s16(f, 4), 60);
}

TEST_P(DiridaBinary, ActuatorCommandsActAndStayQuiet) {
  EXPECT_EQ("", ask(bytes({0xB4, 0x08, 0x01, 0x00})));  // body LED
  EXPECT_TRUE(body_lit());
  EXPECT_EQ("", ask(bytes({0xB4, 0x02, 0x01, 0x00})));  // ring LED 2: LED3
  EXPECT_TRUE(lit_red(6));
  EXPECT_EQ("", ask(bytes({0xB4, 0x0A, 0x00, 0x00})));  // 10 and above: all eight
  EXPECT_FALSE(lit_red(6));
  EXPECT_TRUE(body_lit());

  EXPECT_EQ("", ask(bytes({0xF6, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x00})));
  host.robot().run_for(120 * kMillisecond);
  const auto& rgb = host.robot().board().coprocessor_spi().rgb();
  EXPECT_EQ((std::array<std::uint8_t, 3>{1, 2, 3}), rgb[0]);
  EXPECT_EQ((std::array<std::uint8_t, 3>{10, 11, 12}), rgb[3]);

  // Forward at 400 steps/s, then the stop.
  EXPECT_EQ("", ask(bytes({0xBC, 0x90, 0x01, 0x90, 0x01, 0x00})));
  const auto before = host.robot().board().world().pose();
  host.robot().run_for(500 * kMillisecond);
  EXPECT_GT(std::hypot(host.robot().board().world().pose().x - before.x,
                       host.robot().board().world().pose().y - before.y), 5.0);
  EXPECT_EQ("", ask(bytes({0xBC, 0, 0, 0, 0, 0x00})));
}

TEST_P(DiridaBinary, TheActuatorBlockSetsStepCountersLedsAndAvoidanceInOneGo) {
  // Flags 0x04: step counters 100 and 200; avoidance off; LED1, LED7 and
  // the front LED; LED2 and LED8 coloured; no sound.
  std::string block = bytes({0xF7, 0x04, 100, 0, 200, 0, 0x29, 5, 6, 7, 0, 0, 0, 0, 0, 0, 8, 9, 10, 0x00, 0x00});
  EXPECT_EQ("", ask(block));
  EXPECT_EQ(bytes({100, 0, 200, 0}), ask(bytes({0xAF, 0x00})));
  EXPECT_EQ(bytes({100, 0, 200, 0}), ask(bytes({0xBB, 0x00}))) << "the stored speeds take the values";
  EXPECT_TRUE(lit_red(5));
  EXPECT_FALSE(lit_red(6));
  EXPECT_TRUE(lit_red(11));
  EXPECT_TRUE(vm::board_interface().pins.level(vm::kPortD, 14)) << "front LED";
  host.robot().run_for(120 * kMillisecond);
  const auto& rgb = host.robot().board().coprocessor_spi().rgb();
  EXPECT_EQ((std::array<std::uint8_t, 3>{5, 6, 7}), rgb[0]);
  EXPECT_EQ((std::array<std::uint8_t, 3>{8, 9, 10}), rgb[3]);
  // The wheels did not move: speeds unchanged (0).
  EXPECT_EQ(bytes({100, 0, 200, 0}), ask(bytes({0xAF, 0x00})));

  // Flags 0x02: speeds this time, and obstacle avoidance on.
  EXPECT_EQ("", ask(bytes({0xF7, 0x02, 0x2C, 0x01, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})));
  // A halted motor takes up to its halt period to start.
  host.robot().run_for(1500 * kMillisecond);
  const std::string q = ask(bytes({0xAF, 0x00}));
  EXPECT_GT(s16(q, 0), 100 + 200);
  EXPECT_GT(s16(q, 2), 200 + 200);
  EXPECT_EQ("", ask(bytes({0xF7, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00})));
}

TEST_P(DiridaBinary, StoppingTheProximityServiceFreezesItsValues) {
  EXPECT_EQ(bytes({0x00}), ask(bytes({0xF0, 0x00, 0x00})));
  const std::string frozen = ask(bytes({0xB2, 0x00}));
  ASSERT_EQ(16u, frozen.size());
  // A wall brought up to the front sensors changes nothing now.
  host.robot().board().world().place({50, 400, 3.14159265});
  host.robot().run_for(200 * kMillisecond);
  EXPECT_EQ(frozen, ask(bytes({0xB2, 0x00})));
  EXPECT_EQ(bytes({0x00}), ask(bytes({0xF0, 0x01, 0x00})));  // running again
}

// The replies of a sequence go out in one write at its zero byte, as long
// as they fit the 4139-byte buffer; a sequence whose replies outgrow it is
// answered in more writes, each command's reply whole and in order, so the
// host still gets every byte it asked for.
TEST_P(DiridaBinary, RepliesThatFillTheBufferWaitForTheZeroByteAndMoreGoOutEarly) {
  // 258 proximity replies and 11 button bytes: exactly 4139 bytes.
  std::string exact;
  for (int k = 0; k < 258; ++k) exact.push_back(static_cast<char>(0xB2));
  exact += std::string(11, static_cast<char>(0xF5));
  const harness::Time wire = 600 * kMillisecond;
  EXPECT_EQ("", ask(exact, wire)) << "nothing before the zero byte";
  host.send(bytes({0x00}));
  const std::string all = host.receive(4139);
  ASSERT_EQ(4139u, all.size());
  EXPECT_EQ(all.substr(0, 16), all.substr(16, 16)) << "the robot stands still: equal readings";

  // One byte more: the first 4139 leave before the sequence ends.
  host.send(exact + bytes({0xF5}));
  EXPECT_EQ(4139u, host.receive(4139, wire + wire).size());
  EXPECT_EQ(0u, host.exchange("").size()) << "the last button byte waits for the zero";
  EXPECT_EQ(1u, ask(bytes({0x00})).size());

  // Much more: every byte arrives, none lost. (Only where the link has flow
  // control: the radio port cannot take bytes while the robot writes, and
  // keeps 16 of them, so a radio host waits for what it asked before it
  // sends more.)
  if (GetParam() == Channel::kRadio) return;
  std::string big;
  for (int k = 0; k < 1000; ++k) big += bytes({0xB2, 0xAF});
  host.send(big + bytes({0x00}));
  const std::string reply = host.receive(20000, 5 * kSecond);
  EXPECT_EQ(1000u * 20u, reply.size());
  EXPECT_EQ("", ask("")) << "nothing more";
}

// The five block commands read their payload in one piece and are dropped,
// without their reply byte, when the radio port recorded a receive error,
// whichever channel the loop serves; the record is cleared then.
TEST_P(DiridaBinary, ABlockCommandIsDroppedAfterALineErrorOnTheRadioPort) {
  auto& uart = host.robot().board().coprocessor_uart();
  // On the radio channel the bad byte is a zero between commands.
  uart.send_with_error(0x00, vm::line_error::kFraming);
  host.robot().run_for(5 * kMillisecond);
  EXPECT_EQ(bytes({0x00, 0x00}), ask(bytes({0xF5, 0xF0, 0x00, 0xF5, 0x00}))) << "two button bytes, no 0 between";
  EXPECT_EQ(ADC_ACTIVE, ADCD1.state) << "the proximity service was not stopped";
  EXPECT_EQ(bytes({0x00}), ask(bytes({0xF0, 0x01, 0x00}))) << "the record was cleared: the next one acts";
}

INSTANTIATE_TEST_SUITE_P(BothChannels, DiridaBinary, ::testing::Values(Channel::kUsb, Channel::kRadio),
                         [](const auto& info) { return std::string(harness::channel_name(info.param)); });

}  // namespace
