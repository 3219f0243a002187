// Seeded mutation fuzzing of the remote-control loop's byte stream: the
// loop itself (framing, dispatch, text arguments and replies, binary
// payloads and replies) runs on each input with its channel and services
// faked (vuduvor2_fakes.h), under AddressSanitizer and UBSan. An input
// passes when the loop takes it all without a fault of memory or arithmetic,
// without a write longer than its 4139-byte buffer and without running on
// unread. A failing input is saved to vuduvor2-crash.bin.
//
//   vuduvor2_fuzz [--inputs N] [--seed S]
#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tarlo1x/Vuduvor2.h"
#include "vuduvor2_fakes.h"

namespace {

constexpr std::size_t kBuffer = 4139;
// Caps the time spent on one input. Four seeds can be joined and one mutation can add 5000 bytes,
// so lengths well beyond this would otherwise turn up.
constexpr std::size_t kMaxInput = 12000;

// Writes the whole input, including bytes the loop had not reached, over any earlier crash file.
// The file holds only the bytes, so the selector goes to stderr. It reads the session's copy
// because signal handlers and the sanitizer callback cannot see main's local string.
void dump_current() {
  const std::string& in = fuzz::session().input;
  if (FILE* f = std::fopen("vuduvor2-crash.bin", "wb")) {
    std::fwrite(in.data(), 1, in.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "vuduvor2_fuzz: the failing input (%zu bytes, selector %d) is in vuduvor2-crash.bin\n",
                 in.size(), fuzz::session().selector);
  }
}
void on_fatal_signal(int sig) {
  dump_current();
  // The default action has to be back before the signal is raised again. Otherwise it would enter
  // this handler once more, and the process would not end with the original signal as its status.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Takes ints because a value such as 0xF8 does not fit a signed char in a braced list. Adding byte
// by byte keeps the zeros that a C string would stop at.
std::string b(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

std::vector<std::string> seeds() {
  // The zero byte is built with a count, std::string(1, '\0'), since a "\0" literal would turn
  // into an empty string.
  std::vector<std::string> s = {
      "A\r", "B,1\r", "b\r", "C\r", "D,100,-100\r", "d,-2147483648,2147483647\r", "E\r", "F,2\r", "G\r",
      "g\r", "H\r", "I\r", "J,0,64,64,2\r", "J,1,80,60,1,10,10\r", "K\r", "L,9,1\r", "l,-1,-1\r", "M\r",
      "N\r", "O\r", "P,1,2\r", "Q\r", "R\r", "S\r", "T,2\r", "T\r", "t\r", "U\r", "V\r", "W,220,0,5\r",
      "Y,208,117\r", "Z\r", "X\r", "5\r", "\r\n", std::string(1, '\0'), "D, +7 ,\t-8\n",
  };
  // Every binary command with its payload.
  s.push_back(b({0xF8, 0}));
  s.push_back(std::string(1, '\xF7') + std::string(19, '\x55') + std::string(1, '\0'));
  s.push_back(std::string(1, '\xF6') + std::string(12, '\x20') + std::string(1, '\0'));
  for (int code : {0xF5, 0xF4, 0xF3, 0xF2, 0xEE, 0xBF, 0xBB, 0xB7, 0xB3, 0xB2, 0xB1, 0xAF, 0xAB, 0x9F, 0x9E, 0x99,
                   0x8C, 0x8B})
    s.push_back(b({code, 0}));
  // These codes carry one payload byte before the closing zero.
  for (int code : {0xF1, 0xF0, 0xEF}) s.push_back(b({code, 1, 0}));
  s.push_back(b({0xED, 0x32, 0x00, 0x00}));
  s.push_back(b({0xBC, 0x2C, 0x01, 0xD4, 0xFE, 0x00}));
  s.push_back(b({0xB0, 0xFF, 0xFF, 0x00, 0x00, 0x00}));
  s.push_back(b({0xB4, 0x08, 0x01, 0x00}));
  s.push_back(b({0xA9, 0xDC, 0x00, 0x05, 0x00}));
  s.push_back(b({0xA7, 0xD0, 0x75, 0x00}));
  s.push_back(std::string(1, '\x89') + std::string(35, '\x11') + std::string(1, '\0'));
  // The buffer's bounds.
  s.push_back("E" + std::string(4136, ' ') + "\r");
  // 4139 bytes with the E and the carriage return, the same number as kBuffer. The seed before it
  // is one byte shorter.
  s.push_back("E" + std::string(4137, ' ') + "\r");
  std::string exact;
  for (int k = 0; k < 258; ++k) exact.push_back('\xB2');
  exact += std::string(11, '\xF5');
  s.push_back(exact + std::string(1, '\0'));
  // Differs from the seed before only by a twelfth 0xF5, so the two probe the bound in the
  // smallest possible step.
  s.push_back(exact + "\xF5" + std::string(1, '\0'));
  s.push_back(std::string(4, '\xAB') + std::string(1, '\0'));
  return s;
}

// Has its own generator, apart from the session's, so the draws made by the loop never change the
// inputs that follow. Each input depends on all the earlier next() calls: repeating input n means
// running from 0 with the same seed.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed), seeds_(seeds()) {}

  std::string next() {
    std::string in = pick();
    // Usually a few seeds in a row, then some damage.
    for (int k = static_cast<int>(rng_() % 4); k > 0; --k) in += pick();
    for (int k = 1 + static_cast<int>(rng_() % 6); k > 0; --k) mutate(in);
    // Cut after the mutations, since they can lengthen the string.
    if (in.size() > kMaxInput) in.resize(kMaxInput);
    return in;
  }

 private:
  const std::string& pick() { return seeds_[rng_() % seeds_.size()]; }
  // Includes the position just past the end, so an insertion can also append. An empty string
  // gives 0 and avoids a remainder by zero.
  std::size_t pos(const std::string& s) { return s.empty() ? 0 : rng_() % (s.size() + 1); }
  char byte() {
    // Bytes that mean something to the loop, more often than chance.
    static const char kHot[] = {'\0', '\r', '\n', ',', '-', '\x80', '\xFF', '\xB2', '\xF7', '\x89', '\xB7', 'J'};
    // The list is an array of 12 single characters with no closing zero, so sizeof gives exactly
    // the number of entries.
    return rng_() % 3 == 0 ? kHot[rng_() % sizeof kHot] : static_cast<char>(rng_());
  }
  // The cases that index into the string skip an empty one, where the remainder by its size would
  // divide by zero. Insertions still work on it.
  void mutate(std::string& s) {
    switch (rng_() % 8) {
      case 0:
        // Flips a single bit, which turns a command byte into a near neighbour.
        if (!s.empty()) s[rng_() % s.size()] ^= static_cast<char>(1u << (rng_() % 8));
        break;
      case 1:
        if (!s.empty()) s[rng_() % s.size()] = byte();
        break;
      case 2: s.insert(pos(s), 1, byte()); break;
      case 3:
        if (!s.empty()) s.erase(rng_() % s.size(), 1 + rng_() % 8);
        break;
      case 4: s.insert(pos(s), pick()); break;
      case 5:
        if (!s.empty()) {
          const std::size_t at = rng_() % s.size();
          // Copied out first, then inserted at a separately drawn place. substr stops at the end
          // of the string, so a chunk may be shorter than asked for.
          const std::string chunk = s.substr(at, 1 + rng_() % 64);
          s.insert(pos(s), chunk);
        }
        break;
      // A run of up to 5000 equal bytes can by itself exceed the 4139-byte buffer.
      case 6: s.insert(pos(s), 1 + rng_() % 5000, byte()); break;
      default:
        // The new size is below the old one, so this always shortens and may leave nothing. The
        // loop then gets EndOfInput without a byte, which passes the unread check as 0 equals 0.
        if (!s.empty()) s.resize(rng_() % s.size());
        break;
    }
  }

  std::mt19937_64 rng_;
  std::vector<std::string> seeds_;
};

}  // namespace

// A report ends the run with an abort, whose handler saves the input.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1:print_stacktrace=1"; }
// The sanitizer runtimes look up these two functions by their plain names at startup, hence extern
// "C".
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }

int main(int argc, char** argv) {
  std::uint64_t inputs = 20000, seed = 1;
  for (int k = 1; k < argc; ++k) {
    // An option given last without its value fails the k + 1 test and ends at the usage message
    // with status 2.
    if (std::strcmp(argv[k], "--inputs") == 0 && k + 1 < argc) inputs = std::strtoull(argv[++k], nullptr, 10);
    else if (std::strcmp(argv[k], "--seed") == 0 && k + 1 < argc) seed = std::strtoull(argv[++k], nullptr, 10);
    else {
      std::fprintf(stderr, "usage: vuduvor2_fuzz [--inputs N] [--seed S]\n");
      return 2;
    }
  }
  // Covers deaths that the sanitizer runtime brings about itself. The handlers below cover abort()
  // calls, such as those in the fakes, and plain segmentation faults.
  __sanitizer_set_death_callback(dump_current);
  std::signal(SIGABRT, on_fatal_signal);
  std::signal(SIGSEGV, on_fatal_signal);

  // Taken in turn by n % 4, so half of the inputs run with selector 3 or 15, where the fake
  // channel gives no empty reads.
  static constexpr int kSelectors[] = {8, 3, 15, 0};
  Mutator m(seed);
  std::uint64_t bytes = 0, writes = 0, largest = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint64_t n = 0; n < inputs; ++n) {
    const std::string in = m.next();
    // Each input gets its own seed for the fakes. Run seeds 1 and 2 start at 1000003 and 2000006,
    // so their ranges stay apart for up to 1000003 inputs.
    fuzz::begin(in, kSelectors[n % 4], seed * 1000003u + n);
    try {
      run_vuduvor2();
    } catch (const fuzz::EndOfInput&) {
    }
    const fuzz::Session& s = fuzz::session();
    // EndOfInput is thrown only once every byte is taken, so a mismatch means the loop returned by
    // itself too early.
    if (s.at != in.size()) {
      std::fprintf(stderr, "vuduvor2_fuzz: input %llu left unread\n", static_cast<unsigned long long>(n));
      dump_current();
      return 1;
    }
    // Catches a write that is too long even if the memory behind it was readable, which
    // AddressSanitizer would let pass.
    if (s.largest_write > kBuffer) {
      std::fprintf(stderr, "vuduvor2_fuzz: a write of %zu bytes, more than the buffer\n", s.largest_write);
      dump_current();
      return 1;
    }
    bytes += in.size();
    writes += s.writes;
    if (s.largest_write > largest) largest = s.largest_write;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("vuduvor2_fuzz: %llu inputs (%llu bytes) in %.1f s, seed %llu: no failure; %llu writes, the largest %llu "
              "bytes\n",
              static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(bytes), secs,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(writes),
              static_cast<unsigned long long>(largest));
  return 0;
}
