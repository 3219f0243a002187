// The DirIda protocol against real peers: Debian's socat on the runner's
// pseudo-terminal, and the project's own host client, tarlo2-remote,
// against a running tarlo2-sim (an image saved as a PNG that Python's PNG
// reader opens, the sensors table as the robot drives at a wall).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sim_process.h"

namespace {

using namespace std::chrono_literals;
using harness::SimProcess;

std::string remote_binary() { return std::string(TARLO2_BINARY_DIR) + "/tarlo2-remote"; }

// The outcome of one shell command. The status stays -1 if the pipe could not be opened or the
// shell did not exit normally, so no check for an exit code can pass by accident.
struct Ran {
  int status = -1;
  std::string out;
};

// The redirection is added at the end of the text, so in a pipeline it merges the errors of the
// last command only, and the status is that command's too.
Ran run(const std::string& command) {
  Ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // The output is read to its end before this wait, so a command that prints more than the pipe
  // holds cannot block for ever.
  const int s = pclose(p);
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return r;
}

// Cuts the device path out of the announcement, from "/dev/" up to the next space: "... on
// /dev/pts/3 ready" gives "/dev/pts/3". With no space after it, the rest of the line is taken.
// Empty when the announcement does not come.
std::string announced_pty(SimProcess& p) {
  const auto line = p.wait_for_stderr("USB serial port on /dev/");
  if (!line) return {};
  const std::size_t at = line->find("/dev/");
  return line->substr(at, line->find(' ', at) - at);
}

TEST(DiridaPeers, SocatOnThePseudoTerminalSendsATextCommandAndReadsTheReply) {
  SimProcess sim({"--selector", "8", "--usb", "pty", "--fast"});
  const std::string pty = announced_pty(sim);
  ASSERT_FALSE(pty.empty()) << sim.errors();
  // socat keeps reading the terminal for 6 s after its input ends.
  const Ran r = run("printf 'D,120,-120\\rE\\r' | timeout 60 socat -t 6 - " + pty + ",raw,echo=0");
  EXPECT_EQ(0, r.status) << r.out;
  // E reads back the two speeds that D has set, so this one string shows both the acknowledgement
  // and its effect. Each command ends with a carriage return, and the raw mode keeps the terminal
  // from altering it.
  EXPECT_NE(std::string::npos, r.out.find("d\r\ne,120,-120\r\n")) << r.out;
}

TEST(DiridaPeers, TheClientSavesACameraImageOfTheArenaAsAPng) {
  const int port = harness::free_tcp_port();
  SimProcess sim({"--selector", "8", "--usb", "tcp:" + std::to_string(port), "--fast"});
  // The client is started only after the announcement, since a connection made before the
  // simulator listens would be refused.
  ASSERT_TRUE(sim.wait_for_stderr("tcp 127.0.0.1:" + std::to_string(port))) << sim.errors();
  const std::string png = harness::temp_path("arena.png");
  const Ran r = run(remote_binary() + " tcp:" + std::to_string(port) + " image " + png);
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("40 x 40 colour")) << r.out;
  // Python's PNG reader: the size, and the arena's bands as the robot sees
  // them from its start, 800 mm before a wall (the wall, its foot, the
  // floor): rows of different colours.
  const Ran py = run(
      "/usr/bin/python3 -c \"import png, sys; w, h, rows, info = png.Reader(filename=sys.argv[1]).asRGB8(); "
      "rows = [tuple(r) for r in rows]; px = set(); [px.update(zip(r[0::3], r[1::3], r[2::3])) for r in rows]; "
      "print(w, h, len(px), int(rows[0] != rows[-1]))\" " +
      png);
  ASSERT_EQ(0, py.status) << py.out;
  // The script prints width, height, the number of different pixel colours and 1 if the first and
  // last rows differ, as in "40 40 5 1".
  int w = 0, h = 0, colours = 0, differ = 0;
  ASSERT_EQ(4, std::sscanf(py.out.c_str(), "%d %d %d %d", &w, &h, &colours, &differ)) << py.out;
  EXPECT_EQ(40, w);
  EXPECT_EQ(40, h);
  EXPECT_GE(colours, 3) << py.out;
  EXPECT_EQ(1, differ) << "the top and bottom rows show different things";
}

// One reading of the sensors table. The distance stays -1 if no distance line follows the
// proximity line.
struct Table {
  int distance = -1;
  int front = -1;  // the larger of the two front proximity sensors
};

// A proximity line opens a new reading and the next distance line completes it; a distance line
// before the first proximity line is dropped. Values 10 0 0 0 0 0 0 30 and then a distance of 500
// give {500, 30}.
std::vector<Table> tables_of(const std::string& out) {
  std::vector<Table> t;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("proximity", 0) == 0) {
      std::istringstream f(line.substr(9));
      int p[8] = {};
      for (int& v : p) f >> v;
      t.push_back({-1, std::max(p[0], p[7])});
    } else if (line.rfind("distance", 0) == 0 && !t.empty()) {
      std::sscanf(line.c_str() + 8, "%d", &t.back().distance);
    }
  }
  return t;
}

// The drive command comes from one run of the client and the readings from a second, so the robot
// has to keep moving after the first has disconnected.
TEST(DiridaPeers, TheSensorsTableShowsAWallApproachingWhileTheRobotDrivesAtIt) {
  const int port = harness::free_tcp_port();
  SimProcess sim({"--selector", "8", "--usb", "tcp:" + std::to_string(port), "--speed", "4"});
  ASSERT_TRUE(sim.wait_for_stderr("tcp 127.0.0.1:" + std::to_string(port))) << sim.errors();
  const std::string where = " tcp:" + std::to_string(port);
  // The robot starts 800 mm from the wall it faces.
  Ran r = run(remote_binary() + where + " drive 800 800");
  ASSERT_EQ(0, r.status) << r.out;
  r = run(remote_binary() + " --interval 300 --count 12" + where + " sensors");
  ASSERT_EQ(0, r.status) << r.out;
  const std::vector<Table> t = tables_of(r.out);
  // Has to stop the test on failure: front() and back() below are undefined on an empty vector.
  ASSERT_EQ(12u, t.size()) << r.out;
  EXPECT_GT(t.front().distance, t.back().distance + 200) << r.out;
  // Proximity values rise as the wall nears while the distance falls, hence the opposite order of
  // the comparison above.
  EXPECT_GT(t.back().front, t.front().front + 50) << "the front sensors see the wall close\n" << r.out;
  EXPECT_NE(std::string::npos, r.out.find("selector           8")) << r.out;
  run(remote_binary() + where + " drive 0 0");
}

// In position 3 the loop serves the co-processor's wireless link, which
// the runner puts on --uart.
TEST(DiridaPeers, TheClientWorksOnTheWirelessLinkToo) {
  const int port = harness::free_tcp_port();
  // With USB off, the replies can come only over the wireless link's port.
  SimProcess sim({"--selector", "3", "--usb", "none", "--uart", "tcp:" + std::to_string(port), "--fast"});
  ASSERT_TRUE(sim.wait_for_stderr("tcp 127.0.0.1:" + std::to_string(port))) << sim.errors();
  const std::string where = " tcp:" + std::to_string(port);
  // The commands end in a newline here, not in a carriage return as in the socat test, and the
  // same form of reply is expected.
  Ran r = run("printf 'D,50,60\\nE\\n' | " + remote_binary() + where + " raw");
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("d\r\ne,50,60\r\n")) << r.out;
  r = run(remote_binary() + " --count 1" + where + " sensors");
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("selector           3")) << r.out;
}

// No simulator runs here. Status 2 stands for a command line refused for what it says, status 1
// for a well-formed one whose connection fails.
TEST(DiridaPeers, TheClientExplainsItselfAndRefusesBadCommandLines) {
  const Ran help = run(remote_binary() + " --help");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(0u, help.out.find("usage: tarlo2-remote [OPTIONS] PORT COMMAND [ARGUMENTS]")) << help.out;
  struct Bad {
    const char* args;
    const char* message;
  };
  for (const Bad& b : {Bad{"", "needs a PORT and a COMMAND"}, Bad{"tcp:1 fly", "no command fly"},
                       Bad{"tcp:1 drive 2000 0", "LEFT 2000: needs a number from -1100 to 1100"},
                       Bad{"tcp:1 leds 9 on", "led 9: needs a number from 0 to 7"},
                       Bad{"tcp:1 leds 2 bright", "led state bright: on, off or toggle"},
                       Bad{"--speed 3 tcp:1 sensors", "no option --speed"}}) {
    const Ran r = run(remote_binary() + " " + b.args);
    EXPECT_EQ(2, r.status) << b.args;
    EXPECT_NE(std::string::npos, r.out.find(b.message)) << b.args << ": " << r.out;
  }
  // The port was free a moment ago, so nothing listens on it and the system refuses the connection
  // at once.
  const Ran closed = run(remote_binary() + " tcp:127.0.0.1:" + std::to_string(harness::free_tcp_port()) + " sensors");
  EXPECT_EQ(1, closed.status);
  EXPECT_NE(std::string::npos, closed.out.find("Connection refused")) << closed.out;
}

}  // namespace
