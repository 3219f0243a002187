// Formatted printing as the target's library does it: conversions, padding,
// its departures from the C library, truncation and results.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chprintf.h"
#include "memstreams.h"

namespace {

// One row of a conversion table. The call is wrapped in a function because each row has its own
// argument types. The lambda captures nothing, so arguments must be constants or statics, and
// __VA_OPT__ drops the comma for formats that take none.
struct Case {
  const char* expected;
  const char* fmt;
  std::function<int(char*, size_t)> print;
};

// Each case prints `fmt` with its own arguments through chsnprintf.
#define CASE(expected, fmt, ...) \
  Case { expected, fmt, [](char* b, size_t n) { return chsnprintf(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); } }

void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("format \"") + c.fmt + "\"");
    char buf[128];
    // Filled with a visible character rather than zeros, which would hide a missing terminator.
    std::memset(buf, '#', sizeof buf);
    const int n = c.print(buf, sizeof buf);
    EXPECT_STREQ(c.expected, buf);
    // The result has to be the length of the text without its terminator, as with snprintf.
    EXPECT_EQ(static_cast<int>(std::strlen(c.expected)), n);
  }
}

// Covers both ends of the int range, INT_MIN included, whose magnitude does not fit in an int.
// Hexadecimal digits come out in upper case even for %x.
TEST(Chprintf, IntegerConversions) {
  expect_all({
      CASE("0", "%d", 0),
      CASE("42", "%d", 42),
      CASE("-42", "%d", -42),
      CASE("-7", "%i", -7),
      CASE("2147483647", "%d", INT_MAX),
      CASE("-2147483648", "%d", INT_MIN),
      CASE("0", "%u", 0u),
      CASE("4294967295", "%u", 4294967295u),
      CASE("DEADBEEF", "%x", 0xdeadbeefu),
      CASE("0", "%x", 0u),
      CASE("10", "%o", 8u),
      CASE("37777777777", "%o", 0xffffffffu),
      CASE("a,1,-2,3", "a,%d,%d,%d", 1, -2, 3),
      CASE("b,3550 (18%)", "b,%d (%d%%)", 3550, 18),
      CASE("SYSCLK: 168000000 ", "SYSCLK: %i ", 168000000),
  });
}

// Upper-case letters and the l/L modifier read a long; the target's long is
// 32 bits, so only the low 32 bits of the host's long count.
TEST(Chprintf, LongConversions) {
  // Two rows show the cut to 32 bits: 0x100000002 prints as 2, and 0xffffffff read as signed
  // prints as -1. The row with an int between two longs checks that each argument is fetched with
  // its own size.
  expect_all({
      CASE("-100000", "%D", -100000L),
      CASE("-5", "%I", -5L),
      CASE("3000000000", "%U", 3000000000UL),
      CASE("ABC", "%X", 0xabcUL),
      CASE("777", "%O", 0777UL),
      CASE("-2147483648", "%ld", -2147483647L - 1),
      CASE("4294967295", "%lu", 4294967295UL),
      CASE("1234ABCD", "%lx", 0x1234abcdUL),
      CASE("17", "%lo", 15UL),
      CASE("5", "%Ld", 5L),
      CASE("2", "%lu", 0x100000002UL),
      CASE("-1", "%ld", 0xffffffffL),
      CASE("12 7 34", "%lu %d %lu", 12UL, 7, 34UL),
      CASE("1954MB", "%DMB", 1954L),
  });
}

TEST(Chprintf, WidthsAndFlags) {
  // The width is a minimum and counts the sign, so -42 in "%05d" takes two zeros and a longer
  // number is printed whole. A star takes the width from an int argument placed before the value.
  expect_all({
      CASE("   42", "%5d", 42),
      CASE("  -42", "%5d", -42),
      CASE("42   |", "%-5d|", 42),
      CASE("00042", "%05d", 42),
      CASE("-0042", "%05d", -42),
      CASE("12345", "%2d", 12345),
      CASE("    42", "%*d", 6, 42),
      CASE("7   |", "%-*d|", 4, 7),
      CASE("0000BEEF", "%08X", 0xbeefUL),
      CASE("    BEEF", "%8X", 0xbeefUL),
      CASE("00001234", "%08lx", 0x1234UL),
      CASE("   7", "%4lu", 7UL),
      CASE("2024-03-09 05:07:00 ", "%4d-%02d-%02d %02d:%02d:%02d ", 2024, 3, 9, 5, 7, 0),
      CASE("Ax=-12     Ay=3      ", "Ax=%-7d Ay=%-7d", -12, 3),
      CASE(" 812,   0,  -3", "%4d,%4d,%4d", 812, 0, -3),
      CASE("R= 40, G=252, B=  8", "R=%3d, G=%3d, B=%3d", 40, 252, 8),
  });
}

TEST(Chprintf, StringsAndCharacters) {
  // Static so that the captureless lambda made by CASE can use it.
  static const char* const kNull = nullptr;
  // Precision cuts the string first and the width then pads what is left: "%8.3s" gives 5 spaces
  // and 3 letters. A precision of 0 counts as none, and the 0 flag pads strings and characters
  // with spaces.
  expect_all({
      CASE("abc", "%s", "abc"),
      CASE("", "%s", ""),
      CASE("(null)", "%s", kNull),
      CASE("ab", "%.2s", "abcdef"),
      CASE("abc", "%.*s", 3, "abcdef"),
      CASE("abc", "%.0s", "abc"),
      CASE("   ab|", "%5s|", "ab"),
      CASE("ab   |", "%-5s|", "ab"),
      CASE("   ab", "%05s", "ab"),
      CASE("     abc|", "%8.3s|", "abcdef"),
      CASE("        idle 5.5%", "%12s %u.%u%%", "idle", 5u, 5u),
      CASE(" SLEEPING", "%9s", "SLEEPING"),
      CASE("FS: f_open(a.wav) failed.", "FS: f_open(%s) failed.", "a.wav"),
      CASE("A", "%c", 'A'),
      CASE("  x", "%3c", 'x'),
      CASE("  x", "%03c", 'x'),
      CASE("x  |", "%-3c|", 'x'),
  });
}

// The single-precision value, truncated to the precision (9 digits when none
// is given or it is above 9), never rounded.
TEST(Chprintf, FloatConversions) {
  // Nine digits make the single precision visible: 0.1 is stored as about 0.10000000149, and
  // 16777217 has no exact float and becomes 16777216. Precision 0 acts as if none were given.
  // Beyond the long range the magnitude stops at 2147483647 for both signs, and NaN prints as
  // zero.
  expect_all({
      CASE("0.100000001", "%f", 0.1),
      CASE("2.99", "%.2f", 2.999),
      CASE("0.999", "%.3f", 0.999999),
      CASE("1.500000000", "%f", 1.5),
      CASE("-1.500000000", "%f", -1.5),
      CASE("-0.250", "%.3f", -0.25),
      CASE("0.0", "%.1f", 0.0),
      CASE("123.456", "%.3f", 123.456),
      CASE("0.333333343", "%.9f", 1.0 / 3.0),
      CASE("0.500000000", "%.10f", 0.5),
      CASE("2.500000000", "%.0f", 2.5),
      CASE("16777216.000000000", "%f", 16777217.0),
      CASE("57.29", "%3.2f", 57.29578),
      CASE("    3.14|", "%8.2f|", 3.14159),
      CASE("3.14    |", "%-8.2f|", 3.14159),
      CASE("-001.500", "%08.3f", -1.5),
      CASE("7 -0.50 8", "%d %.2f %d", 7, -0.5, 8),
      CASE("heading = 1.1", "heading = %.1f", 1.1),
      // Out of the long range the target's conversions saturate.
      CASE("2147483647.47", "%.2f", 1e10),
      CASE("-2147483647.47", "%.2f", -1e10),
      CASE("0.000000000", "%f", std::nan("")),
  });
}

// Where the target's printing differs from the C library's.
TEST(Chprintf, TargetQuirks) {
  // An argument skipped by an unknown conversion is still there for the next one, so "%e %g %d"
  // with a single 3 prints it at %d. In "%lld" the first l is the modifier and the second an
  // unknown letter, which leaves "ld". In "%0-5d" the minus is the unknown conversion and "5d" is
  // ordinary text.
  expect_all({
      CASE("FF", "%x", 255u),
      CASE("0x2A 42", "%p %d", reinterpret_cast<void*>(0x2A), 42),
      CASE("[   0x0]", "[%6p]", nullptr),
      // Unknown conversions print their letter and consume nothing.
      CASE("e g 3", "%e %g %d", 3),
      CASE("+d", "%+d", 5),
      CASE(" d", "% d", 5),
      CASE("#x", "%#x", 5),
      CASE("hd", "%hd", 5),
      CASE("zu", "%zu", 5),
      CASE("ld", "%lld", 5LL),
      CASE("S C F", "%S %C %F"),
      CASE("%", "%%"),
      CASE("    %", "%5%"),
      // "-" with "0" pads zeros on the right; "0" before "-" is not a flag.
      CASE("42000", "%-05d", 42),
      CASE("-4200", "%-05d", -42),
      CASE("-5d", "%0-5d", 42),
      CASE("l", "%l"),
      // A format cut inside a conversion ends there.
      CASE("abc", "abc%"),
      CASE("abc", "abc%-05.2"),
  });
}

// Every size from 0 to past the text: the text is cut to size - 1 and
// terminated, nothing at or after `size` is written, and the result is the
// full length.
TEST(Chsnprintf, TruncatesTerminatesAndReportsTheFullLength) {
  const std::string full = "hello -42 world";
  // The text has 15 characters, so 16 is the first size that holds it with its terminator, and the
  // loop goes one past that.
  for (size_t size = 0; size <= full.size() + 2; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    const int n = chsnprintf(buf, size, "%s %d %s", "hello", -42, "world");
    EXPECT_EQ(static_cast<int>(full.size()), n);
    if (size > 0) {
      // For size 6 this keeps 5 characters, "hello", with the terminator at index 5 and the fill
      // intact from index 6.
      const size_t kept = std::min(size - 1, full.size());
      EXPECT_EQ(full.substr(0, kept), std::string(buf, kept));
      EXPECT_EQ('\0', buf[kept]);
      for (size_t i = kept + 1; i < sizeof buf; ++i) EXPECT_EQ('#', buf[i]) << "byte " << i;
    } else {
      // With size 0 there is no room even for the terminator, so the buffer must stay untouched.
      for (size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ('#', buf[i]) << "byte " << i;
    }
  }
}

TEST(Chsnprintf, SizeZeroAcceptsANullBuffer) {
  // "value=" and five digits make 11. Callers can use this to learn the length before they provide
  // a buffer.
  EXPECT_EQ(11, chsnprintf(nullptr, 0, "value=%05d", 7));
}

TEST(Chsnprintf, PaddingIsCutAtTheBufferEnd) {
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // Padding counts towards the result like other characters, giving 20, while the buffer takes
  // "ab", three spaces and the terminator in its 6 bytes.
  EXPECT_EQ(20, chsnprintf(buf, 6, "%-20s", "ab"));
  EXPECT_STREQ("ab   ", buf);
  EXPECT_EQ('#', buf[6]);
  EXPECT_EQ('#', buf[7]);
}

// Exists because a va_list can only be made inside a variadic function. The list is ended here,
// after the call, and not used again.
int vsnprint(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = chvsnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

TEST(Chsnprintf, VaListFormGivesTheSameText) {
  char buf[16];
  EXPECT_EQ(8, vsnprint(buf, sizeof buf, "%s=%04lX", "reg", 0xbeefUL));
  EXPECT_STREQ("reg=BEEF", buf);
  // The full text "123-z-ab" has 8 characters, which is the result; size 5 leaves 4 of them and
  // the terminator.
  EXPECT_EQ(8, vsnprint(buf, 5, "%u-%c-%s", 123u, 'z', "ab"));
  EXPECT_STREQ("123-", buf);
}

// A stream that records what reaches it and may refuse everything.
struct RecordingStream {
  // Must stay the first member: the tests cast the struct to BaseSequentialStream, whose method
  // table pointer is at the start.
  const BaseSequentialStreamVMT* vmt;
  std::string put_bytes;
  int writes = 0;
  bool refuse = false;
};

// Counts the call but keeps none of the bytes, so output sent through write instead of put would
// be missing from put_bytes and show up in writes.
size_t rec_write(void* ip, const uint8_t*, size_t n) {
  ++static_cast<RecordingStream*>(ip)->writes;
  return n;
}
size_t rec_read(void*, uint8_t*, size_t) { return 0; }
// A refusal is returned before anything is recorded, so put_bytes holds just the accepted bytes.
msg_t rec_put(void* ip, uint8_t b) {
  auto* s = static_cast<RecordingStream*>(ip);
  if (s->refuse) return MSG_RESET;
  s->put_bytes.push_back(static_cast<char>(b));
  return MSG_OK;
}
msg_t rec_get(void*) { return MSG_RESET; }
// Filled by position: write, read, put, get. Swapping entries would route calls to the wrong
// function.
const BaseSequentialStreamVMT kRecordingVmt = {rec_write, rec_read, rec_put, rec_get};

TEST(Chprintf, WritesByteByByteThroughPutAndCountsWhatItProduced) {
  RecordingStream s{&kRecordingVmt, {}, 0, false};
  auto* chp = reinterpret_cast<BaseSequentialStream*>(&s);
  // 26 counts the carriage return and the line feed: 24 visible characters and those two.
  EXPECT_EQ(26, chprintf(chp, "lspeed=%d, rspeed=%d\r\n", -1100, 600));
  EXPECT_EQ("lspeed=-1100, rspeed=600\r\n", s.put_bytes);
  EXPECT_EQ(0, s.writes);
}

// The result is the length of the formatted text, 4 + 1 + 3 = 8 with its padding, even though the
// stream took nothing. Callers cannot use it to detect a failed write.
TEST(Chprintf, CountsCharactersTheStreamRefused) {
  RecordingStream s{&kRecordingVmt, {}, 0, true};
  EXPECT_EQ(8, chprintf(reinterpret_cast<BaseSequentialStream*>(&s), "%4d-%-3s", 12, "x"));
  EXPECT_EQ("", s.put_bytes);
}

TEST(MemoryStream, WritesStopAtCapacityAndReadsReturnWhatWasWritten) {
  uint8_t mem[8];
  std::memset(mem, 0xee, sizeof mem);
  MemoryStream ms;
  // Offers 6 of the 8 bytes and starts empty. The last two keep their 0xee fill and show that
  // nothing is written past the capacity.
  msObjectInit(&ms, mem, 6, 0);
  auto* s = reinterpret_cast<BaseSequentialStream*>(&ms);

  const uint8_t data[] = {1, 2, 3, 4};
  EXPECT_EQ(4u, streamWrite(s, data, sizeof data));
  EXPECT_EQ(MSG_OK, streamPut(s, 5));
  // The write is cut short, not refused: it stores the 1 that fits and reports one byte. That is
  // the final 1 in the bytes read back below.
  EXPECT_EQ(1u, streamWrite(s, data, sizeof data));  // one byte of room left
  EXPECT_EQ(MSG_RESET, streamPut(s, 9));
  EXPECT_EQ(0u, streamWrite(s, data, sizeof data));
  EXPECT_EQ(6u, ms.eos);
  EXPECT_EQ(0xee, mem[6]);
  EXPECT_EQ(0xee, mem[7]);

  EXPECT_EQ(1, streamGet(s));
  uint8_t out[8] = {};
  // One byte has already been taken by streamGet(), so 5 of the 6 remain, fewer than the 8 asked
  // for.
  EXPECT_EQ(5u, streamRead(s, out, sizeof out));
  EXPECT_EQ((std::vector<uint8_t>{2, 3, 4, 5, 1}), std::vector<uint8_t>(out, out + 5));
  EXPECT_EQ(MSG_RESET, streamGet(s));
  EXPECT_EQ(0u, streamRead(s, out, sizeof out));
}

// The last argument of msObjectInit() says how many bytes already count as written. With 2,
// reading gives 'a' and 'b' and stops, although 'c' and 'd' are in the memory too.
TEST(MemoryStream, StartsWithTheDataAlreadyInTheBufferAndNeverBeyondItsSize) {
  uint8_t mem[4] = {'a', 'b', 'c', 'd'};
  MemoryStream ms;
  msObjectInit(&ms, mem, 4, 2);
  auto* s = reinterpret_cast<BaseSequentialStream*>(&ms);
  EXPECT_EQ('a', streamGet(s));
  EXPECT_EQ('b', streamGet(s));
  EXPECT_EQ(MSG_RESET, streamGet(s));

  // A start of 10 in a buffer of 4 is cut to 4, so the stream counts as full and the next put is
  // refused.
  msObjectInit(&ms, mem, 4, 10);
  EXPECT_EQ(4u, ms.eos);
  EXPECT_EQ(MSG_RESET, streamPut(s, 'z'));
}

}  // namespace
