// The debug shell at selector position 1 as a terminal on the USB port sees
// it: the spawner's sessions, then each command's output for a normal and a
// wrong call, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "devices/usb_host.h"
#include "harness/robot.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;
using harness::Time;

namespace {

constexpr char kPrompt[] = "ch> ";
constexpr char kGreeting[] = "shell created\r\nChibiOS/RT Shell\r\nch> ";

sim::BoardOptions at_shell() {
  sim::BoardOptions o;
  o.selector = 1;
  return o;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Boots to the first prompt and returns what the terminal showed.
std::string boot_to_prompt(Robot& r, Time limit = 10 * kSecond) {
  sim::UsbHost& host = r.board().usb_host();
  r.run_until([&] { return ends_with(host.received(), kPrompt); }, limit);
  return host.take_received();
}

// Types `line` and a carriage return; returns the command's output, without
// the echoed line and the next prompt ("" and a failure if no prompt came).
std::string type(Robot& r, const std::string& line, Time limit = 5 * kSecond) {
  sim::UsbHost& host = r.board().usb_host();
  host.take_received();
  host.write(line + "\r");
  const std::string echo = line + "\r\n";
  const bool prompted = r.run_until(
      [&] {
        const std::string& s = host.received();
        return s.size() >= echo.size() + 4 && ends_with(s, kPrompt);
      },
      limit);
  std::string out = host.take_received();
  EXPECT_TRUE(prompted) << "no prompt after \"" << line << "\", got \"" << out << "\"";
  if (!prompted || out.compare(0, echo.size(), echo) != 0) return out;
  return out.substr(echo.size(), out.size() - echo.size() - 4);
}

class Shell : public ::testing::Test {
 protected:
  // The IMU's line of the boot comes first.
  void SetUp() override {
    const std::string boot = boot_to_prompt(robot);
    ASSERT_TRUE(ends_with(boot, kGreeting)) << boot;
  }
  Robot robot{at_shell()};
};

struct Case {
  const char* line;
  const char* output;
};

// Commands whose whole output is fixed: usage texts of wrong calls and the
// answers of normal ones.
const Case kFixed[] = {
    {"hello x", "Usage: hello\r\n       Creates hello.txt with 'Hello World'\r\n"},
    {"cat", "Usage: cat filename\r\n       Echos filename (no spaces)\r\n"},
    {"mkdir", "Usage: mkdir dirName\r\n       Creates directory with dirName (no spaces)\r\n"},
    {"setlabel", "Usage: setlabel label\r\n       Sets FAT label (no spaces)\r\n"},
    {"getlabel x", "Usage: getlabel\r\n       Gets and prints FAT label\r\n"},
    {"sf_play", "Usage: sf_play pathToTheMusic\r\n"},
    {"sf_volume", "Usage: sf_volume value\r\n"},
    {"ml_play",
     "Usage: ml_play numberOfTheMelody\r\nmelodies availables :\r\n1) IMPOSSIBLE_MISSION,\r\n"
     "2) WE_ARE_THE_CHAMPIONS,\r\n3) RUSSIA,\r\n4) MARIO,\r\n5) UNDERWORLD,\r\n6) MARIO_START,\r\n"
     "7) MARIO_DEATH,\r\n8) MARIO_FLAG,\r\n9) WALKING,\r\n10) PIRATES_OF_THE_CARIBBEAN,\r\n11) SIMPSON,\r\n"
     "12) STARWARS,\r\n13) SANDSTORMS,\r\n14) SEVEN_NATION_ARMY\r\n"},
    {"mem 1", "Usage: mem\r\n"},
    {"threads 1", "Usage: threads\r\n"},
    {"test 1", "Usage: test\r\n"},
    {"sqrt 4", "Usage: sqrt mode int\r\nModes: a (aseba), b (math), c (assembler) is default mode\r\n"},
    {"atan2 a 1", "Usage: atan2 mode a b\r\nModes: a (aseba), b (math) is default mode\r\n"},
    {"config_set x", "Usage: config_set /parameter/url value.\r\n"},
    {"cam_brightness", "Usage: cam_brightness value.\r\nDefault=0, max=127, min=-128.\r\n"},
    {"cam_contrast", "Usage: cam_contrast value.\r\nDefault=64, max=255, min=0.\r\n"},
    {"cam_conf1 0 1",
     "Usage: cam_conf1 format subsampling_x subsampling_y\r\nformat: 0=color, 1=grey\r\nsubsampling: 1, 2, 4\r\n"},
    {"cam_conf2 0 0 1", "Usage: cam_conf2 x1 y1 width height\r\n"},
    {"cam_mirror 1", "Usage: cam_mirror vertical_en horizontal_en\r\n1=enabled, 0=disabled\r\n"},
    {"cam_gain 1 2",
     "Usage: cam_gain red_gain green_gain blue_gain\r\nThis command disable auto white balance.\r\n"
     "Default: r=94, g=64, b=93\r\n"},
    {"cam_awb", "Usage: cam_awb awb_en.\r\n1=enabled, 0=disabled\r\n"},
    {"cam_ae", "Usage: cam_ae ae_en.\r\n1=enabled, 0=disabled\r\n"},
    {"cam_exposure 1",
     "Usage: cam_exposure integral fractional\r\nUnit is line time; total integration time = (integral + "
     "fractional/256) line time.\r\nDefault: integral=128, fractional=0\r\n"},
    {"cam_dcmi_prepare", "Usage: cam_dcmi_prepare capture_mode\r\ncapture_mode: 0=oneshot, 1=continuous\r\n"},
    {"set_led 1",
     "Usage: set_led led_num led_value\r\nled_num: 0-3=small leds, 4=body led, 5=front led\r\n"
     "value: 0=off, 1=on, 2=toggle\r\n"},
    {"set_speed 1", "Usage: set_speed left right\r\nspeed: -1100..1100\r\n"},
    {"audio_play", "Usage: audio_play freq\r\nfreq=100..20000 Hz\r\n"},
    {"volume", "Usage: volume mic_num.\r\nmic_num=0..3\r\n"},
    {"sdc", "Usage: sdc read|write|erase|all\r\n"},
    {"clock", "SYSCLK: 168000000 \n HCLK: 168000000 \n PCLK1  42000000 \n PCLK2 84000000 \n"},
    {"set_speed 300 -200", "lspeed=300, rspeed=-200\r\n"},
    {"set_speed 70000 1", "lspeed=4464, rspeed=1\r\n"},
    {"set_led 7 1", ""},
    {"cam_conf1 0 3 3",
     "Registered color format\r\nRegistered x subsampling x4\r\nRegistered y subsampling x4\r\n"},
    {"cam_conf1 1 1 2",
     "Registered greyscale format\r\nRegistered x subsampling x1\r\nRegistered y subsampling x2\r\n"},
    {"config_tree nowhere", "Cannot find subtree.\r\n"},
    {"config_set /nowhere 1", "Could not find parameter \"/nowhere\"\r\n"},
    {"config_set /aseba/id x", "Invalid value for integer parameter.\r\n"},
    {"config_set /aseba/id 7", ""},
    {"volume 4", "0\r\n"},
    {"mount", "FS: f_mount() failed. Is the SD card inserted?\r\n"},
    {"sdc all", "Card not inserted, aborting.\r\n"},
    {"nosuch", "nosuch ?\r\n"},
};

TEST_F(Shell, EachCommandAnswersItsNormalAndWrongCallsExactly) {
  for (const Case& c : kFixed) EXPECT_EQ(c.output, type(robot, c.line)) << c.line;
}

// Output whose numbers come from the robot: their shape, then their values
// where the test knows them.
TEST_F(Shell, MathematicsMemoryAndThreadsReportTheirValues) {
  // The default mode is the core's square-root instruction; "x" is a 0 for
  // atoi, so n = 2.
  std::string out = type(robot, "sqrt x 2");
  EXPECT_EQ(0u, out.rfind("sqrt(2) = 1 \r\ntime: ", 0)) << out;
  EXPECT_EQ(0u, type(robot, "sqrt a 16").rfind("sqrt(16) = 4 \r\n", 0));
  EXPECT_EQ(0u, type(robot, "sqrt b 10").rfind("sqrt(10) = 3 \r\n", 0));
  // A quarter turn on the Aseba angle scale is 16384; 45 degrees 8192.
  EXPECT_EQ(0u, type(robot, "atan2 b 1 1").rfind("atan2(1, 1) = 8192 \r\n", 0));
  out = type(robot, "atan2 a 1 0");
  EXPECT_EQ(0u, out.rfind("atan2(1, 0) = 16384 \r\n", 0)) << out;

  out = type(robot, "mem");
  EXPECT_EQ(0u, out.rfind("core free memory : ", 0)) << out;
  EXPECT_NE(std::string::npos, out.find(" bytes\r\nheap fragments     : ")) << out;
  EXPECT_NE(std::string::npos, out.find("\r\nheap free total    : ")) << out;

  out = type(robot, "threads");
  EXPECT_EQ(0u, out.rfind("        addr        stack prio refs         state\r\n", 0)) << out;
  // The shell runs the command, so it is the one current thread; the idle
  // thread is ready at priority 1. Static threads and the released heap
  // shell hold one reference beside the listing's own.
  EXPECT_NE(std::string::npos, out.find("   64    1   CURRENT\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("    1    1     READY\r\n")) << out;
  EXPECT_NE(std::string::npos, out.find("  SLEEPING\r\n")) << out;
}

TEST_F(Shell, LedsMotorsAndBatteryReachTheHardware) {
  const bool body = robot.pin(1, 2);
  type(robot, "set_led 4 2");
  robot.run_for(10 * kMillisecond);
  EXPECT_NE(body, robot.pin(1, 2));
  type(robot, "set_led 4 2");
  robot.run_for(10 * kMillisecond);
  EXPECT_EQ(body, robot.pin(1, 2));

  const std::string out = type(robot, "batt");
  ASSERT_EQ(0u, out.rfind("Battery raw value = ", 0)) << out;
  const int raw = std::atoi(out.c_str() + 20);
  // 819.2 counts per volt of the 3.9 V battery, less its sag under load.
  EXPECT_NEAR(3195, raw, 150);
}

TEST_F(Shell, ConfigurationIsSetShownSavedAndLoaded) {
  EXPECT_EQ("", type(robot, "config_set /aseba/id 9"));
  const std::string tree = type(robot, "config_tree aseba");
  EXPECT_EQ(0u, tree.rfind("aseba:\r\n", 0)) << tree;
  EXPECT_NE(std::string::npos, tree.find("\r\n  id: 9\r\n")) << tree;
  EXPECT_EQ("OK.\r\n", type(robot, "config_save"));
  EXPECT_EQ("", type(robot, "config_set /aseba/id 3"));
  EXPECT_EQ("OK.\r\n", type(robot, "config_load"));
  EXPECT_NE(std::string::npos, type(robot, "config_tree").find("\r\n    id: 9\r\n"));
  EXPECT_EQ("", type(robot, "config_erase"));
  EXPECT_EQ("Load failed.\r\n", type(robot, "config_load"));
}

TEST_F(Shell, TestRunsTheKernelSuiteToSuccess) {
  const std::string out = type(robot, "test", 120 * kSecond);
  EXPECT_EQ(0u, out.rfind("\r\n*** ChibiOS/RT test suite\r\n", 0)) << out.substr(0, 200);
  EXPECT_TRUE(ends_with(out, "\r\nFinal result: SUCCESS\r\n")) << out.substr(out.size() > 400 ? out.size() - 400 : 0);
}

TEST_F(Shell, ComesBackAfterExitAndAfterTheCableIsPluggedAgain) {
  sim::UsbHost& host = robot.board().usb_host();
  host.write("exit\r");
  // The spawner looks every half second.
  ASSERT_TRUE(robot.run_until([&] { return ends_with(host.received(), kGreeting); }, 2 * kSecond))
      << host.received();
  EXPECT_EQ("lspeed=1, rspeed=2\r\n", type(robot, "set_speed 1 2"));

  host.detach();
  robot.run_for(2 * kSecond);
  host.take_received();
  host.attach();
  ASSERT_TRUE(robot.run_until([&] { return ends_with(host.received(), kGreeting); }, 5 * kSecond))
      << host.received();
  EXPECT_EQ("lspeed=3, rspeed=4\r\n", type(robot, "set_speed 3 4"));
}

// The cable pulled while a command is still writing (the kernel suite runs
// for 21 s of virtual time): its writes wait for a host, as they do while
// a terminal has the port closed, and go on when one is back; the command
// ends and the shell answers again.
TEST_F(Shell, ACableUnpluggedInTheMiddleOfACommandLeavesNoShellHanging) {
  sim::UsbHost& host = robot.board().usb_host();
  host.write("test\r");
  robot.run_for(2 * kSecond);
  ASSERT_NE(std::string::npos, host.received().find("*** ChibiOS/RT test suite"));
  host.detach();
  robot.run_for(3 * kSecond);
  host.take_received();
  host.attach();
  ASSERT_TRUE(robot.run_until(
      [&] {
        const std::string& s = host.received();
        return s.find("Final result: SUCCESS\r\n") != std::string::npos && ends_with(s, kPrompt);
      },
      60 * kSecond))
      << host.received().substr(0, 300);
  EXPECT_EQ("lspeed=7, rspeed=8\r\n", type(robot, "set_speed 7 8"));
}

TEST_F(Shell, BadInputNeverStopsTheShell) {
  sim::UsbHost& host = robot.board().usb_host();
  // A flood of bytes of every value but the line's end and Ctrl-D, far
  // beyond the line's bound, then a line that fits.
  std::string flood;
  for (int i = 0; i < 4000; i++) {
    const char c = static_cast<char>(i % 256);
    if (c != '\r' && c != 4) flood.push_back(c);
  }
  host.write(flood);
  robot.run_for(2 * kSecond);
  host.write("\r");
  ASSERT_TRUE(robot.run_until([&] { return ends_with(host.received(), kPrompt); }, 5 * kSecond));
  EXPECT_EQ("too many arguments\r\n", type(robot, "set_led 1 2 3 4 5"));
  EXPECT_EQ("lspeed=5, rspeed=6\r\n", type(robot, "set_speed 5 6"));
}

}  // namespace
