// The DirIda loop's packets and its sound, microphone and SD-card commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "harness/dirida_host.h"
#include "harness/fat_tools.h"

using harness::Channel;
using harness::DiridaHost;
using harness::kMillisecond;
using harness::kSecond;
using harness::s16;
using harness::u16;

namespace {

// Each int is narrowed to one char and pushed singly, so a zero byte inside or at the end of a
// request is kept; a plain string literal would be cut at its first zero when converted.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// GoogleTest builds a new fixture for each test and channel, so no robot state carries over from
// one test to the next.
class DiridaPackets : public ::testing::TestWithParam<Channel> {
 protected:
  DiridaHost host{GetParam()};
  // Waits up to two seconds of robot time for n bytes. A short reply shows up as a shorter string,
  // so check its size before indexing into it.
  std::string ask(const std::string& request, std::size_t n) {
    host.send(request);
    return host.receive(n, 2 * kSecond);
  }
};

TEST_P(DiridaPackets, TheSensorPacketHasItsFieldsInPlace) {
  const std::string p = ask(bytes({0xF8, 0x00}), 103);
  ASSERT_EQ(103u, p.size());
  EXPECT_EQ("", host.exchange("")) << "nothing more";
  EXPECT_EQ(0, p[102]);
  EXPECT_NEAR(0, s16(p, 0), 30);      // x, level
  EXPECT_NEAR(0, s16(p, 2), 30);      // y
  EXPECT_NEAR(768, s16(p, 4), 40);    // z: one g
  // The same gravity as a float length: with x and y near 0 and z near 768, the root of the summed
  // squares is again about 768.
  EXPECT_NEAR(768, harness::f32(p, 6), 40);
  EXPECT_EQ(0.0f, harness::f32(p, 10)) << "level: orientation 0";
  // 3.9 * 819.2 is 3194.88, so raw values from 3155 to 3234 pass.
  EXPECT_NEAR(3.9 * 819.2, u16(p, 83), 40) << "battery";
  EXPECT_EQ(0, p[85]) << "no SD card";
  EXPECT_EQ(GetParam() == Channel::kUsb ? 8 : 3, p[89]) << "selector";
  // The robot starts 200 mm from the wall ahead: the distance sensor sees it.
  EXPECT_GT(u16(p, 69), 100);
  EXPECT_LT(u16(p, 69), 1000);
  // The same values the single commands give.
  const std::string steps = ask(bytes({0xAF, 0x00}), 4);
  // Bytes 79 to 82, just before the battery word at 83. The comparison holds because the robot
  // stands still between the two requests.
  EXPECT_EQ(steps, p.substr(79, 4));
}

TEST_P(DiridaPackets, TheAttitudePacketEndsWithTheButtonAndAZero) {
  std::string p = ask(bytes({0xEE, 0x00}), 53);
  ASSERT_EQ(53u, p.size());
  EXPECT_EQ(0, p[52]);
  EXPECT_EQ(0, p[51]) << "released";
  EXPECT_EQ(GetParam() == Channel::kUsb ? 8 : 3, p[44]);
  host.robot().board().coprocessor_spi().press();
  host.robot().run_for(150 * kMillisecond);  // the next SPI exchanges bring it
  p = ask(bytes({0xEE, 0x00}), 53);
  EXPECT_EQ(1, p[51]) << "pressed";
  EXPECT_EQ(bytes({0x01}), ask(bytes({0xF5, 0x00}), 1));
}

TEST_P(DiridaPackets, MicrophoneCommandsGiveVolumesAndTheSampleBlock) {
  EXPECT_EQ(8u, ask(bytes({0xF4, 0x00}), 8).size());
  EXPECT_EQ(6u, ask(bytes({0x8B, 0x00}), 6).size());
  EXPECT_EQ(1280u, ask(bytes({0xAB, 0x00}), 1280).size());
  // Replies follow the order of the codes: 16 proximity bytes for 0xB2, then 1280 sample bytes for
  // 0xAB, 1296 together.
  const std::string both = ask(bytes({0xB2, 0xAB, 0x00}), 1296);
  ASSERT_EQ(1296u, both.size());
  // The proximity values first: small numbers, where samples are anything.
  for (std::size_t k = 0; k < 16; k += 2) EXPECT_LT(std::abs(s16(both, k)), 200) << k;
  const std::string u = host.exchange("U\r");
  int a = -1, b = -1, c = -1;
  ASSERT_EQ(3, std::sscanf(u.c_str(), "u,%d,%d,%d\r\n", &a, &b, &c)) << u;
  for (int v : {a, b, c}) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 4095);
  }
}

INSTANTIATE_TEST_SUITE_P(BothChannels, DiridaPackets, ::testing::Values(Channel::kUsb, Channel::kRadio),
                         [](const auto& info) { return std::string(harness::channel_name(info.param)); });

// Tones: the speaker converts 360 samples a period, at a whole number of
// timer ticks each (10 kHz comes out 1.4 % high).
double tone_hz(harness::Robot& r) {
  // Counts conversions over 0.2 s of robot time: 72000 of them give 360000 a second, and divided
  // by 360 that is 1000 Hz. With no conversions the result is exactly 0.0, which lets the silence
  // checks compare for equality. Each call also moves the robot on by 200 ms.
  const auto c0 = r.board().speaker().conversions_heard();
  r.run_for(200 * kMillisecond);
  return static_cast<double>(r.board().speaker().conversions_heard() - c0) / 0.2 / 360.0;
}

TEST(DiridaSound, ToneBlockLimitsTheFrequencyAndZeroStopsIt) {
  DiridaHost host(Channel::kUsb);
  auto& r = host.robot();
  // The frequency travels low byte first: 0x32, 0x00 is 50 and 0xE8, 0x03 is 1000. The last zero
  // closes the sequence.
  EXPECT_EQ("", host.exchange(bytes({0xED, 0x32, 0x00, 0x00})));  // 50 Hz asked
  EXPECT_NEAR(100.0, tone_hz(r), 2.0);
  EXPECT_EQ("", host.exchange(bytes({0xED, 0xE8, 0x03, 0x00})));  // 1000 Hz
  EXPECT_NEAR(1000.0, tone_hz(r), 20.0);
  EXPECT_EQ("", host.exchange(bytes({0xED, 0x50, 0xC3, 0x00})));  // 50000 Hz asked
  // The margin of 200 Hz leaves room for the 1.4 % error, about 10140 Hz.
  EXPECT_NEAR(10000.0, tone_hz(r), 200.0);
  // Zero is not raised to the 100 Hz minimum as 50 was; it switches the speaker off.
  EXPECT_EQ("", host.exchange(bytes({0xED, 0x00, 0x00, 0x00})));
  EXPECT_FALSE(r.board().speaker().enabled());
  EXPECT_EQ(0.0, tone_hz(r));
}

TEST(DiridaSound, TextTStartsTonesAndMelodiesAndAnythingElseStopsThem) {
  DiridaHost host(Channel::kUsb);
  auto& r = host.robot();
  EXPECT_EQ("t\r\n", host.exchange("T,5\r"));
  EXPECT_NEAR(10000.0, tone_hz(r), 200.0);
  EXPECT_EQ("t\r\n", host.exchange("T,9\r"));
  EXPECT_EQ(0.0, tone_hz(r));
  EXPECT_EQ("t\r\n", host.exchange("T,4\r"));
  EXPECT_NEAR(4000.0, tone_hz(r), 80.0);
  EXPECT_EQ("t\r\n", host.exchange("T\r")) << "the previous number again";
  EXPECT_NEAR(4000.0, tone_hz(r), 80.0);
  EXPECT_EQ("t\r\n", host.exchange("T,0\r"));
  EXPECT_EQ(0.0, tone_hz(r));
  EXPECT_EQ("t\r\n", host.exchange("T,1\r"));  // a melody: notes follow one another
  r.run_for(300 * kMillisecond);
  // The pitch depends on the note being played, so this only asks for sound.
  EXPECT_GT(tone_hz(r), 50.0);
  EXPECT_EQ("t\r\n", host.exchange("T,7\r"));
  r.run_for(600 * kMillisecond);  // the melody ends after its note
  EXPECT_EQ(0.0, tone_hz(r));
}

TEST(DiridaSound, TheActuatorBlocksSoundBitsActInTurn) {
  DiridaHost host(Channel::kUsb);
  auto& r = host.robot();
  // The code and 18 zeros fill indices 0 to 18, which puts the sound bits at index 19 and the
  // closing zero at 20.
  std::string block = bytes({0xF7}) + std::string(18, '\0');
  block += bytes({0x08, 0x00});  // bit 3: the 4 kHz tone
  EXPECT_EQ("", host.exchange(block));
  EXPECT_NEAR(4000.0, tone_hz(r), 80.0);
  // The bits are taken from low to high, so the tone of the highest set bit is the one left
  // playing.
  block[19] = 0x18;  // bits 3 and 4: 4 kHz, then 10 kHz
  EXPECT_EQ("", host.exchange(block));
  EXPECT_NEAR(10000.0, tone_hz(r), 200.0);
  block[19] = 0x30;  // bit 4 then bit 5: started, then silenced
  EXPECT_EQ("", host.exchange(block));
  EXPECT_EQ(0.0, tone_hz(r));
}

TEST(DiridaCard, TheCardStateIsOneOnlyWithACardThatConnects) {
  // Declared before the host and so destroyed after it: the directory outlives the board that uses
  // the image.
  harness::TempDir tmp;
  const std::string image = tmp.path("card.img");
  ASSERT_EQ(0, harness::make_fat_image(image, "-F 16", 16 * 1024).status);
  sim::BoardOptions o;
  o.sd_image = image;
  DiridaHost host(Channel::kUsb, o);
  EXPECT_EQ(bytes({0x01}), host.exchange(bytes({0xF2, 0x00})));
  host.send(bytes({0xF8, 0x00}));
  // Byte 85 is the card state, 0 in the packet test without a card.
  EXPECT_EQ(1, host.receive(103)[85]);
  EXPECT_EQ(bytes({0x01}), host.exchange(bytes({0xF2, 0x00}))) << "disconnected after each test, so again";
}

}  // namespace
