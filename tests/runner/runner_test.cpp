// The tarlo2-sim command line, run as a user would run it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Result {
  int status;
  std::string out;  // standard output and standard error, merged
};

Result run(const std::string& args) {
  const std::string cmd = std::string(TARLO2_BINARY_DIR) + "/tarlo2-sim " + args + " 2>&1 </dev/null";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Runner, SameOptionsGiveIdenticalTraces) {
  const std::string a = testing::TempDir() + "/a.trace";
  const std::string b = testing::TempDir() + "/b.trace";
  ASSERT_EQ(0, run("--fast --for 3s --usb none --trace " + a).status);
  ASSERT_EQ(0, run("--fast --for 3s --usb none --trace " + b).status);
  const std::string ta = slurp(a);
  EXPECT_NE(std::string::npos, ta.find(" thread create "));
  EXPECT_EQ(ta, slurp(b));
  // A different seed or selector is a different run.
  ASSERT_EQ(0, run("--fast --for 3s --usb none --selector 3 --trace " + b).status);
  EXPECT_NE(ta, slurp(b));
}

struct BadOption {
  const char* args;
  const char* reason;
};

class RunnerRefuses : public ::testing::TestWithParam<BadOption> {};

TEST_P(RunnerRefuses, WithStatusTwoAndAOneLineReason) {
  const Result r = run(GetParam().args);
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.out.find(GetParam().reason)) << r.out;
  EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Options, RunnerRefuses,
                         ::testing::Values(BadOption{"--selector 16", "--selector 16"},
                                           BadOption{"--selector -1", "--selector -1"},
                                           BadOption{"--selector", "--selector needs"},
                                           BadOption{"--for 3parsecs", "--for 3parsecs"},
                                           BadOption{"--speed 0", "--speed 0"},
                                           BadOption{"--usb serial", "--usb serial"},
                                           BadOption{"--uart stdio", "--uart stdio"},
                                           BadOption{"--usb tcp:70000", "--usb tcp:70000"},
                                           BadOption{"--world /nonexistent.arena", "/nonexistent.arena"},
                                           BadOption{"--imu bmi160", "--imu bmi160"},
                                           BadOption{"--imu-noise -1", "--imu-noise -1"},
                                           BadOption{"--i2c-fault 0x68", "--i2c-fault 0x68"},
                                           BadOption{"--i2c-fault 0x33:absent", "0x33"},
                                           BadOption{"--button soon", "--button soon"},
                                           BadOption{"--bogus", "unknown option --bogus"}));

TEST(Runner, FlashFileHoldsTheWholeFlashAndAWrongSizedOneIsRefused) {
  const std::string image = testing::TempDir() + "/flash.img";
  std::remove(image.c_str());
  ASSERT_EQ(0, run("--fast --for 100ms --usb none --flash " + image).status);
  EXPECT_EQ(1024u * 1024u, slurp(image).size());
  EXPECT_EQ(0, run("--fast --for 100ms --usb none --flash " + image).status);
  const std::string bad = testing::TempDir() + "/bad.img";
  {
    std::ofstream f(bad);
    f << "not a flash image";
  }
  const Result r = run("--fast --for 100ms --usb none --flash " + bad);
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.out.find("--flash")) << r.out;
  EXPECT_EQ("not a flash image", slurp(bad));
}

TEST(Runner, TheUsbPortOnStandardOutputShowsTheImuIdentityLine) {
  const Result r = run("--fast --for 3s --usb stdio");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("MPU-9250 id = 0x71\n")) << r.out;
}

TEST(Runner, AClientOnThePseudoTerminalGetsTheRobotsBytes) {
  // The runner paced to the wall clock; its messages on a pipe.
  const std::string cmd = std::string(TARLO2_BINARY_DIR) + "/tarlo2-sim --usb pty --for 3s 2>&1 </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char line[256] = {};
  ASSERT_NE(nullptr, fgets(line, sizeof line, p));
  const std::string announce = line;
  const std::size_t at = announce.find("/dev/");
  ASSERT_NE(std::string::npos, at) << announce;
  const std::string path = announce.substr(at, announce.find('\n') - at);
  FILE* tty = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, tty) << path;
  char got[64] = {};
  ASSERT_NE(nullptr, fgets(got, sizeof got, tty));
  EXPECT_STREQ("MPU-9250 id = 0x71\n", got);
  fclose(tty);
  EXPECT_EQ(0, WEXITSTATUS(pclose(p)));
}

TEST(Runner, PipedInputReachesTheUsbPortOnceTheHostHasConfiguredTheDevice) {
  const std::string trace = testing::TempDir() + "/piped.trace";
  const std::string cmd = "printf hello | " + std::string(TARLO2_BINARY_DIR) +
                          "/tarlo2-sim --fast --for 2s --usb stdio --trace " + trace + " >/dev/null 2>&1";
  ASSERT_EQ(0, WEXITSTATUS(std::system(cmd.c_str())));
  const std::string t = slurp(trace);
  const std::size_t configured = t.find(" usb configured\n");
  const std::size_t out = t.find(" usb out ep1 68656c6c6f\n");
  ASSERT_NE(std::string::npos, configured);
  ASSERT_NE(std::string::npos, out) << "the bytes never crossed";
  EXPECT_LT(configured, out);
}

TEST(Runner, HelpListsTheOptions) {
  const Result r = run("--help");
  EXPECT_EQ(0, r.status);
  for (const char* opt : {"--selector", "--for", "--fast", "--speed", "--usb", "--uart", "--trace", "--seed"})
    EXPECT_NE(std::string::npos, r.out.find(opt)) << opt;
}

TEST(Runner, WirelessClientBytesReachTheFirmwareOverLoopbackTcp) {
  const std::string trace = testing::TempDir() + "/uart.trace";
  const std::string cmd = std::string(TARLO2_BINARY_DIR) + "/tarlo2-sim --usb none --uart tcp:45731 --for 2s --trace " +
                          trace + " 2>&1 </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char line[256] = {};
  ASSERT_NE(nullptr, fgets(line, sizeof line, p));
  EXPECT_NE(nullptr, std::strstr(line, "127.0.0.1:45731")) << line;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(45731);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(2, write(fd, "hi", 2));
  EXPECT_EQ(0, WEXITSTATUS(pclose(p)));
  close(fd);
  const std::string t = slurp(trace);
  EXPECT_NE(std::string::npos, t.find(" uart SD3 rx 68\n")) << t.substr(0, 400);
  EXPECT_NE(std::string::npos, t.find(" uart SD3 rx 69\n"));
}

}  // namespace
