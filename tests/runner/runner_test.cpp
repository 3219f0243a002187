// The tarlo2-sim program run as a user would run it: identical traces for
// identical runs, the flash image across runs, the USB port on standard
// output and piped input.
#include <gtest/gtest.h>

#include <string>

#include "harness/sim_process.h"

namespace {

using harness::SimProcess;

// A run for which wait() gives no exit status counts as -1, so a comparison with 0 or 2 fails
// instead of passing on a missing value.
int run(const std::vector<std::string>& args) {
  SimProcess p(args);
  return p.wait().value_or(-1);
}

TEST(Runner, SameOptionsGiveIdenticalTraces) {
  const std::string a = harness::temp_path("a.trace");
  const std::string b = harness::temp_path("b.trace");
  ASSERT_EQ(0, run({"--fast", "--for", "3s", "--usb", "none", "--trace", a}));
  ASSERT_EQ(0, run({"--fast", "--for", "3s", "--usb", "none", "--trace", b}));
  const std::string ta = harness::read_file(a);
  // Two empty traces would compare equal too, so the first must show that threads were created.
  EXPECT_NE(std::string::npos, ta.find(" thread create "));
  // Read b here, because the next run writes its trace to the same path.
  EXPECT_EQ(ta, harness::read_file(b));
  // A different selector is a different run.
  ASSERT_EQ(0, run({"--fast", "--for", "3s", "--usb", "none", "--selector", "3", "--trace", b}));
  EXPECT_NE(ta, harness::read_file(b));
}

TEST(Runner, FlashFileHoldsTheWholeFlashAndAWrongSizedOneIsRefused) {
  const std::string image = harness::temp_path("flash.img");
  ASSERT_EQ(0, run({"--fast", "--for", "100ms", "--usb", "none", "--flash", image}));
  EXPECT_EQ(1024u * 1024u, harness::read_file(image).size());
  // The second run starts from the image the first one left, so the simulator must accept its own
  // file.
  EXPECT_EQ(0, run({"--fast", "--for", "100ms", "--usb", "none", "--flash", image}));
  const std::string bad = harness::temp_path("bad.img");
  harness::write_file(bad, "not a flash image");
  SimProcess p({"--fast", "--for", "100ms", "--usb", "none", "--flash", bad});
  EXPECT_EQ(2, p.wait());
  // The whole error output is compared, so one extra message fails the test. The text written
  // above is 17 characters long, and 1048576 is 1024 * 1024.
  EXPECT_EQ("tarlo2-sim: --flash " + bad + ": not a flash image (17 bytes, expected 1048576)\n", p.errors());
  // The refused file must keep its contents: a wrong path given to --flash costs the user nothing.
  EXPECT_EQ("not a flash image", harness::read_file(bad));
}

TEST(Runner, TheUsbPortOnStandardOutputShowsTheImuIdentityLine) {
  SimProcess p({"--fast", "--for", "3s", "--usb", "stdio"});
  EXPECT_EQ(0, p.wait());
  EXPECT_EQ("MPU-9250 id = 0x71\n", p.output());
}

TEST(Runner, PipedInputReachesTheUsbPortOnceTheHostHasConfiguredTheDevice) {
  const std::string trace = harness::temp_path("piped.trace");
  SimProcess::Io io;
  io.stdin_command = "printf hello";
  SimProcess p({"--fast", "--for", "2s", "--usb", "stdio", "--trace", trace}, io);
  ASSERT_EQ(0, p.wait());
  const std::string t = harness::read_file(trace);
  const std::size_t configured = t.find(" usb configured\n");
  // 68 65 6c 6c 6f is "hello" in ASCII, expected in one piece on endpoint 1.
  const std::size_t out = t.find(" usb out ep1 68656c6c6f\n");
  // Both finds are checked before the comparison: npos is the largest size_t, so a missing
  // transfer would otherwise count as coming after the configuration.
  ASSERT_NE(std::string::npos, configured);
  ASSERT_NE(std::string::npos, out) << "the bytes never crossed";
  EXPECT_LT(configured, out);
}

}  // namespace
