// --fault as a user meets it: the firmware halts with its own text, the
// runner says so and exits with status 3; a bad value is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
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

struct Case {
  const char* kind;
  const char* says;  // the halt's text, up to the host address where there is one
};

TEST(FaultOption, EachKindHaltsTheFirmwareWithItsTextAndStatus3) {
  const Case cases[] = {
      {"null-read", "Invalid access to 0x8 (pc=0x"},
      {"jump-to-ram", "Jumped to XN region (nil) (lr_thd=0x"},
      {"stack-smash", "Stack smashing detected\n"},
      {"kernel-check", "SV#10\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Result r = run(std::string("--fast --usb none --for 3s --fault ") + c.kind + "@1200ms");
    EXPECT_EQ(3, r.status) << r.out;
    const std::size_t at = r.out.find("halted at 1.2");
    ASSERT_NE(std::string::npos, at) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string(" s: ") + c.says, at)) << r.out;
  }
}

TEST(FaultOption, ABadKindOrTimeIsRefused) {
  for (const char* v : {"nope@1s", "null-read", "null-read@soon", "@1s"}) {
    SCOPED_TRACE(v);
    const Result r = run(std::string("--fast --usb none --for 1s --fault ") + v);
    EXPECT_EQ(2, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("null-read, jump-to-ram, stack-smash, kernel-check")) << r.out;
  }
}

}  // namespace
