// Several robots in one world, run as a user runs them (tarlo2-sim
// --robots): two robots at selector 9 exchange their counting bytes over
// infrared with the distance and the direction of the sender, a wall or a
// third body in the way stops the light, and the same world gives the same
// traces on every run, loaded or not, over socket pairs or MPI.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness/sim_process.h"

using namespace std::chrono_literals;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Directions of the sensors, as the link reports them (rad).
constexpr double kSensorDirection[8] = {5.9865, 5.4105, 4.7124, 3.6652, 2.6180, 1.5708, 0.8727, 0.2967};

struct Heard {
  int value;
  double distance, direction;
};

std::vector<Heard> heard(const std::string& usb) {
  std::vector<Heard> out;
  std::size_t at = 0;
  const std::string key = "Receive successful : ";
  while ((at = usb.find(key, at)) != std::string::npos) {
    Heard h{};
    if (std::sscanf(usb.c_str() + at, "Receive successful : %d  - distance=%lf \t direction=%lf", &h.value,
                    &h.distance, &h.direction) == 3)
      out.push_back(h);
    at += key.size();
  }
  return out;
}

int connect_retrying(int port) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(50ms);
  }
  return -1;
}

// Consecutive loopback ports nothing listens on.
int free_ports(int n) {
  for (;;) {
    const int base = harness::free_tcp_port();
    bool ok = base + n < 65536;
    for (int i = 1; i < n && ok; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(base + i));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(fd);
    }
    if (ok) return base;
  }
}

// Runs the swarm with each robot's USB port on TCP, read by a client from
// power-on to the end; what each robot printed.
std::vector<std::string> run_with_usb(int robots, std::vector<std::string> args) {
  const int base = free_ports(robots);
  args.insert(args.end(), {"--usb", "tcp:" + std::to_string(base), "--wait-client", "--fast"});
  harness::SimProcess sim(args);
  std::vector<int> fds;
  for (int i = 0; i < robots; ++i) fds.push_back(connect_retrying(base + i));
  std::vector<std::string> out(static_cast<std::size_t>(robots));
  std::size_t open = fds.size();
  for (int fd : fds) EXPECT_GE(fd, 0);
  while (open > 0) {
    std::vector<pollfd> p;
    for (int fd : fds)
      if (fd >= 0) p.push_back({fd, POLLIN, 0});
    if (poll(p.data(), p.size(), 120000) <= 0) break;
    for (const pollfd& q : p) {
      if (q.revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(q.fd, buf, sizeof buf);
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] != q.fd) continue;
        if (n > 0) {
          out[i].append(buf, static_cast<std::size_t>(n));
        } else {
          close(fds[i]);
          fds[i] = -1;
          --open;
        }
      }
    }
  }
  const auto rc = sim.wait();
  EXPECT_EQ(rc, 0) << sim.errors();
  return out;
}

std::string file_with(const std::string& name, const std::string& text) {
  const std::string path = harness::temp_path(name);
  harness::write_file(path, text);
  return path;
}

// Robot i's trace file of a swarm run with --trace NAME.trace.
std::string traces_of(const std::string& trace, int i) {
  return trace.substr(0, trace.rfind('.')) + "." + std::to_string(i) + ".trace";
}

double angle_between(double a, double b) { return std::abs(std::remainder(a - b, 2 * kPi)); }

TEST(SwarmInfrared, TwoRobotsFacing10cmApartHearEachOthersCountingBytesWithDistanceAndDirection) {
  const std::string robots = file_with("two.robots",
                                       "robot 400 400 0 selector=9\n"
                                       "robot 500 400 180 selector=9\n");
  const auto usb = run_with_usb(2, {"--robots", robots, "--for", "7s"});
  for (int r = 0; r < 2; ++r) {
    const auto h = heard(usb[static_cast<std::size_t>(r)]);
    ASSERT_GE(h.size(), 10u) << "robot " << r << ":\n" << usb[static_cast<std::size_t>(r)];
    for (std::size_t k = 0; k < h.size(); ++k) {
      // A gap of 3 cm between the bodies, within the table's half-centimetre steps.
      EXPECT_NEAR(3.0, h[k].distance, 0.5) << r;
      // Sensor 0 or 7, the two that face the sender straight ahead.
      EXPECT_TRUE(std::abs(h[k].direction - kSensorDirection[0]) < 1e-3 ||
                  std::abs(h[k].direction - kSensorDirection[7]) < 1e-3)
          << r << ": " << h[k].direction;
      if (k > 0) {
        EXPECT_GT(h[k].value, h[k - 1].value) << r;
      }
    }
    // The other's counter, a byte every 100 ms with at most a few lost.
    EXPECT_GE(h.back().value - h.front().value + 1, static_cast<int>(h.size()));
    EXPECT_LE(h.back().value - h.front().value, static_cast<int>(h.size()) + 4);
  }
}

TEST(SwarmInfrared, AWallBetweenTheRobotsStopsTheLink) {
  // The robots placed by the arena file itself.
  const std::string arena = file_with("wall.arena",
                                      "arena 1000 800\n"
                                      "wall 450 300 450 500\n"
                                      "robot 400 400 0 selector=9\n"
                                      "robot 500 400 180 selector=9\n");
  const auto usb = run_with_usb(2, {"--world", arena, "--for", "7s"});
  for (int r = 0; r < 2; ++r) {
    // The transceiver runs (it has sent), and hears nothing.
    EXPECT_TRUE(heard(usb[static_cast<std::size_t>(r)]).empty()) << usb[static_cast<std::size_t>(r)];
    EXPECT_EQ(std::string::npos, usb[static_cast<std::size_t>(r)].find("Receive failed"));
  }
}

TEST(SwarmInfrared, AThirdRobotIsHeardOnlyInLineOfSight) {
  // Robot 1 stands 2 mm in front of robot 0 with robot 2 behind it; then
  // robot 2 moves to robot 0's left, as far from it as before (14.5 cm
  // between centres).
  const char* kHidden = "robot 400 400 0 selector=9\nrobot 472 400 180 selector=9\nrobot 545 400 180 selector=9\n";
  const char* kSeen = "robot 400 400 0 selector=9\nrobot 472 400 180 selector=9\nrobot 400 545 270 selector=9\n";
  for (const bool seen : {false, true}) {
    const std::string robots = file_with(seen ? "seen.robots" : "hidden.robots", seen ? kSeen : kHidden);
    const auto usb = run_with_usb(3, {"--robots", robots, "--for", "7s"});
    int near = 0, ahead_far = 0, left = 0;
    for (const Heard& x : heard(usb[0])) {
      const bool ahead = angle_between(x.direction, 0) < 0.35;  // sensor 0 or 7
      if (ahead && x.distance < 2.0) ++near;                     // robot 1
      if (ahead && x.distance > 4.0) ++ahead_far;                // robot 2 behind robot 1
      if (std::abs(x.direction - kSensorDirection[5]) < 1e-3) ++left;  // robot 2 on the left
    }
    EXPECT_GE(near, 5) << usb[0];
    EXPECT_EQ(0, ahead_far) << usb[0];
    if (seen) {
      EXPECT_GE(left, 5) << usb[0];
    } else {
      EXPECT_EQ(0, left) << usb[0];
    }
  }
}

// A host busy on every core while it lasts.
class Load {
 public:
  explicit Load(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        _exit(127);
      }
      pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t p : pids_) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

const char* kThree = "robot 400 400 0 selector=9\nrobot 500 400 180 selector=9\nrobot 450 480 270 selector=9\n";

std::vector<std::string> traces(const std::string& trace, int robots) {
  std::vector<std::string> t;
  for (int i = 0; i < robots; ++i) t.push_back(harness::read_file(traces_of(trace, i)));
  return t;
}

std::vector<std::string> run_sockets(const std::string& robots, const std::string& trace) {
  harness::SimProcess sim({"--robots", robots, "--usb", "none", "--fast", "--for", "6s", "--trace", trace});
  EXPECT_EQ(sim.wait(), 0) << sim.errors();
  return traces(trace, 3);
}

bool have_mpirun() { return std::system("command -v mpirun >/dev/null 2>&1") == 0; }

std::vector<std::string> run_mpi(const std::string& robots, const std::string& trace) {
  // Root may run MPI jobs here; more ranks than cores is fine.
  const std::string cmd = "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_mpi_yield_when_idle=1 "
                          "mpirun --oversubscribe -np 4 " +
                          harness::sim_binary() + " --swarm --robots " + robots +
                          " --usb none --fast --for 6s --trace " + trace + " >/dev/null 2>&1";
  EXPECT_EQ(0, std::system(cmd.c_str()));
  return traces(trace, 3);
}

TEST(SwarmDeterminism, ThreeRobotsGiveTheSameTracesInTenRunsLoadedAndNotOverSocketPairs) {
  const std::string robots = file_with("three.robots", kThree);
  const auto first = run_sockets(robots, harness::temp_path("first.trace"));
  // The link carries bytes in this world: the body LEDs blink on receptions.
  for (const std::string& t : first) EXPECT_NE(std::string::npos, t.find("LED_BODY 1"));
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (int run = 0; run < 10; ++run) {
    std::unique_ptr<Load> load;
    if (run % 2 == 1) load = std::make_unique<Load>(static_cast<int>(cores / 2));
    const auto again = run_sockets(robots, harness::temp_path("again.trace"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(first[i] == again[i]) << "run " << run << " robot " << i;
  }
}

TEST(SwarmDeterminism, ThreeRobotsGiveTheSameTracesInTenRunsLoadedAndNotOverMpi) {
#if defined(TARLO2_ASAN)
  GTEST_SKIP() << "Open MPI's own allocations at exit fail the leak check of the sanitizer build";
#endif
  if (!have_mpirun()) GTEST_SKIP() << "mpirun is not installed (scripts/deps.sh installs Open MPI)";
  const std::string robots = file_with("three.robots", kThree);
  const auto reference = run_sockets(robots, harness::temp_path("sockets.trace"));
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (int run = 0; run < 10; ++run) {
    std::unique_ptr<Load> load;
    // MPI's ranks poll while they wait: a lighter load keeps the test short.
    if (run % 2 == 1) load = std::make_unique<Load>(static_cast<int>(cores / 4));
    const auto mpi = run_mpi(robots, harness::temp_path("mpi.trace"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(reference[i] == mpi[i]) << "run " << run << " robot " << i;
  }
}

TEST(SwarmOptions, BadRobotsAreRefusedWithTheirReason) {
  const struct {
    const char* text;
    const char* reason;
  } kCases[] = {
      {"robot 400 400\n", "robot needs X Y HEADING"},
      {"robot 400 400 0 selector=16\n", "selector= takes a position from 0 to 15"},
      {"robot 400 400 0 wheels=3\n", "unknown robot field"},
      {"robot 400 400 0\nrobot 430 400 0\n", "robots 0 and 1 overlap"},
      {"robot 10 400 0\n", "does not stand clear"},
      {"# nothing\n", "no robot line"},
  };
  for (const auto& c : kCases) {
    const std::string robots = file_with("bad.robots", c.text);
    harness::SimProcess sim({"--robots", robots, "--usb", "none", "--fast", "--for", "1s"});
    EXPECT_EQ(sim.wait(), 2) << c.text;
    EXPECT_NE(std::string::npos, sim.errors().find(c.reason)) << c.text << sim.errors();
  }
  for (const char* n : {"0", "65"}) {
    harness::SimProcess sim({"--robots", n, "--usb", "none", "--fast", "--for", "1s"});
    EXPECT_EQ(sim.wait(), 2) << n;
  }
  const std::string arena = file_with("bad.arena", "arena 1000 800\nrobot 400 400 0\nrobot 500 400 0 imu=bmi160\n");
  harness::SimProcess in_arena({"--world", arena, "--usb", "none", "--fast", "--for", "1s"});
  EXPECT_EQ(in_arena.wait(), 2);
  EXPECT_NE(std::string::npos, in_arena.errors().find("bad.arena:3: imu= takes")) << in_arena.errors();
  harness::SimProcess stdio({"--robots", "2", "--usb", "stdio", "--for", "1s"});
  EXPECT_EQ(stdio.wait(), 2);
  EXPECT_NE(std::string::npos, stdio.errors().find("one port per robot"));
}

TEST(SwarmOptions, ARobotThatHaltsStaysInTheWorldAndTheRunEndsWithItsStatus) {
  const std::string robots = file_with("halting.robots",
                                       "robot 300 400 0 fault=null-read@500ms\n"
                                       "robot 500 400 0\n"
                                       "robot 700 400 0\n");
  const std::string trace = harness::temp_path("halt.trace");
  harness::SimProcess sim({"--robots", robots, "--usb", "none", "--fast", "--for", "3s", "--trace", trace});
  EXPECT_EQ(sim.wait(), 3) << sim.errors();
  EXPECT_NE(std::string::npos, sim.errors().find("tarlo2-sim robot 0: halted at 0.5")) << sim.errors();
  EXPECT_EQ(std::string::npos, sim.errors().find("robot 1: halted")) << sim.errors();
  // Every robot ran to the end of the swarm's time.
  for (int i = 1; i < 3; ++i) {
    const std::string t = harness::read_file(traces_of(trace, i));
    EXPECT_NE(std::string::npos, t.find("\n29")) << i;
  }
}

}  // namespace

namespace {

TEST(SwarmOptions, SigtermToTheCoordinatorEndsEveryRobotWithFinishedTraces) {
  const std::string trace = harness::temp_path("term.trace");
  harness::SimProcess sim({"--robots", "2", "--usb", "none", "--trace", trace});
  ASSERT_TRUE(sim.running_after(2500ms));
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.wait(), 128 + SIGTERM) << sim.errors();
  // The robots ran paced, together, and wrote their traces out.
  for (int i = 0; i < 2; ++i) {
    const std::string t = harness::read_file(traces_of(trace, i));
    EXPECT_NE(std::string::npos, t.find("thread name")) << i;
    EXPECT_EQ('\n', t.back()) << i;
  }
}

}  // namespace
