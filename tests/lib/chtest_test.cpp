// The kernel's test suite on the virtual board: every case passes, the
// output has the suite's outline, and a failed assertion reports itself in
// the result line's form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ch.h"
#include "chtest/test.h"
#include "harness/machine.h"
#include "harness/text.h"

using harness::kSecond;
using harness::Machine;

namespace {

// Keeps what the suite prints, and the system time at which each line ended.
struct Capture {
  const BaseSequentialStreamVMT* vmt;
  std::string text;
  std::vector<systime_t> line_ends;
};

Capture* cap(void* ip) { return static_cast<Capture*>(ip); }

msg_t cap_put(void* ip, uint8_t b) {
  cap(ip)->text.push_back(static_cast<char>(b));
  if (b == '\n') cap(ip)->line_ends.push_back(chVTGetSystemTimeX());
  return MSG_OK;
}
size_t cap_write(void* ip, const uint8_t* bp, size_t n) {
  for (size_t i = 0; i < n; i++) cap_put(ip, bp[i]);
  return n;
}
size_t cap_read(void*, uint8_t*, size_t) { return 0; }
msg_t cap_get(void*) { return MSG_RESET; }

const BaseSequentialStreamVMT kCapVmt = {cap_write, cap_read, cap_put, cap_get};

BaseSequentialStream* stream(Capture& c) {
  c.vmt = &kCapVmt;
  return reinterpret_cast<BaseSequentialStream*>(&c);
}

// Lines without their "\r\n"; a line break of any other kind is kept in
// the line, so that the comparisons show it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    out.push_back(text.substr(pos, end - pos));
  if (pos < text.size()) out.push_back(text.substr(pos));
  return out;
}

const std::string kSeparator(76, '-');

// "--- Result: SUCCESS" or "--- Result: FAILURE (#point [tokens])".
bool is_result(const std::string& line) {
  if (line == "--- Result: SUCCESS") return true;
  unsigned point = 0;
  int tokens_at = 0;
  return std::sscanf(line.c_str(), "--- Result: FAILURE (#%u [%n", &point, &tokens_at) == 1 && tokens_at > 0 &&
         line.size() >= static_cast<size_t>(tokens_at) + 2 && line.compare(line.size() - 2, 2, "])") == 0;
}

// "--- Score : N unit/S", or with ", M ctxswc/S" after it; counts above 0.
bool is_score(const std::string& line) {
  unsigned n = 0;
  unsigned m = 0;
  char unit[32] = {};
  int end = 0;
  if (std::sscanf(line.c_str(), "--- Score : %u %31[a-z+]/S%n", &n, unit, &end) != 2 || end == 0 || n == 0)
    return false;
  const std::string rest = line.substr(static_cast<size_t>(end));
  if (rest.empty()) return true;
  int end2 = 0;
  return std::sscanf(rest.c_str(), ", %u ctxswc/S%n", &m, &end2) == 1 && static_cast<size_t>(end2) == rest.size() &&
         m > 0;
}

// The case blocks, from the first separator to the final one: the numbers
// S.C in order, any "--- " lines, then the result. Returns the cases that
// did not succeed, and checks the 200 ms pause after each case's title.
struct Outline {
  std::vector<std::string> cases;
  std::vector<std::string> failures;
  std::vector<std::string> scores;
};

Outline check_cases(const std::vector<std::string>& lines, const std::vector<systime_t>& ends, size_t first,
                    size_t last) {
  Outline o;
  unsigned group = 0;
  unsigned number = 0;
  size_t i = first;
  while (i < last) {
    EXPECT_EQ(kSeparator, lines[i]) << "line " << i;
    unsigned g = 0;
    unsigned c = 0;
    int name_at = 0;
    if (std::sscanf(lines[i + 1].c_str(), "--- Test Case %u.%u (%n", &g, &c, &name_at) != 2 || name_at == 0 ||
        lines[i + 1].back() != ')') {
      ADD_FAILURE() << "not a case title at line " << i + 1 << ": " << lines[i + 1];
      return o;
    }
    EXPECT_TRUE((g == group && c == number + 1) || (g == group + 1 && c == 1)) << lines[i + 1];
    group = g;
    number = c;
    o.cases.push_back(lines[i + 1]);
    EXPECT_GE(ends[i + 2] - ends[i + 1], 200u) << "no pause after " << lines[i + 1];
    size_t j = i + 2;
    while (j < last && lines[j].rfind("--- Result: ", 0) != 0) {
      EXPECT_EQ(0u, lines[j].rfind("--- ", 0)) << "inside " << lines[i + 1] << ": " << lines[j];
      if (lines[j].rfind("--- Score : ", 0) == 0) o.scores.push_back(lines[j]);
      j++;
    }
    if (j == last) {
      ADD_FAILURE() << "no result for " << lines[i + 1];
      return o;
    }
    EXPECT_TRUE(is_result(lines[j])) << lines[j];
    if (lines[j] != "--- Result: SUCCESS") o.failures.push_back(lines[i + 1] + ": " + lines[j]);
    i = j + 1;
  }
  return o;
}

template <typename T>
std::string joined(const std::vector<T>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// The whole suite, as the shell's test command runs it: in a heap thread
// of a 256-byte stack at the caller's priority.
TEST(KernelTestSuite, PassesWholeWithItsOutline) {
  static Capture out;
  static msg_t result = -1;
  static bool done = false;
  Machine m = Machine::kernel([] {
    thread_t* tp = chThdCreateFromHeap(nullptr, THD_WORKING_AREA_SIZE(256), chThdGetPriorityX(),
                                       [](void*) { chThdExit(TestThread(stream(out))); }, nullptr);
    result = tp != nullptr ? chThdWait(tp) : -1;
    done = true;
  });
  ASSERT_TRUE(m.run_until([] { return done || vm::cpu().halted(); }, 600 * kSecond, kSecond));
  ASSERT_FALSE(m.halted()) << m.halt_reason() << "\n" << out.text;

  const std::vector<std::string> lines = lines_of(out.text);
  ASSERT_EQ(out.line_ends.size(), lines.size()) << "every line ends with CR LF";
  ASSERT_GT(lines.size(), 14u);
  const std::vector<std::string> header = {
      "",
      "*** ChibiOS/RT test suite",
      "***",
      "*** Kernel:       " CH_KERNEL_VERSION,
      "",
      "*** Compiler:     " PORT_COMPILER_NAME,
      "*** Architecture: " PORT_ARCHITECTURE_NAME,
      "*** Core Variant: " PORT_CORE_VARIANT_NAME,
      "*** Port Info:    " PORT_INFO,
      "",
  };
  for (size_t i = 0; i < header.size(); i++) {
    if (i == 4) continue;  // compiled: below
    EXPECT_EQ(header[i], lines[i]) << "header line " << i;
  }
  EXPECT_EQ(0u, lines[4].rfind("*** Compiled:     ", 0)) << lines[4];
  EXPECT_TRUE(harness::is_build_time(lines[4].substr(18))) << lines[4];
  // The first case's block, whole.
  EXPECT_EQ(kSeparator, lines[10]);
  EXPECT_EQ("--- Test Case 1.1 (Critical zones hold back interrupts)", lines[11]);
  EXPECT_EQ("--- Result: SUCCESS", lines[12]);
  // The end.
  const size_t n = lines.size();
  EXPECT_EQ(kSeparator, lines[n - 3]);
  EXPECT_EQ("", lines[n - 2]);
  EXPECT_EQ("Final result: SUCCESS", lines[n - 1]);
  EXPECT_EQ(0, result);

  const Outline o = check_cases(lines, out.line_ends, 10, n - 3);
  EXPECT_TRUE(o.failures.empty()) << joined(o.failures);
  // Every group, the benchmarks last with their scores.
  EXPECT_EQ("--- Test Case 11.10 (RAM footprint)", o.cases.empty() ? "" : o.cases.back());
  EXPECT_EQ(9u, o.scores.size()) << joined(o.scores);
  for (const std::string& s : o.scores) EXPECT_TRUE(is_score(s)) << s;
  std::printf("%s", joined(o.scores).c_str());
}

// The suite's state starts afresh at every run: the shell's command may run
// it again and again in one boot.
TEST(KernelTestSuite, PassesAgainInTheSameBoot) {
  static const test_group functional[] = {test_group_sys,   test_group_thd,  test_group_sem, test_group_mtx,
                                          test_group_msg,   test_group_mbox, test_group_evt, test_group_heap,
                                          test_group_pools, test_group_dyn,  nullptr};
  static Capture first, second;
  static msg_t results[2] = {-1, -1};
  static bool done = false;
  Machine m = Machine::kernel([] {
    results[0] = test_run(stream(first), functional);
    results[1] = test_run(stream(second), functional);
    done = true;
  });
  ASSERT_TRUE(m.run_until([] { return done || vm::cpu().halted(); }, 600 * kSecond, kSecond));
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0, results[0]) << first.text;
  EXPECT_EQ(0, results[1]) << second.text;
  EXPECT_EQ(first.text, second.text);
}

// A suite of our own making: a failed assertion names its point and the
// tokens emitted so far, a failed sequence keeps its tokens, a failure in a
// critical zone leaves it, and a case after a failure starts clean.
void emits_then_fails() {
  test_emit_token('A');
  test_emit_token('B');
  test_assert(3, false);
  test_emit_token('C');
}
void passes() {
  test_emit_token('Q');
  test_assert_sequence(1, "Q");
}
void wrong_sequence() {
  test_emit_token('X');
  test_emit_token('Y');
  test_assert_sequence(7, "XZ");
}
void fails_locked() {
  chSysLock();
  test_assert_lock(2, false);
  chSysUnlock();
}
// A failure while a thread of the case is asleep: the runner waits for it.
void fails_with_a_thread_left() {
  test_create_thread(0, chThdGetPriorityX() + 1, [](void*) {
    chThdSleep(5);
    test_emit_token('T');
  }, nullptr);
  test_assert(4, false);
}

const test_case kFails = {"emits then fails", emits_then_fails, nullptr};
const test_case kPasses = {"passes", passes, nullptr};
const test_case kWrongSequence = {"wrong sequence", wrong_sequence, nullptr};
const test_case kFailsLocked = {"fails locked", fails_locked, nullptr};
const test_case kThreadLeft = {"thread left", fails_with_a_thread_left, nullptr};
const test_case* const kGroup1[] = {&kFails, &kPasses, nullptr};
const test_case* const kGroup2[] = {&kWrongSequence, &kFailsLocked, &kThreadLeft, nullptr};
const test_group kGroups[] = {kGroup1, kGroup2, nullptr};

TEST(KernelTestSuite, AFailedAssertionPrintsItsPointAndTokens) {
  static Capture out;
  static msg_t result = -1;
  static bool done = false;
  Machine m = Machine::kernel([] {
    result = test_run(stream(out), kGroups);
    done = true;
  });
  ASSERT_TRUE(m.run_until([] { return done || vm::cpu().halted(); }, 10 * kSecond));
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  const std::string sep = kSeparator + "\r\n";
  EXPECT_EQ(sep + "--- Test Case 1.1 (emits then fails)\r\n--- Result: FAILURE (#3 [AB])\r\n" +
                sep + "--- Test Case 1.2 (passes)\r\n--- Result: SUCCESS\r\n" +
                sep + "--- Test Case 2.1 (wrong sequence)\r\n--- Result: FAILURE (#7 [XY])\r\n" +
                sep + "--- Test Case 2.2 (fails locked)\r\n--- Result: FAILURE (#2 [])\r\n" +
                sep + "--- Test Case 2.3 (thread left)\r\n--- Result: FAILURE (#4 [T])\r\n" +
                sep + "\r\nFinal result: FAILURE\r\n",
            out.text);
  EXPECT_EQ(1, result);
}

}  // namespace
