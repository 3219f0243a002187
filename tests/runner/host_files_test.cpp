// The runner's host files: the flash image and the trace are checked at
// every write, a failure ends the run with one line and status 1, the image
// must be a regular file, and one file never serves two uses (the settings
// in it are kept).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/sim_process.h"

namespace {

using harness::SimProcess;

// Starts the runner as a child process and judges it by exit status, the exact text on its
// standard error and the files it leaves. Refusals found before the run starts end with status 2
// and come from a table, one row per test; failures of a write during the run end with status 1.
// Each test makes its own temporary paths, and a file size limit on the child or /dev/full stands
// in for a disk that fills up.
struct FileRefusal {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  std::vector<std::string> args;  // "@" is a FIFO nobody reads
  // The expected line without the program's prefix and newline; an "@" here becomes the FIFO's
  // path too.
  const char* message;
};

class BadHostFile : public ::testing::TestWithParam<FileRefusal> {};

TEST_P(BadHostFile, IsRefusedWithStatusTwoAndOneLine) {
  const std::string fifo = harness::temp_path("fifo");
  // Made for every row, though only the "@" rows use it. A plain open for writing would block on
  // it until a reader came, so a runner that did not refuse it could hang.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  std::vector<std::string> args = {"--usb", "none", "--fast", "--for", "100ms"};
  for (const std::string& a : GetParam().args) args.push_back(a == "@" ? fifo : a);
  SimProcess p(args);
  ASSERT_EQ(2, p.wait());
  std::string expected = std::string("tarlo2-sim: ") + GetParam().message + "\n";
  // Only the first "@" is replaced, so a message can name the FIFO once.
  if (const std::size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, fifo);
  EXPECT_EQ(expected, p.errors());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadHostFile,
    ::testing::Values(FileRefusal{"FlashOnDevFull", {"--flash", "/dev/full"}, "--flash /dev/full: not a regular file"},
                      FileRefusal{"FlashOnDevNull", {"--flash", "/dev/null"}, "--flash /dev/null: not a regular file"},
                      FileRefusal{"FlashOnAFifo", {"--flash", "@"}, "--flash @: not a regular file"},
                      FileRefusal{"FlashOnADirectory", {"--flash", "/tmp"}, "--flash /tmp: a directory"},
                      FileRefusal{"FlashInProc", {"--flash", "/proc/self/environ"},
                                  "--flash /proc/self/environ: a file of the kernel's, not storage"},
                      FileRefusal{"TraceInProc", {"--trace", "/proc/self/status"},
                                  "--trace /proc/self/status: a file of the kernel's, not storage"},
                      FileRefusal{"TraceOnADirectory", {"--trace", "/tmp"}, "--trace /tmp: a directory"},
                      FileRefusal{"TraceOnAFifoNobodyReads", {"--trace", "@"}, "--trace @: a FIFO that nobody reads"}),
    [](const testing::TestParamInfo<FileRefusal>& info) { return info.param.what; });

TEST(HostFiles, OneFileForTwoUsesIsRefusedAndKeepsWhatItHolds) {
  const std::string image = harness::temp_path("settings.img");
  SimProcess first({"--usb", "none", "--fast", "--for", "100ms", "--flash", image});
  ASSERT_EQ(0, first.wait()) << first.errors();
  const std::string before = harness::read_file(image);
  // Makes sure the later comparisons are against a whole image, not two empty strings.
  ASSERT_EQ(1024u * 1024u, before.size());
  const std::string link = harness::temp_path("settings-link.img");
  // The link has another path but leads to the same file, so comparing the options' text would not
  // find the clash.
  ASSERT_EQ(0, symlink(image.c_str(), link.c_str()));
  // The first two rows give the options in opposite orders and expect the same message: its order
  // does not follow the command line.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--trace", image, "--flash", image}, "--trace and --flash name the same file"},
           {{"--flash", image, "--trace", link}, "--trace and --flash name the same file"},
           {{"--flash", image, "--world", link}, "--flash and --world name the same file"}}) {
    std::vector<std::string> all = {"--usb", "none", "--fast", "--for", "100ms"};
    all.insert(all.end(), args.begin(), args.end());
    SimProcess p(all);
    EXPECT_EQ(2, p.wait());
    EXPECT_EQ("tarlo2-sim: " + message + "\n", p.errors());
    EXPECT_EQ(before, harness::read_file(image)) << "the image is untouched";
  }
  // A file neither had yet: refused, and not left behind.
  const std::string fresh = harness::temp_path("fresh");
  // Neither name exists at the start, so there is no existing file to compare.
  SimProcess p({"--usb", "none", "--for", "0", "--trace", fresh, "--flash", fresh});
  EXPECT_EQ(2, p.wait());
  EXPECT_NE(0, access(fresh.c_str(), F_OK));
}

TEST(HostFiles, ATraceOnAFullDiskEndsTheRunWithStatusOne) {
  // /dev/full opens normally and fails each write with ENOSPC, so the error comes from the run and
  // gives status 1, unlike the refusal of the same path for --flash.
  SimProcess p({"--usb", "none", "--fast", "--for", "3s", "--trace", "/dev/full"});
  EXPECT_EQ(1, p.wait());
  EXPECT_EQ("tarlo2-sim: --trace /dev/full: write failed: No space left on device\n", p.errors());
}

TEST(HostFiles, ATraceThatOutgrowsItsLimitEndsAtAWholeLineWithStatusOne) {
  const std::string trace = harness::temp_path("limited.trace");
  SimProcess::Io io;
  io.file_size_limit = 64 * 1024;
  SimProcess p({"--usb", "none", "--fast", "--for", "5s", "--trace", trace}, io);
  EXPECT_EQ(1, p.wait());
  EXPECT_EQ("tarlo2-sim: --trace " + trace + ": write failed: File too large\n", p.errors());
  const std::string t = harness::read_file(trace);
  // The limit is 65536 bytes, so this leaves 5536 for an unfinished last line that was dropped,
  // and still shows that the trace came close to the limit. It also keeps back() off an empty
  // string.
  ASSERT_GT(t.size(), 60'000u);
  EXPECT_EQ('\n', t.back());
}

TEST(HostFiles, AFlashImageThatCannotBeWrittenWholeEndsTheRunAndIsNotLeftBehind) {
  const std::string image = harness::temp_path("big.img");
  SimProcess::Io io;
  io.file_size_limit = 512 * 1024;  // less than the 1 MiB image
  // The limit lets 524288 of the image's 1048576 bytes through, so the write fails halfway.
  SimProcess p({"--usb", "none", "--fast", "--for", "100ms", "--flash", image}, io);
  EXPECT_EQ(1, p.wait());
  EXPECT_EQ("tarlo2-sim: --flash " + image + ": write failed: File too large\n", p.errors());
  EXPECT_NE(0, access(image.c_str(), F_OK));
}

}  // namespace
