// The tarlo2-sim command line: the GNU forms of options, the refusals of bad
// options and arena files (one line each, status 2), and --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/sim_process.h"

namespace {

using harness::SimProcess;

// Runs the real command line in a child process and compares its standard error, help text or
// trace with what is expected. Each row of the refusal table passes through expand, which makes
// the arena files it names, and then through words, which cuts it into arguments; the message
// passes through expand as well, so both name the same path. The remaining tests pass their
// arguments directly.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    // Splits at each single space with no quoting: "--selector 16" gives two words, two spaces in
    // a row give an empty word between them, and an empty string gives no words.
    const std::size_t sp = s.find(' ', at);
    out.push_back(s.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  return out;
}

// Arena files the cases name, made once per process.
std::string arena(const std::string& name, const std::string& text) {
  // Arguments and message are expanded separately, so a match needs the same path for the same
  // name both times.
  const std::string path = harness::temp_path(name);
  harness::write_file(path, text);
  return path;
}

struct Refusal {
  const char* args;  // "@NAME" stands for a made arena file
  // The refusal without the "tarlo2-sim: " prefix and the newline, which the test adds.
  const char* message;
};

std::string expand(std::string s) {
  static const struct {
    const char* name;
    const char* text;
  } kArenas[] = {{"@empty", ""},
                 {"@comments", "# only a comment\n\n"},
                 {"@nofloor", "wall 0 0 500 0\nwall 0 0 0 500\nstart 100 100 0\n"}};
  // Replaces every occurrence, searching from the start each time. The file is named without the
  // "@" (a.name + 1), so that the inserted path does not match again; a path that contained
  // "@empty" would loop for ever.
  for (const auto& a : kArenas)
    for (std::size_t at; (at = s.find(a.name)) != std::string::npos;)
      s.replace(at, std::string(a.name).size(), arena(a.name + 1, a.text));
  return s;
}

class BadCommandLine : public ::testing::TestWithParam<Refusal> {};

TEST_P(BadCommandLine, IsRefusedWithStatusTwoAndOneLine) {
  // The case's own options come last and win.
  std::vector<std::string> args = {"--usb", "none", "--for", "0"};
  // The files must exist before the process starts, so expand runs first. Its result is then split
  // at spaces, so the temporary path must not contain one.
  for (const std::string& w : words(expand(GetParam().args))) args.push_back(w);
  SimProcess p(args);
  ASSERT_EQ(2, p.wait());
  const std::string expected = "tarlo2-sim: " + expand(GetParam().message) + "\n";
  // Compares the whole of standard error, so a second line or a usage text would fail the test.
  EXPECT_EQ(expected, p.errors());
  // The longest row, the list of trace kinds, comes to 194 characters with prefix and newline, so
  // a new kind with a name of more than four letters would pass this limit.
  EXPECT_LE(p.errors().size(), 200u) << "a bad value is quoted short";
}

// Far beyond the 20 digits of the largest 64-bit seed, and long enough to show the shortening of
// quoted values.
const std::string kThousandDigits(1000, '9');

// Many rows sit just outside a limit: selector 16 and -1, or a seed of 2^64. "--selector --for
// 10ms" shows that a following option is not taken as the value, while "-1" is. The shared TCP
// port row works only because its --usb overrides the "none" given before it.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(
        Refusal{"--selector 16", "--selector 16: the selector has positions 0 to 15"},
        Refusal{"--selector -1", "--selector -1: the selector has positions 0 to 15"},
        Refusal{"--selector", "--selector needs a position (0 to 15)"},
        Refusal{"--selector --for 10ms", "--selector needs a position (0 to 15)"},
        Refusal{"--selector=", "--selector needs a position (0 to 15)"},
        Refusal{"--for 3parsecs", "--for 3parsecs: not a duration (a number and us, ms, s, m or h; or 0)"},
        Refusal{"--for 10", "--for 10: not a duration (a number and us, ms, s, m or h; or 0)"},
        Refusal{"--speed 0", "--speed 0: needs a positive factor"},
        Refusal{"--speed nan", "--speed nan: needs a positive factor"},
        Refusal{"--speed 1e12", "--speed 1e12: at most 1e6 (--fast runs as fast as the host can)"},
        Refusal{"--usb serial", "--usb serial: use stdio, pty, tcp:PORT or none"},
        Refusal{"--usb tcp:70000", "--usb tcp:70000: use stdio, pty, tcp:PORT or none"},
        Refusal{"--uart stdio", "--uart stdio: use tcp:PORT or none"},
        Refusal{"--uart tcp:5000 --usb=tcp:5000", "--usb and --uart cannot share a TCP port"},
        Refusal{"--imu bmi160", "--imu bmi160: use mpu9250, mpu9250-0x69, icm20948 or none"},
        Refusal{"--imu-noise -1", "--imu-noise -1: needs a factor of 0 or more"},
        Refusal{"--battery 5", "--battery 5: a voltage from 3.0 to 4.3 (a charged cell is 4.2)"},
        Refusal{"--battery 3.7V", "--battery 3.7V: a voltage from 3.0 to 4.3 (a charged cell is 4.2)"},
        Refusal{"--remote 1s:0:300", "--remote 1s:0:300: CMD is not an RC5 command (0 to 127)"},
        Refusal{"--i2c-fault 0x68", "--i2c-fault 0x68: use ADDR:absent|nak|held|nakreg=R[/N]"},
        Refusal{"--i2c-fault 0x33:absent", "i2c fault at 0x33: no device there"},
        Refusal{"--button soon", "--button soon: not a time (e.g. 5s or 5s:300ms)"},
        Refusal{"--button 1s:later", "--button 1s:later: not a duration after ':'"},
        Refusal{"--seed -1", "--seed -1: needs a number from 0 to 18446744073709551615"},
        Refusal{"--seed 18446744073709551616",
                "--seed 18446744073709551616: needs a number from 0 to 18446744073709551615"},
        Refusal{"--trace-kinds pins",
                "--trace-kinds: no kind pins (pin, thread, halt, usb, uart, i2c, driver, spi, pwm, adc, rgb, "
                "button, selector, pose, flash, guest, unimp, reg, remote, can, dcmi, image, sd, dac, i2s)"},
        Refusal{"--trace-kinds", "--trace-kinds needs a list of kinds (e.g. usb,uart or -pin)"},
        Refusal{"--bogus", "unknown option --bogus (see --help)"},
        Refusal{"--selector3", "unknown option --selector3 (see --help)"},
        Refusal{"--fast=yes", "--fast takes no value"},
        Refusal{"stray", "unexpected argument stray (options start with --; see --help)"},
        Refusal{"--world /nonexistent.arena", "/nonexistent.arena: no such arena file"},
        Refusal{"--world /tmp", "/tmp: a directory, not an arena file"},
        Refusal{"--world /dev/null", "/dev/null: not a regular file"},
        Refusal{"--world @empty", "@empty: empty arena file (it needs at least an 'arena W H' line)"},
        Refusal{"--world @comments", "@comments: empty arena file (it needs at least an 'arena W H' line)"},
        Refusal{"--world @nofloor", "@nofloor: no 'arena W H' line (every arena declares its floor)"}),
    [](const testing::TestParamInfo<Refusal>& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // "_". The first row, "--selector 16", becomes "__selector_16_0"; the index at the end keeps
      // names apart when two rows differ only in punctuation. Inserting a row renames those after
      // it.
      std::string name;
      for (const char* c = info.param.args; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name + "_" + std::to_string(info.index);
    });

TEST(CommandLine, ALongBadValueIsQuotedShort) {
  // The value is cut to its first 40 characters and "..." is added.
  SimProcess p({"--seed", kThousandDigits});
  ASSERT_EQ(2, p.wait());
  EXPECT_EQ("tarlo2-sim: --seed " + std::string(40, '9') + "...: needs a number from 0 to 18446744073709551615\n",
            p.errors());
}

// Both forms of a value, and zero where zero makes sense, give the same run.
TEST(CommandLine, TakesTheGnuFormsAndZeroDurations) {
  // The two processes are started before either is waited for, so each needs its own trace file.
  const std::string a = harness::temp_path("a.trace");
  const std::string b = harness::temp_path("b.trace");
  // Long enough for the mode thread, after the Aseba VM's 500 ms start-up pause.
  SimProcess spaced({"--selector", "3", "--seed", "18446744073709551615", "--fast", "--for", "3500ms", "--usb",
                     "none", "--button", "0:200ms", "--trace", a});
  // Differs from the first run only in spelling: "=" joins the values, and 3.5s stands for 3500ms.
  // The seed is 2^64 - 1, the largest accepted.
  SimProcess joined({"--selector=3", "--seed=18446744073709551615", "--fast", "--for=3.5s", "--usb=none",
                     "--button=0:200ms", "--trace=" + b});
  ASSERT_EQ(0, spaced.wait()) << spaced.errors();
  ASSERT_EQ(0, joined.wait()) << joined.errors();
  // Without this check, two empty or very short traces would also compare equal.
  EXPECT_NE(std::string::npos, harness::read_file(a).find(" selector_thd\n")) << "the mode thread started";
  EXPECT_EQ(harness::read_file(a), harness::read_file(b));
  // Zero needs no unit, whereas the table has "--for 10" refused for lacking one.
  SimProcess zero({"--for", "0", "--usb", "none"});
  EXPECT_EQ(0, zero.wait());
}

// Looks for fragments rather than the whole text, so other wording can change freely. The last two
// include the padding: both descriptions start after 25 characters, where the --button form leaves
// room for just one space.
TEST(CommandLine, HelpSaysTheUnitsWhatEachPositionStartsAndHowToQuit) {
  SimProcess p({"--help"});
  ASSERT_EQ(0, p.wait());
  const std::string& h = p.output();
  for (const char* s : {"--selector", "--for", "--fast", "--speed", "--usb", "--uart", "--wait-client", "--trace",
                        "--trace-kinds", "--seed", "--world", "--flash", "--imu", "--button", "m (minutes)",
                        "0 Aseba node", "1 debug shell", "8 DirIda over USB", "15 DirIda, camera over SPI",
                        "Ctrl-C", "Ctrl-Z", "Exit status"})
    EXPECT_NE(std::string::npos, h.find(s)) << s;
  // Descriptions start in one column.
  for (const char* opt : {"  --button AT[:DURATION] press", "  --selector N           selector"})
    EXPECT_NE(std::string::npos, h.find(opt)) << opt;
}

}  // namespace
