// The DirIda loop's text commands on both channels, as a host meets them:
// a line in, the exact reply out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/dirida_host.h"
#include "harness/text.h"

using harness::Channel;
using harness::DiridaHost;
using harness::kMillisecond;
using harness::kSecond;

namespace {

struct Led {
  int port, pad;
  bool lit_when_high;
};
constexpr Led kRedLeds[4] = {{vm::kPortD, 5, false}, {vm::kPortD, 6, false}, {vm::kPortD, 10, false},
                             {vm::kPortD, 11, false}};
constexpr Led kBody = {vm::kPortB, 2, true};
constexpr Led kFront = {vm::kPortD, 14, true};
bool lit(const Led& l) { return vm::board_interface().pins.level(l.port, l.pad) == l.lit_when_high; }

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t e = s.find("\r\n", at);
    if (e == std::string::npos) {
      out.push_back(s.substr(at));
      break;
    }
    out.push_back(s.substr(at, e + 2 - at));
    at = e + 2;
  }
  return out;
}

class DiridaText : public ::testing::TestWithParam<Channel> {
 protected:
  DiridaHost host{GetParam()};
  std::string ask(const std::string& line, harness::Time quiet = 100 * kMillisecond) {
    return host.exchange(line, quiet);
  }
};

// Exchanges that the robot answers the same way whatever it senses: each
// step's request, then the exact reply, in order on one robot.
struct Step {
  const char* request;
  const char* reply;
};

TEST_P(DiridaText, CommandsAnswerExactlyInEitherCaseWithArgumentsKeptFromCallToCall) {
  const Step steps[] = {
      {"D,100,100\r\n", "d\r\n"},  // the line feed leads into the next line
      {"E\r", "e,100,100\r\n"},
      {"d,200,-200\r", "d\r\n"},
      {"e\r", "e,200,-200\r\n"},
      {"S\r", "s\r\n"},
      {"E\r", "e,200,-200\r\n"},  // S keeps the stored speeds
      {"D,50\r", "d\r\n"},        // a missing argument keeps its value
      {"E\r", "e,50,-200\r\n"},
      {"D\r", "d\r\n"},
      {"E\r", "e,50,-200\r\n"},
      {"D, 30,\t-40\r", "d\r\n"},  // white space before a number is skipped
      {"E\r", "e,30,-40\r\n"},
      {"D;1,2\r", "d\r\n"},  // nothing parsed: the previous values again
      {"E\r", "e,30,-40\r\n"},
      {"S\r", "s\r\n"},
      {"P,5,-7\r", "p\r\n"},
      {"Q\r", "q,5,-7\r\n"},
      {"p,70000\r", "p\r\n"},
      {"q\r", "q,70000,-7\r\n"},
      {"I\r", "i,1,40,40,8,3200\r\n"},
      {"G\r", "g IR check : 0x0, address : 0x0, data : 0x0\r\n"},
      {"5\r", "z,Command not found\r\n"},
      {"X\r", "z,Command not found\r\n"},
      {"x\r", "z,Command not found\r\n"},
      {"?\n", "z,Command not found\r\n"},
      {"R\r", ""},
      {"W,112,0,5\r", "w\r\n"},                    // nothing at 7-bit 0x38: still answered
      {"Y,112,0\r", "y,112,0\r\ny,0\r\n"},         // and it reads as 0
      {"Y,208,117\r", "y,208,117\r\ny,113\r\n"},   // the MPU-9250's identity, 0x71
      {"y,464,117\r", "y,464,117\r\ny,113\r\n"},   // narrowed to 8 bits
  };
  for (const Step& s : steps) EXPECT_EQ(s.reply, ask(s.request)) << "request " << s.request;
}

TEST_P(DiridaText, LedCommandsLightWhatTheyName) {
  EXPECT_EQ("b\r\n", ask("B,1\r"));
  EXPECT_TRUE(lit(kBody));
  EXPECT_EQ("f\r\n", ask("f,1\r"));
  EXPECT_TRUE(lit(kFront));
  EXPECT_EQ("b\r\n", ask("B,2\r"));  // toggles
  EXPECT_FALSE(lit(kBody));

  EXPECT_EQ("l\r\n", ask("L,9,1\r"));  // all eight ring LEDs, the RGB ones in red
  host.robot().run_for(120 * kMillisecond);  // the next SPI exchanges carry the colours
  for (const Led& l : kRedLeds) EXPECT_TRUE(lit(l));
  for (const auto& rgb : host.robot().board().coprocessor_spi().rgb())
    EXPECT_EQ((std::array<std::uint8_t, 3>{10, 0, 0}), rgb);

  EXPECT_EQ("l\r\n", ask("L,3,2\r"));  // toggles LED4's red
  EXPECT_EQ("l\r\n", ask("L,2,0\r"));  // LED3 off
  host.robot().run_for(120 * kMillisecond);
  EXPECT_EQ((std::array<std::uint8_t, 3>{0, 0, 0}), host.robot().board().coprocessor_spi().rgb()[1]);
  EXPECT_FALSE(lit(kRedLeds[1]));
  EXPECT_TRUE(lit(kRedLeds[2]));

  EXPECT_EQ("s\r\n", ask("S\r"));  // the ring off, body and front untouched
  for (const Led& l : kRedLeds) EXPECT_FALSE(lit(l));
  EXPECT_TRUE(lit(kFront));
}

TEST_P(DiridaText, DriveCommandsMoveTheWheels) {
  EXPECT_EQ("d\r\n", ask("D,500,-500\r"));
  const auto before = host.robot().board().world().pose();
  host.robot().run_for(500 * kMillisecond);
  const auto after = host.robot().board().world().pose();
  EXPECT_LT(std::hypot(after.x - before.x, after.y - before.y), 1.0) << "turns on the spot";
  EXPECT_GT(std::abs(after.heading - before.heading), 0.5);
  const std::string q = ask("Q\r");
  int l = 0, r = 0;
  ASSERT_EQ(2, std::sscanf(q.c_str(), "q,%d,%d\r\n", &l, &r)) << q;
  EXPECT_GT(l, 100);
  EXPECT_EQ(-l, r);
  EXPECT_EQ("s\r\n", ask("S\r"));
}

TEST_P(DiridaText, SensorRepliesHaveTheirFormatAndPlausibleValues) {
  const std::string a = ask("A\r");
  int x, y, z;
  ASSERT_EQ(3, std::sscanf(a.c_str(), "a,%d,%d,%d\r\n", &x, &y, &z)) << a;
  EXPECT_NEAR(2048, x, 40);  // level: x and y about the centre
  EXPECT_NEAR(2048, y, 40);
  EXPECT_NEAR(2048 + 768, z, 60);  // one g on z
  EXPECT_EQ("a,9999,9999,9999\r\n", harness::shape(a));

  const std::string b = ask("b\r");
  int raw, pct;
  ASSERT_EQ(2, std::sscanf(b.c_str(), "b,%d (%d%%)\r\n", &raw, &pct)) << b;
  EXPECT_NEAR(3.9 * 819.2, raw, 40);  // the board's 3.9 V
  EXPECT_NEAR(62, pct, 3);

  EXPECT_EQ(GetParam() == Channel::kUsb ? "c,8\r\n" : "c,3\r\n", ask("C\r"));

  const std::string g = ask("g\r");
  ASSERT_EQ(3, std::sscanf(g.c_str(), "g,%d,%d,%d\r\n", &x, &y, &z)) << g;
  EXPECT_LT(std::abs(x) + std::abs(y) + std::abs(z), 200) << "still: the offsets cancel the rates";

  const std::string t = ask("t\r");
  int celsius;
  ASSERT_EQ(1, std::sscanf(t.c_str(), "t,%d\r\n", &celsius)) << t;
  EXPECT_GT(celsius, 10);
  EXPECT_LT(celsius, 45);

  const std::string n = ask("N\r");
  EXPECT_EQ(0u, n.rfind("n,", 0)) << n;
  EXPECT_EQ(8, std::count(n.begin(), n.end(), ','));
  const std::string o = ask("o\r");
  EXPECT_EQ(0u, o.rfind("o,", 0)) << o;
  EXPECT_EQ(8, std::count(o.begin(), o.end(), ','));
  const std::string m = ask("M\r");
  EXPECT_EQ(0u, m.rfind("m,", 0)) << m;
  EXPECT_EQ(5, std::count(m.begin(), m.end(), ','));
}

TEST_P(DiridaText, TheBusScanAnswersOneLinePerEvenAddress) {
  const std::vector<std::string> lines = lines_of(ask("Z\r", 500 * kMillisecond));
  ASSERT_EQ(127u, lines.size());
  EXPECT_EQ("2: 0\r\n", lines.front());
  EXPECT_EQ("254: 0\r\n", lines.back());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    int addr = -1, v = -1;
    ASSERT_EQ(2, std::sscanf(lines[k].c_str(), "%d: %d\r\n", &addr, &v)) << lines[k];
    EXPECT_EQ(static_cast<int>(2 + 2 * k), addr);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 255);
  }
}

TEST_P(DiridaText, CalibrationAnnouncesItselfShowsTheRingAndFinishes) {
  host.send("K\r");
  EXPECT_EQ("k, Starting calibration - Remove any object in sensors range\r\n",
            host.receive_until("range\r\n", kSecond));
  host.robot().run_for(200 * kMillisecond);
  for (const Led& l : kRedLeds) EXPECT_TRUE(lit(l)) << "the ring shows during the first 400 ms";
  host.robot().run_for(300 * kMillisecond);
  for (const Led& l : kRedLeds) EXPECT_FALSE(lit(l));
  EXPECT_EQ("k, Calibration finished\r\n", host.receive_until("finished\r\n", 5 * kSecond));
}

TEST_P(DiridaText, HelpIsTheChannelsOwnText) {
  const std::string help = ask("H\r", 300 * kMillisecond);
  const std::vector<std::string> lines = lines_of(help);
  if (GetParam() == Channel::kRadio) {
    ASSERT_EQ(27u, lines.size());  // "\n" then 26 lines: the 1.3 variants
    EXPECT_EQ("\n\"A\"               Accelerometer\r\n", lines[0]);
    EXPECT_EQ("\"b\"               Battery value\r\n", lines[2]);
    EXPECT_EQ("\"g\"               Gyro\r\n", lines[8]);
    EXPECT_EQ("\"J,#,#,#,#,#,#\"   Set camera parameter mode,width,heigth,zoom(1,4 or 8),x1,y1\r\n", lines[11]);
    EXPECT_EQ("\"t\"               Temperature\r\n", lines[22]);
    EXPECT_EQ("\"Y\"               Read I2C val=(mod,reg)\r\n", lines.back());
  } else {
    ASSERT_EQ(24u, lines.size());  // no A line on a 1.3 board, no g or t
    EXPECT_EQ("\n\"b\"       Battery value\r\n", lines[0]);
    EXPECT_EQ("\"B,#\"       Body led 0=off 1=on 2=inverse\r\n", lines[1]);
    EXPECT_EQ("\"I\"         Get camera parameter\r\n", lines[8]);
    EXPECT_EQ("\"J,#,#,#,#,#,#\" Set camera parameter mode,width,heigth,zoom(1,4 or 8),x1,y1\r\n", lines[9]);
    EXPECT_EQ("\"T,#\"       Play sound 1-5 else stop sound\r\n", lines[19]);
    EXPECT_EQ("\"Y\"         Read I2C val=(mod,reg)\r\n", lines.back());
  }
  EXPECT_EQ(std::string::npos, help.find("\"Z\""));
}

// Line ends and stray bytes between lines.
TEST_P(DiridaText, FramingOfLines) {
  EXPECT_EQ("", ask(std::string("\0\0", 2)));  // zero bytes between commands are ignored
  EXPECT_EQ("e,0,0\r\n", ask(std::string("\0E\r", 3)));
  // A line feed left after a carriage return makes a following 0xB2 the
  // first byte of a text line, which waits for its own end.
  EXPECT_EQ("", ask(std::string("E\r\n\xB2", 4)).substr(7));
  EXPECT_EQ("z,Command not found\r\n", ask("\r"));
  // A line may run on without end: nothing is answered until it ends.
  EXPECT_EQ("", ask("E"));
  EXPECT_EQ("", ask(",1,2,3"));
  EXPECT_EQ("e,0,0\r\n", ask("\n"));
}

// The line, its terminator and the loop's zero byte fill the 4139-byte
// buffer at most; a longer line is read to its end and refused, and the
// next line is served as usual.
TEST_P(DiridaText, ALineUpToTheBufferIsServedAndALongerOneRefused) {
  const harness::Time quiet = 600 * kMillisecond;  // 4 KiB on the radio line take 0.36 s
  EXPECT_EQ("d\r\n", ask("D,11,22" + std::string(4137 - 7, ' ') + "\r", quiet));
  EXPECT_EQ("e,11,22\r\n", ask("E\r"));
  EXPECT_EQ("z,Line too long\r\n", ask("D,33,44" + std::string(4138 - 7, ' ') + "\r", quiet));
  EXPECT_EQ("e,11,22\r\n", ask("E\r"));
  EXPECT_EQ("z,Line too long\r\n", ask("D,33,44" + std::string(20000, 'x') + "\n", 3 * kSecond));
  EXPECT_EQ("e,11,22\r\n", ask("E\r"));
}

INSTANTIATE_TEST_SUITE_P(BothChannels, DiridaText, ::testing::Values(Channel::kUsb, Channel::kRadio),
                         [](const auto& info) { return std::string(harness::channel_name(info.param)); });

}  // namespace
