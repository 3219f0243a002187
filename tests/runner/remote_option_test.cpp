// --remote as a user meets it: a held key drives the robot, the trace shows
// the remote's press and the receiver's edges on PD3.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "harness/sim_process.h"

namespace {

double pose_x(const std::string& line) { return std::stod(line.substr(line.find("x=") + 2)); }

TEST(RemoteOption, AHeldForwardKeyDrivesTheRobotForward) {
  const std::string trace = testing::TempDir() + "/remote.trace";
  harness::SimProcess sim({"--fast", "--usb", "none", "--for", "7s", "--remote", "3500ms:0:2:3s", "--trace", trace});
  ASSERT_EQ(0, sim.wait()) << sim.errors();
  std::istringstream lines(harness::read_file(trace));
  std::string line, first_pose, last_pose;
  int edges = 0;
  bool pressed = false;
  while (std::getline(lines, line)) {
    if (line.find(" remote press addr=0 cmd=2 toggle=1 frames=27") != std::string::npos) pressed = true;
    if (line.find(" pin PD3 ") != std::string::npos) ++edges;
    if (line.find(" pose ") != std::string::npos) {
      if (first_pose.empty()) first_pose = line;
      last_pose = line;
    }
  }
  EXPECT_TRUE(pressed);
  // 27 frames of 14 bits, a handful of edges each.
  EXPECT_GT(edges, 27 * 14);
  ASSERT_FALSE(first_pose.empty());
  // Forward at 600 steps/s for about 3 s: some 230 mm along the heading (east).
  EXPECT_NEAR(230.0, pose_x(last_pose) - pose_x(first_pose), 40.0) << first_pose << "\n" << last_pose;
}

TEST(RemoteOption, ABadPressIsRefusedWithItsReason) {
  harness::SimProcess sim({"--fast", "--usb", "none", "--for", "1s", "--remote", "1s:0:300"});
  EXPECT_EQ(2, sim.wait());
  EXPECT_NE(std::string::npos, sim.errors().find("--remote 1s:0:300: CMD is not an RC5 command (0 to 127)"))
      << sim.errors();
}

}  // namespace
