// The shell as a terminal sees it: what typed bytes echo, which commands run
// with which words, the refusals, and how a session ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ch.h"
#include "chprintf.h"
#include "harness/machine.h"
#include "harness/text.h"
#include "shell/shell.h"

using namespace std::string_literals;
using harness::kSecond;
using harness::Machine;

namespace {

// A terminal on the guest side: typed bytes wait for the shell's reads, and
// once it hangs up a read with nothing left returns 0, as a reset stream's.
struct Terminal {
  // Has to stay the first member: terminal() casts the address of a Terminal to
  // BaseSequentialStream, whose users fetch the method table from the very start of the object.
  const BaseSequentialStreamVMT* vmt;
  // Filled from the front and not reused within a session, so it must hold everything one session
  // types; the longest here is the flood of 10000 bytes.
  char in[16384];
  size_t in_len;
  // Stays at or below in_len; when the two are equal no byte is waiting.
  size_t in_pos;
  bool hung_up;
  // The thread asleep in term_read, or nullptr. There is room for one, so only one thread may read
  // at a time.
  thread_reference_t reader;
  std::string out;
};

Terminal* term(void* ip) { return static_cast<Terminal*>(ip); }

// Sleeps only while nothing is waiting, then hands over what there is, up to n bytes, without
// waiting for the rest. For a nonzero n, a result of 0 means the terminal hung up and all its
// bytes were read.
size_t term_read(void* ip, uint8_t* bp, size_t n) {
  Terminal* t = term(ip);
  // The lock covers both the test and the suspend. Without it type() or hang_up() could run
  // between them, find no reader to wake, and leave this thread asleep for good.
  chSysLock();
  while (t->in_pos == t->in_len && !t->hung_up) chThdSuspendS(&t->reader);
  const size_t k = std::min(n, t->in_len - t->in_pos);
  std::memcpy(bp, t->in + t->in_pos, k);
  t->in_pos += k;
  chSysUnlock();
  return k;
}

// Takes all n bytes at once, so the writer never sees a short count. There is no lock on out; the
// tests look at it after chThdWait, or from the thread that wrote it.
size_t term_write(void* ip, const uint8_t* bp, size_t n) {
  term(ip)->out.append(reinterpret_cast<const char*>(bp), n);
  return n;
}

msg_t term_put(void* ip, uint8_t b) {
  term(ip)->out.push_back(static_cast<char>(b));
  return MSG_OK;
}

// A byte comes back as 0 to 255, and the end of input as MSG_RESET, which is negative and so
// cannot be mistaken for one.
msg_t term_get(void* ip) {
  uint8_t b = 0;
  return term_read(ip, &b, 1) == 1 ? b : MSG_RESET;
}

// Filled by position, so the entries must keep the order of the interface's method table: write,
// read, put, get.
const BaseSequentialStreamVMT kTermVmt = {term_write, term_read, term_put, term_get};
Terminal g_term;

BaseSequentialStream* terminal() { return reinterpret_cast<BaseSequentialStream*>(&g_term); }

// Makes the one shared terminal fresh. Call it when no shell is using g_term and before the next
// one is created, since a new shell may print and read straight away.
void connect() {
  g_term.vmt = &kTermVmt;
  g_term.in_len = g_term.in_pos = 0;
  g_term.hung_up = false;
  g_term.reader = nullptr;
  g_term.out.clear();
}

// Adds to the bytes already waiting and wakes the reader, if one sleeps. What does not fit in the
// buffer is dropped without a sign.
void type(const std::string& s) {
  chSysLock();
  const size_t n = std::min(s.size(), sizeof g_term.in - g_term.in_len);
  std::memcpy(g_term.in + g_term.in_len, s.data(), n);
  g_term.in_len += n;
  // Resuming may switch threads here: a shell of higher priority handles the bytes before type()
  // returns, one of lower priority only once the caller sleeps or waits.
  chThdResumeS(&g_term.reader, MSG_OK);
  chSysUnlock();
}

// Bytes typed earlier can still be read; only after the last of them does a read return 0.
void hang_up() {
  chSysLock();
  g_term.hung_up = true;
  chThdResumeS(&g_term.reader, MSG_OK);
  chSysUnlock();
}

// The application's table: one command that shows its words, and two that
// share a built-in's name and so are never reached.
void cmd_args(BaseSequentialStream* chp, int argc, char* argv[]) {
  chprintf(chp, "args:");
  for (int i = 0; i < argc; i++) chprintf(chp, " <%s>", argv[i]);
  // The word list must end in a null pointer at argv[argc]. If it does not, the extra word in the
  // output makes every expected "args:" line differ.
  chprintf(chp, argv[argc] == nullptr ? "\r\n" : " unterminated\r\n");
}
void cmd_shadowed(BaseSequentialStream* chp, int, char*[]) { chprintf(chp, "application's\r\n"); }

// The null pair ends the table, which carries no count. Help prints table names without removing
// duplicates, so exit and systime are listed twice.
const ShellCommand kCommands[] = {
    {"args", cmd_args}, {"exit", cmd_shadowed}, {"systime", cmd_shadowed}, {nullptr, nullptr}};
const ShellConfig kConfig = {terminal(), kCommands};

// One stack for all the static shells here, so each must be waited for before the next is created
// on it.
THD_WORKING_AREA(g_shell_wa, 1024);

const std::string kBanner = "\r\nChibiOS/RT Shell\r\n";
const std::string kPrompt = "ch> ";
// Printed when the input ends, by Ctrl-D or a hang-up. The exit command and a termination request
// end the shell without it.
const std::string kLogout = "\r\nlogout";

struct Session {
  const char* what;
  std::string typed;  // then the terminal hangs up
  std::string expected;
};

// Runs each session in a fresh shell thread on one board and returns what
// each terminal received.
std::vector<std::string> run_sessions(const std::vector<Session>& sessions) {
  // The lambda captures nothing, so input and results pass through statics. They outlive the call,
  // which is why each run sets them again.
  static const std::vector<Session>* g_sessions;
  static std::vector<std::string> g_outputs;
  static bool g_done;
  g_sessions = &sessions;
  g_outputs.clear();
  g_done = false;
  Machine m = Machine::kernel([] {
    shellInit();
    for (const Session& s : *g_sessions) {
      connect();
      thread_t* tp = shellCreateStatic(&kConfig, g_shell_wa, sizeof g_shell_wa, NORMALPRIO + 1);
      type(s.typed);
      // Without the hang-up a shell that had read all its input would wait for more, and chThdWait
      // below would never return.
      hang_up();
      chThdWait(tp);
      g_outputs.push_back(g_term.out);
    }
    g_done = true;
  });
  // A session that never ends shows up here as a run that was not done in time.
  EXPECT_TRUE(m.run_until([] { return g_done; }, 10 * kSecond));
  EXPECT_FALSE(m.halted()) << m.halt_reason();
  return g_outputs;
}

void expect_sessions(const std::vector<Session>& sessions) {
  const std::vector<std::string> outputs = run_sessions(sessions);
  // Fatal, because the loop indexes both lists together, and a run that stopped early returns
  // fewer outputs than sessions.
  ASSERT_EQ(sessions.size(), outputs.size());
  for (size_t i = 0; i < sessions.size(); i++) {
    SCOPED_TRACE(sessions[i].what);
    EXPECT_EQ(sessions[i].expected, outputs[i]);
  }
}

std::string times(size_t n, char c) { return std::string(n, c); }

TEST(ShellSession, EditsTheLineAsItIsTyped) {
  // A line of 63 characters and its terminator take 64 bytes, in keeping with the size - 1 rule
  // that the ShellGetLine test checks.
  const std::string x63 = times(63, 'x');
  // 63 y's fill the line, the two z's are dropped without echo, the backspace removes the last y
  // and w takes its place, leaving 62 y's and a w.
  const std::string y62 = times(62, 'y');
  // Each expected string is the session's whole output. An erased character echoes as backspace,
  // space, backspace, so "ab" and three DELs give two such groups, the third finding the line
  // empty. The control byte case needs the s suffix, since a plain literal would end at its \0.
  expect_sessions({
      {"an empty line prompts again", "\r", kBanner + kPrompt + "\r\n" + kPrompt + kLogout},
      {"a blank line prompts again", "  \r", kBanner + kPrompt + "  \r\n" + kPrompt + kLogout},
      {"backspace erases the last character", "ab\bc\r",
       kBanner + kPrompt + "ab\b \bc\r\nac ?\r\n" + kPrompt + kLogout},
      {"DEL erases too, and nothing on an empty line", "ab\x7f\x7f\x7fx\r",
       kBanner + kPrompt + "ab\b \b\b \bx\r\nx ?\r\n" + kPrompt + kLogout},
      {"control bytes, LF and TAB are ignored", "a\x01\x1b\n\tb\0c\x1f\r"s,
       kBanner + kPrompt + "abc\r\nabc ?\r\n" + kPrompt + kLogout},
      {"LF after CR is ignored", "foo\r\nbar\r\n",
       kBanner + kPrompt + "foo\r\nfoo ?\r\n" + kPrompt + "bar\r\nbar ?\r\n" + kPrompt + kLogout},
      {"bytes from 0x80 up are printable", "args \xc3\xa9 \x80\xff\r",
       kBanner + kPrompt + "args \xc3\xa9 \x80\xff\r\nargs: <\xc3\xa9> <\x80\xff>\r\n" + kPrompt + kLogout},
      {"a long line keeps 63 characters and echoes no more", times(70, 'x') + "\r",
       kBanner + kPrompt + x63 + "\r\n" + x63 + " ?\r\n" + kPrompt + kLogout},
      {"backspace at the limit makes room again", times(63, 'y') + "zz\bw\r",
       kBanner + kPrompt + y62 + "y\b \bw\r\n" + y62 + "w ?\r\n" + kPrompt + kLogout},
      {"a flood without a line end", times(10000, 'f'), kBanner + kPrompt + times(63, 'f') + kLogout},
      {"Ctrl-D logs out at once", "ab\x04help\r", kBanner + kPrompt + "ab^D" + kLogout},
      {"a hang-up in the middle of a line logs out", "hel", kBanner + kPrompt + "hel" + kLogout},
  });
}

TEST(ShellSession, RunsCommandsWithTheirWords) {
  expect_sessions({
      {"an unknown command", "foo\r", kBanner + kPrompt + "foo\r\nfoo ?\r\n" + kPrompt + kLogout},
      {"words split on runs of spaces", "  args a  bb   c \r",
       kBanner + kPrompt + "  args a  bb   c \r\nargs: <a> <bb> <c>\r\n" + kPrompt + kLogout},
      {"no words", "args\r", kBanner + kPrompt + "args\r\nargs:\r\n" + kPrompt + kLogout},
      {"four words are accepted", "args 1 2 3 4\r",
       kBanner + kPrompt + "args 1 2 3 4\r\nargs: <1> <2> <3> <4>\r\n" + kPrompt + kLogout},
      {"a fifth is refused and nothing runs", "args 1 2 3 4 5\r",
       kBanner + kPrompt + "args 1 2 3 4 5\r\ntoo many arguments\r\n" + kPrompt + kLogout},
      {"a tab typed is dropped, not a separator", "args a\tb\r",
       kBanner + kPrompt + "args ab\r\nargs: <ab>\r\n" + kPrompt + kLogout},
      {"names match exactly", "HELP\r", kBanner + kPrompt + "HELP\r\nHELP ?\r\n" + kPrompt + kLogout},
      {"help lists the built-ins, then the table", "help\r",
       kBanner + kPrompt + "help\r\nCommands: help exit info systime args exit systime \r\n" + kPrompt +
           kLogout},
      {"built-ins given words print their usage and run nothing",
       "help me\rexit now\rinfo x\rsystime y z\r",
       kBanner + kPrompt + "help me\r\nUsage: help\r\n" + kPrompt + "exit now\r\nUsage: exit\r\n" + kPrompt +
           "info x\r\nUsage: info\r\n" + kPrompt + "systime y z\r\nUsage: systime\r\n" + kPrompt + kLogout},
      {"exit is the built-in and ends without logout", "exit\rhelp\r", kBanner + kPrompt + "exit\r\n"},
  });
}

// systime and info print what the kernel says, so the test reads it too.
TEST(ShellSession, SystimeAndInfoTellTheKernelsFigures) {
  static systime_t before, after;
  static std::string out;
  Machine m = Machine::kernel([] {
    connect();
    // Moves the system time well away from zero, so that a shell printing a constant 0 would fail
    // the lower bound.
    chThdSleep(1234);
    thread_t* tp = shellCreateStatic(&kConfig, g_shell_wa, sizeof g_shell_wa, NORMALPRIO + 1);
    // The two readings enclose the command only if the shell outranks this thread: it then runs
    // inside type(), and systime is printed before the second reading.
    before = chVTGetSystemTime();
    type("systime\rinfo\r");
    after = chVTGetSystemTime();
    hang_up();
    chThdWait(tp);
    out = g_term.out;
  });
  m.run_for(2 * kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  const std::string cmd = "systime\r\n";
  const size_t number = out.find(cmd);
  ASSERT_NE(std::string::npos, number) << out;
  const size_t end = out.find("\r\n", number + cmd.size());
  const std::string digits = out.substr(number + cmd.size(), end - number - cmd.size());
  ASSERT_EQ(std::string(digits.size(), '9'), harness::shape(digits)) << out;
  const unsigned long shown = std::stoul(digits);
  EXPECT_GE(shown, before);
  EXPECT_LE(shown, after);
  // The pieces next to each macro are joined by the preprocessor, so the macros must be string
  // literals; the s suffix makes the + operators work on std::string.
  const std::string info = "info\r\n"s + "Kernel:       " CH_KERNEL_VERSION "\r\n" +
                           "Compiler:     " PORT_COMPILER_NAME "\r\n" +
                           "Architecture: " PORT_ARCHITECTURE_NAME "\r\n" +
                           "Core Variant: " PORT_CORE_VARIANT_NAME "\r\n" + "Port Info:    " PORT_INFO "\r\n";
  const size_t at = out.find(info);
  ASSERT_NE(std::string::npos, at) << out;
  const std::string rest = out.substr(at + info.size());
  const std::string tail = "\r\nch> \r\nlogout";
  // A search from the end limited to position 0 is a test for a prefix. The label with its spaces
  // is 14 characters long, the 14 used below.
  ASSERT_EQ(0u, rest.rfind("Build time:   ", 0)) << out;
  // Keeps the subtraction below from wrapping around and leaves at least one character for the
  // time itself.
  ASSERT_GT(rest.size(), 14 + tail.size()) << out;
  EXPECT_TRUE(harness::is_build_time(rest.substr(14, rest.size() - 14 - tail.size()))) << out;
  EXPECT_EQ(tail, rest.substr(rest.size() - tail.size())) << out;
}

// The thread's life: its name, its end seen through shell_terminated at
// the instant it is final, its exit code, a termination request.
TEST(ShellThread, NamesItselfAndBroadcastsItsEnd) {
  static std::vector<std::string> log;
  Machine m = Machine::kernel([] {
    shellInit();
    static event_listener_t listener;
    // Comes after shellInit(), which initialises the event source. Event number 0 sets bit 0 of
    // the mask, hence "event 1" in the log.
    chEvtRegister(&shell_terminated, &listener, 0);
    connect();
    // Below normal priority, so that this thread can act first and the shell moves on when it
    // sleeps or waits.
    thread_t* tp = shellCreateStatic(&kConfig, g_shell_wa, sizeof g_shell_wa, NORMALPRIO - 1);
    // Lets the shell start, name itself and block in its first read.
    chThdSleep(1);
    log.push_back(std::string("name ") + chRegGetThreadNameX(tp));
    log.push_back("event before " + std::to_string(chEvtGetAndClearEvents(ALL_EVENTS)));
    hang_up();
    log.push_back("event " + std::to_string(chEvtWaitAnyTimeout(ALL_EVENTS, 100)));
    // If the event were broadcast before the thread was final, this higher-priority thread could
    // wake in between and log "no".
    log.push_back(std::string("final ") + (chThdTerminatedX(tp) ? "yes" : "no"));
    log.push_back("exit code " + std::to_string(chThdWait(tp)));
    // A termination request ends the shell after the line in progress.
    connect();
    tp = shellCreateStatic(&kConfig, g_shell_wa, sizeof g_shell_wa, NORMALPRIO - 1);
    chThdSleep(1);
    // Only sets a flag: the read already in progress goes on, and the shell ends after the line
    // that type() supplies.
    chThdTerminate(tp);
    type("args now\r");
    chThdWait(tp);
    log.push_back(g_term.out);
  });
  m.run_for(kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"name shell", "event before 0", "event 1", "final yes", "exit code 0",
                                      kBanner + kPrompt + "args now\r\nargs: <now>\r\n"}),
            log);
}

TEST(ShellThread, FromTheHeapReturnsItsMemoryAndRefusesWhatDoesNotFit) {
  static std::vector<std::string> log;
  Machine m = Machine::kernel([] {
    shellInit();
    connect();
    // A stack as large as the whole memory core, with the thread's overhead on top, cannot be
    // allocated.
    log.push_back(std::string("too big ") +
                  (shellCreate(&kConfig, THD_WORKING_AREA_SIZE(CH_CFG_MEMCORE_SIZE), NORMALPRIO + 1) == nullptr
                       ? "refused"
                       : "created"));
    thread_t* tp = shellCreate(&kConfig, THD_WORKING_AREA_SIZE(1024), NORMALPRIO + 1);
    log.push_back(std::string("created ") + (tp != nullptr ? "yes" : "no"));
    // Read while the shell is alive, so the growth in free memory by the second reading is what
    // its end gave back.
    size_t before = 0;
    chHeapStatus(nullptr, &before);
    type("exit\r");
    // The heap gets the thread's memory back through this wait, so the second reading has to
    // follow it.
    chThdWait(tp);
    size_t after = 0;
    chHeapStatus(nullptr, &after);
    log.push_back("returned " + std::to_string(after - before));
  });
  m.run_for(kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<std::string>{"too big refused", "created yes",
                                      "returned " + std::to_string(THD_WORKING_AREA_SIZE(1024))}),
            log);
}

// The line reader on its own, with a caller's buffer of any size.
TEST(ShellGetLine, NeverWritesPastTheCallersBuffer) {
  struct Case {
    const char* what;
    std::string typed;
    unsigned size;
    // What shellGetLine returns: true if the input ended, false if a CR completed the line.
    bool ended;
    std::string line;
    std::string echo;
  };
  static const std::vector<Case> cases = {
      {"a short buffer keeps size - 1 characters", "abcdefghijk\r", 8, false, "abcdefg", "abcdefg\r\n"},
      {"a one-byte buffer keeps none", "abc\r", 1, false, "", "\r\n"},
      {"a line that fits", "ab\r", 8, false, "ab", "ab\r\n"},
      {"Ctrl-D leaves what was typed as a string", "abc\x04", 8, true, "abc", "abc^D"},
      {"a hang-up too", "abcdefghij", 4, true, "abc", "abc"},
  };
  static std::vector<std::string> results;
  Machine m = Machine::kernel([] {
    for (const Case& c : cases) {
      connect();
      char buf[16];
      // The filler shows any write at or beyond size: with size 8, bytes 8 to 15 must still be
      // '#'. No case may use a size above 16.
      std::memset(buf, '#', sizeof buf);
      type(c.typed);
      hang_up();
      // Runs on this thread with no shell. The input and the hang-up are already in place, so the
      // reads never sleep.
      const bool ended = shellGetLine(terminal(), buf, c.size);
      const bool intact = std::all_of(buf + c.size, buf + sizeof buf, [](char b) { return b == '#'; });
      results.push_back(std::string(ended ? "ended" : "line") + " [" + buf + "] echo [" + g_term.out + "]" +
                        (intact ? "" : " overrun"));
    }
  });
  m.run_for(kSecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_EQ(cases.size(), results.size());
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(std::string(cases[i].ended ? "ended" : "line") + " [" + cases[i].line + "] echo [" + cases[i].echo +
                  "]",
              results[i]);
  }
}

}  // namespace
