// Debian's Aseba tools against tarlo2-sim at selector position 0 with
// --aseba on a loopback port, paced to the wall clock as the tools need:
// asebadump sees the description, asebamassloader compiles and uploads a
// script that blinks the red LEDs, asebahttp reads a variable, the settings
// and the program survive a power cycle with the same flash file, and bad
// hosts stop neither the node nor the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/aseba_tools.h"

using namespace std::chrono_literals;
using peers::Process;

namespace {

const std::string kSim = std::string(TARLO2_BINARY_DIR) + "/tarlo2-sim";
constexpr const char* kNodeName = "Velmar-KelpraDunvik tarlo V2.0_F";

struct Sim {
  int port = peers::free_port();
  std::string trace = peers::temp_path("sim.trace");
  Process p;
  Sim(const std::string& flash, const std::string& run_for)
      : p({kSim, "--selector", "0", "--usb", "none", "--aseba", "tcp:" + std::to_string(port), "--flash", flash,
           "--for", run_for, "--trace", trace},
          peers::temp_path("sim.log")) {
    EXPECT_TRUE(peers::wait_port(port)) << p.output();
  }
  std::string target() const { return "\"tcp:127.0.0.1;" + std::to_string(port) + "\""; }
  // Ends the run and gives its trace.
  std::string finish() {
    p.stop();
    return peers::slurp(trace);
  }
};

// asebamassloader --once, tried again once if it timed out: on a host
// loaded by a parallel build the tool can miss the node's first answers and
// wait for ever, which says nothing about the node.
int upload(const std::string& script, const Sim& sim) {
  int status = peers::tool("asebamassloader --once " + script + " " + sim.target(), 90).status;
  if (status == 124) status = peers::tool("asebamassloader --once " + script + " " + sim.target(), 90).status;
  return status;
}

std::string write_aesl(const std::string& name, const std::string& script, const std::vector<std::string>& events = {}) {
  const std::string path = peers::temp_path(name);
  std::ofstream(path) << peers::aesl(script, events);
  return path;
}

std::uint64_t time_of(const std::string& trace, std::size_t pos) {
  const std::size_t line = trace.rfind('\n', pos);
  return std::stoull(trace.substr(line == std::string::npos ? 0 : line + 1));
}

// Changes of a pin in a trace in [from_us, until_us), after the boot's
// pin set-up.
int toggles(const std::string& trace, const std::string& pin, std::uint64_t until_us = ~0ull) {
  constexpr std::uint64_t kAfterBoot = 100000;
  int n = 0;
  std::size_t pos = 0;
  const std::string key = " pin " + pin + " ";
  while ((pos = trace.find(key, pos)) != std::string::npos) {
    const std::uint64_t us = time_of(trace, pos);
    if (us >= kAfterBoot && us < until_us) ++n;
    pos += key.size();
  }
  return n;
}

// Counts new_imu events in `count` and blinks the four red LEDs every
// 5000 of them.
const char* const kBlinkVariables =
    "var count = 0\n"
    "var ticks = 0\n";
const char* const kBlinkHandler =
    "onevent new_imu\n"
    "\tticks = ticks + 1\n"
    "\tif ticks >= 5000 then\n"
    "\t\tticks = 0\n"
    "\t\tcount = count + 1\n"
    "\t\tled1 = 1 - led1\n"
    "\t\tled3 = led1\n"
    "\t\tled5 = led1\n"
    "\t\tled7 = led1\n"
    "\tend\n";
const std::string kBlink = std::string(kBlinkVariables) + kBlinkHandler;

int json_value(const std::string& body) {
  const std::size_t open = body.find('[');
  return open == std::string::npos ? -99999 : std::stoi(body.substr(open + 1));
}

}  // namespace

TEST(AsebaTools, AsebadumpSeesTheNodesDescription) {
  Sim sim(peers::temp_path("flash.img"), "60s");
  Process dump({"asebadump", "tcp:127.0.0.1;" + std::to_string(sim.port)}, peers::temp_path("dump.log"));
  // The node answers once its VM thread runs, a few seconds after power-on.
  std::string out;
  for (int i = 0; i < 40 && out.find("rand") == std::string::npos; ++i) {
    peers::tool("asebacmd -t " + sim.target() + " getnodedescr 42", 10);
    std::this_thread::sleep_for(1s);
    out = dump.output();
  }
  dump.stop();
  EXPECT_NE(std::string::npos, out.find(std::string("Node ") + kNodeName + " using protocol version 5")) << out;
  EXPECT_NE(std::string::npos, out.find("bytecode: 1534, stack: 128, variables: 315"));
  EXPECT_NE(std::string::npos, out.find("named variables: 15"));
  for (const char* v : {"_id of size 1", "event.source of size 1", "event.args of size 32", "_fwversion of size 2",
                        "_productId of size 1", "led1 of size 1", "led2 of size 3", "led8 of size 3", "acc of size 3",
                        "gyro of size 3"})
    EXPECT_NE(std::string::npos, out.find(v)) << v;
  EXPECT_NE(std::string::npos, out.find("new_imu : New imu measurement"));
  EXPECT_NE(std::string::npos, out.find("button : User button clicked"));
  EXPECT_NE(std::string::npos, out.find("native functions: 27"));
  for (const char* f : {"_system.reboot ()", "_system.settings.read (address<1>, value<1>)",
                        "_system.settings.write (address<1>, value<1>)", "_system.settings.flash ()",
                        "_system.settings.erase ()", "leds.clear_all ()", "math.copy (dest<-1>, src<-1>)",
                        "math.rot2 (dest<2>, v<2>, a<1>)", "math.rand (dest<-1>)"})
    EXPECT_NE(std::string::npos, out.find(f)) << f;
  EXPECT_TRUE(sim.p.running());
}

TEST(AsebaTools, MassloaderUploadsAScriptAndTheRedLedsBlinkInTheTrace) {
  Sim sim(peers::temp_path("flash.img"), "60s");
  const std::string script = write_aesl("blink.aesl", kBlink);
  const peers::ToolResult r = peers::tool("asebamassloader --once " + script + " " + sim.target(), 90);
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("bytecodes loaded to target")) << r.out;
  std::this_thread::sleep_for(2s);
  const std::string trace = sim.finish();
  // The four red LEDs change together, over and over.
  for (const char* pin : {"PD5", "PD6", "PD10", "PD11"}) EXPECT_GT(toggles(trace, pin), 10) << pin;
  EXPECT_NE(std::string::npos, trace.find(" can CAN1 ")) << "the node's frames on the bus";
}

TEST(AsebaTools, AsebahttpUploadsAndReadsAVariable) {
  Sim sim(peers::temp_path("flash.img"), "90s");
  const std::string script = write_aesl("blink.aesl", kBlink);
  ASSERT_TRUE(peers::wait_node(sim.port));
  const int http = peers::free_port();
  Process server({"asebahttp", "-p", std::to_string(http), "-s", std::to_string(peers::free_port()), "-a", script,
                  "tcp:127.0.0.1;" + std::to_string(sim.port)},
                 peers::temp_path("http.log"));
  ASSERT_TRUE(peers::wait_port(http, 60s)) << server.output();
  // The variable is known once the script is compiled and uploaded.
  int first = -99999;
  for (int i = 0; i < 120 && first == -99999; ++i) {
    std::this_thread::sleep_for(500ms);
    first = json_value(peers::http_get(http, "/nodes/42/count"));
  }
  EXPECT_NE(std::string::npos, peers::http_get(http, "/nodes").find(kNodeName));
  std::this_thread::sleep_for(2s);
  const int second = json_value(peers::http_get(http, "/nodes/42/count"));
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first) << "the count goes on";
  std::string version = peers::http_get(http, "/nodes/42/_fwversion");
  std::erase_if(version, [](char c) { return c == ' ' || c == '\n'; });
  EXPECT_EQ("[0,1]", version);
  server.stop();
  EXPECT_TRUE(sim.p.running());
}

TEST(AsebaTools, SettingsAndTheProgramSurviveAPowerCycleAndErasedSettingsDoNot) {
  const std::string flash = peers::temp_path("flash.img");
  // Saving stalls the robot for a sector erase (two seconds): it runs on a
  // global event (id 0) sent once the loader is done, not in the loaded
  // program's start-up, so as not to stall the loader.
  const std::string save = write_aesl("save.aesl",
                                      "onevent save\n"
                                      "\tcall _system.settings.write(3, -1)\n"
                                      "\tcall _system.settings.write(7, 1234)\n"
                                      "\tcall _system.settings.flash()\n",
                                      {"save"});
  const std::string erase = write_aesl("erase.aesl", "onevent erase\n\tcall _system.settings.erase()\n", {"erase"});
  const std::string keep = write_aesl("keep.aesl", std::string("var s3\nvar s7\n") + kBlinkVariables +
                                                       "call _system.settings.read(3, s3)\n"
                                                       "call _system.settings.read(7, s7)\n" +
                                                       kBlinkHandler);
  const auto read_after_upload = [&](Sim& sim, const char* variable) {
    const int http = peers::free_port();
    Process server({"asebahttp", "-p", std::to_string(http), "-s", std::to_string(peers::free_port()), "-a", keep,
                    "tcp:127.0.0.1;" + std::to_string(sim.port)},
                   peers::temp_path("http.log"));
    EXPECT_TRUE(peers::wait_port(http, 60s));
    int v = -99999;
    for (int i = 0; i < 120 && v == -99999; ++i) {
      std::this_thread::sleep_for(500ms);
      v = json_value(peers::http_get(http, std::string("/nodes/42/") + variable));
    }
    return v;
  };
  {
    Sim sim(flash, "300s");
    ASSERT_TRUE(peers::wait_node(sim.port));
    ASSERT_EQ(0, upload(save, sim));
    ASSERT_EQ(0, peers::tool("asebacmd -t " + sim.target() + " usermsg 0", 20).status);
    std::this_thread::sleep_for(4s);
    ASSERT_EQ(0, upload(keep, sim));
    // WriteBytecode (0xA00D) for node 42: the program into sector 10.
    ASSERT_EQ(0, peers::tool("asebacmd -t " + sim.target() + " usermsg 40973 42", 20).status);
    std::this_thread::sleep_for(4s);
    const std::string trace = sim.finish();
    EXPECT_NE(std::string::npos, trace.find("flash erase sector 11"));
    EXPECT_NE(std::string::npos, trace.find("flash erase sector 10"));
  }
  {
    // Power on again: the stored program runs at boot with nobody connected.
    Sim sim(flash, "300s");
    std::this_thread::sleep_for(8s);
    EXPECT_EQ(-1, read_after_upload(sim, "s3"));
    EXPECT_EQ(1234, read_after_upload(sim, "s7"));
    ASSERT_EQ(0, upload(erase, sim));
    ASSERT_EQ(0, peers::tool("asebacmd -t " + sim.target() + " usermsg 0", 20).status);
    std::this_thread::sleep_for(4s);
    const std::string trace = sim.finish();
    EXPECT_GT(toggles(trace, "PD5"), 10);
    const std::size_t first_host_frame = trace.find(" can dongle ");
    ASSERT_NE(std::string::npos, first_host_frame);
    EXPECT_GT(toggles(trace, "PD5", time_of(trace, first_host_frame)), 10) << "blinking before any host, by the stored program";
  }
  {
    Sim sim(flash, "300s");
    ASSERT_TRUE(peers::wait_node(sim.port));
    EXPECT_EQ(0, read_after_upload(sim, "s7")) << "back to the default";
  }
}

TEST(AsebaTools, BadHostsStopNeitherTheNodeNorTheSimulator) {
  Sim sim(peers::temp_path("flash.img"), "120s");
  const auto send_all = [](int fd, const std::vector<std::uint8_t>& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  };
  // A flood of ListNodes from a host that never reads.
  {
    const int fd = peers::connect_to(sim.port);
    ASSERT_GE(fd, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    const std::vector<std::uint8_t> list_nodes{2, 0, 0, 0, 0x11, 0xA0, 5, 0};
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 4000; ++i) burst.insert(burst.end(), list_nodes.begin(), list_nodes.end());
    for (int i = 0; i < 20; ++i) {
      send_all(fd, burst);
      std::this_thread::sleep_for(50ms);
    }
    ::close(fd);
  }
  // An announced payload longer than Aseba allows: the bridge hangs up.
  {
    const int fd = peers::connect_to(sim.port);
    send_all(fd, {0x58, 0x02, 0, 0, 0x0C, 0xA0, 42, 0});
    char c;
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = 1;
    while (n > 0) n = ::recv(fd, &c, 1, 0);
    EXPECT_EQ(0, n) << "closed by the bridge";
    ::close(fd);
  }
  // A host that goes away in the middle of an upload, and one that sends
  // half a packet.
  {
    const int fd = peers::connect_to(sim.port);
    std::vector<std::uint8_t> set_bytecode{0x04, 0x02, 0, 0, 0x01, 0xA0, 42, 0, 0, 0};
    set_bytecode.resize(6 + 0x204 / 2, 0x11);
    send_all(fd, set_bytecode);
    ::close(fd);
    const int fd2 = peers::connect_to(sim.port);
    send_all(fd2, {0x20, 0, 0, 0, 0x0C, 0xA0, 42});
    ::close(fd2);
  }
  // The node still describes itself to a new host.
  Process dump({"asebadump", "tcp:127.0.0.1;" + std::to_string(sim.port)}, peers::temp_path("dump.log"));
  std::string out;
  for (int i = 0; i < 40 && out.find("math.rand") == std::string::npos; ++i) {
    peers::tool("asebacmd -t " + sim.target() + " getnodedescr 42", 10);
    std::this_thread::sleep_for(1s);
    out = dump.output();
  }
  dump.stop();
  EXPECT_NE(std::string::npos, out.find("math.rand")) << out;
  EXPECT_TRUE(sim.p.running()) << sim.p.output();
}
