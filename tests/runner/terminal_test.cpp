// The runner on a terminal and in a shell pipeline: job control (Ctrl-Z,
// fg, Ctrl-C) typed into a real terminal under tmux, the end signals
// whatever the run was doing, and standard input and output left as the
// rest of the pipeline needs them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "harness/sim_process.h"
#include "harness/tmux.h"

namespace {

using namespace std::chrono_literals;
using harness::SimProcess;

bool wait_for_in_file(const std::string& path, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    if (harness::read_file(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The concatenated payloads of "usb out ep1" lines.
std::string usb_out(const std::string& trace) {
  std::string out;
  for (std::size_t at = 0; (at = trace.find(" usb out ep1 ", at)) != std::string::npos;) {
    at += 13;
    out += trace.substr(at, trace.find('\n', at) - at);
  }
  return out;
}

std::string shell(const std::string& command) {
  std::string out;
  const std::string cmd = "bash -c '" + command + "' 2>&1";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(Terminal, CtrlZSuspendsWithTheTerminalRestoredFgResumesRawAndCtrlCExitsCleanly) {
  const std::string trace = harness::temp_path("job.trace");
  harness::Tmux term;
  ASSERT_TRUE(term.ok());
  term.run(harness::sim_binary() + " --usb stdio --trace " + trace + " --trace-kinds usb");
  ASSERT_TRUE(term.wait_for("USB serial port on this terminal")) << term.screen();
  ASSERT_TRUE(term.wait_for_stty("-icanon")) << "raw while it runs";

  term.keys("C-z");
  ASSERT_TRUE(term.wait_for("Stopped")) << term.screen();
  EXPECT_TRUE(term.wait_for_stty("icanon")) << term.stty();
  EXPECT_TRUE(term.wait_for_stty("echo")) << term.stty();

  term.run("fg");
  ASSERT_TRUE(term.wait_for_stty("-icanon")) << "raw again after fg: " << term.stty();
  term.type("hello");
  // Virtual time runs again and the keys reach the device.
  for (int i = 0; i < 600 && usb_out(harness::read_file(trace)).find("68656c6c6f") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(std::string::npos, usb_out(harness::read_file(trace)).find("68656c6c6f"));

  term.keys("C-c");
  ASSERT_TRUE(term.wait_for_stty("icanon")) << term.stty();
  EXPECT_TRUE(term.wait_for_stty("echo"));
  term.run("echo status=$?");
  EXPECT_TRUE(term.wait_for("status=130")) << term.screen();
  // The shell's input is a blocking terminal again.
  term.run("python3 -c 'import fcntl, os; print(\"nonblock=%d\" % bool(fcntl.fcntl(0, fcntl.F_GETFL) & os.O_NONBLOCK))'");
  EXPECT_TRUE(term.wait_for("nonblock=0")) << term.screen();
}

struct EndSignal {
  int sig;
  const char* name;
};

class EndSignals : public ::testing::TestWithParam<EndSignal> {};

// Blocked on nothing in particular: input floods in, output is not read.
TEST_P(EndSignals, EndTheRunWithACompleteTraceAndFlashImage) {
  const std::string trace = harness::temp_path("end.trace");
  const std::string flash = harness::temp_path("end.img");
  SimProcess::Io io;
  io.stdin_command = "exec cat /dev/zero";
  SimProcess sim({"--usb", "stdio", "--trace", trace, "--flash", flash}, io);
  ASSERT_TRUE(wait_for_in_file(trace, " usb configured\n"));
  sim.signal(GetParam().sig);
  ASSERT_EQ(128 + GetParam().sig, sim.wait());
  const std::string t = harness::read_file(trace);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ('\n', t.back()) << "no line cut short";
  EXPECT_EQ(1024u * 1024u, harness::read_file(flash).size());
  SimProcess again({"--usb", "none", "--fast", "--for", "100ms", "--flash", flash});
  EXPECT_EQ(0, again.wait()) << again.errors();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignals,
                         ::testing::Values(EndSignal{SIGTERM, "SIGTERM"}, EndSignal{SIGHUP, "SIGHUP"},
                                           EndSignal{SIGINT, "SIGINT"}),
                         [](const testing::TestParamInfo<EndSignal>& info) { return info.param.name; });

TEST(Pipeline, StandardInputIsLeftBlockingForTheCommandsAfterIt) {
  const std::string sim = harness::sim_binary() + " --usb stdio --fast --for 100ms >/dev/null 2>&1";
  // Input still to come when the runner ends: the next command gets it.
  EXPECT_EQ("b status=0\n", shell("{ printf a; sleep 1; printf b; } | { " + sim + "; cat; echo \" status=$?\"; }"));
  EXPECT_EQ("nonblock=0\n",
            shell("sleep 3 | { " + sim +
                  "; python3 -c \"import fcntl, os; print(\\\"nonblock=%d\\\" % bool(fcntl.fcntl(0, fcntl.F_GETFL) "
                  "& os.O_NONBLOCK))\"; }"));
}

}  // namespace
