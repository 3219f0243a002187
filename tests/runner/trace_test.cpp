// The runner's trace file: kinds chosen with --trace-kinds keep exactly the
// lines of a full trace of those kinds, pins carry the board's nets, and
// docs/trace.md describes every kind a run writes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/sim_process.h"

namespace {

using harness::SimProcess;

// The kind is the second space-separated field, the text between the first two spaces: a line
// ending in " pin PE2 IR_GROUP2 1" gives pin. With no second space the length wraps to a huge
// value and substr stops at the end of the line.
std::string kind_of(const std::string& line) {
  const std::size_t a = line.find(' ');
  return line.substr(a + 1, line.find(' ', a + 1) - a - 1);
}

// getline drops the newline and yields no empty element after the last one, so code that rebuilds
// a trace has to put the newlines back.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs the simulator and waits for it to exit before reading the file, so the trace is complete.
// The extra options go after the common ones.
std::string trace_of(const std::string& name, const std::vector<std::string>& extra) {
  const std::string path = harness::temp_path(name);
  std::vector<std::string> args = {"--usb", "stdio", "--fast", "--for", "4s", "--trace", path};
  args.insert(args.end(), extra.begin(), extra.end());
  SimProcess::Io io;
  io.stdout_path = "/dev/null";
  SimProcess p(args, io);
  EXPECT_EQ(0, p.wait()) << p.errors();
  return harness::read_file(path);
}

// With keep true the lines of the listed kinds stay; with keep false they are the ones dropped.
// One helper so models both forms of --trace-kinds.
std::string only(const std::string& trace, const std::set<std::string>& kinds, bool keep) {
  std::string out;
  for (const std::string& l : lines(trace))
    if ((kinds.count(kind_of(l)) != 0) == keep) out += l + "\n";
  return out;
}

TEST(TraceKinds, KeepExactlyTheLinesOfTheKindsChosen) {
  const std::string full = trace_of("full.trace", {});
  ASSERT_NE(std::string::npos, full.find(" pin ")) << "the full trace has every kind";
  struct Case {
    std::string option;
    std::set<std::string> kinds;
    bool keep;
  };
  // A leading minus turns the whole list into an exclusion: -pin,pose,i2c drops three kinds, not
  // pin alone.
  for (const Case& c : {Case{"usb,uart", {"usb", "uart"}, true}, Case{"-pin", {"pin"}, false},
                        Case{"-pin,pose,i2c", {"pin", "pose", "i2c"}, false}, Case{"thread", {"thread"}, true}}) {
    const std::string chosen = trace_of("chosen.trace", {"--trace-kinds", c.option});
    // Comparing whole strings also compares the order and the first field of the lines, so this
    // relies on separate runs repeating exactly.
    EXPECT_EQ(only(full, c.kinds, c.keep), chosen) << c.option;
    EXPECT_FALSE(chosen.empty()) << c.option;
  }
}

TEST(TraceKinds, RegisterAccessesOnlyWhenNamed) {
  EXPECT_EQ(std::string::npos, trace_of("default.trace", {}).find(" reg "));
  const std::string regs = trace_of("reg.trace", {"--trace-kinds", "i2c,reg"});
  EXPECT_NE(std::string::npos, regs.find(" reg mpu9250 r 0x75 WHO_AM_I=0x71\n"));
}

TEST(TraceFile, PinsCarryTheBoardsNetBesideThePortName) {
  const std::string pins = trace_of("pins.trace", {"--trace-kinds", "pin"});
  for (const char* l : {" pin PE2 IR_GROUP2 1\n", " pin PB12 IR_GROUP0 0\n", " pin PD5 LED1 1\n",
                        " pin PA15 SPI1_CS 0\n"})
    EXPECT_NE(std::string::npos, pins.find(l)) << l;
}

TEST(TraceDoc, DescribesEveryKindARunWrites) {
  const std::string doc = harness::read_file(TARLO2_SOURCE_DIR "/docs/trace.md");
  std::set<std::string> kinds;
  for (const std::string& l : lines(trace_of("kinds.trace", {}) + trace_of("regs.trace", {"--trace-kinds", "reg"})))
    kinds.insert(kind_of(l));
  // Without a lower bound, a nearly empty trace would let the loop over the kinds pass with little
  // checked.
  ASSERT_GT(kinds.size(), 8u);
  // And every kind --trace-kinds knows, as its refusal lists them.
  SimProcess refused({"--trace-kinds", "nosuchkind"});
  ASSERT_EQ(2, refused.wait());
  const std::string& e = refused.errors();
  const std::size_t open = e.find('(');
  ASSERT_NE(std::string::npos, open) << e;
  // The refusal lists the kinds in parentheses, split here at commas; find_first_not_of then
  // removes the space after a comma.
  std::istringstream known(e.substr(open + 1, e.find(')') - open - 1));
  for (std::string k; std::getline(known, k, ',');) kinds.insert(k.substr(k.find_first_not_of(' ')));
  for (const std::string& k : kinds) EXPECT_NE(std::string::npos, doc.find("`" + k + "`")) << k;
  for (const char* outcome : {"`arlo`", "`berr`", "`nak@N`", "`held`", "`port open`", "`port close`", "--usb none"})
    EXPECT_NE(std::string::npos, doc.find(outcome)) << outcome;
}

}  // namespace
