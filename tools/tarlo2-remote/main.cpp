// tarlo2-remote: drives a tarlo2 robot (or tarlo2-sim) from a computer over
// the DirIda protocol, on a serial port, a pseudo-terminal or TCP.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dirida.h"
#include "link.h"
#include "png.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: tarlo2-remote [OPTIONS] PORT COMMAND [ARGUMENTS]\n"
    "\n"
    "Drives a tarlo2 robot in remote-control mode (selector 8 on USB, 3 or 15 on\n"
    "its wireless link) or a tarlo2-sim run, with the DirIda protocol.\n"
    "\n"
    "PORT:\n"
    "  /dev/ttyACM0, /dev/pts/N   a serial port or pseudo-terminal (tarlo2-sim --usb pty)\n"
    "  tcp:HOST:PORT, tcp:PORT    a TCP port (tarlo2-sim --usb tcp:PORT or --uart tcp:PORT)\n"
    "\n"
    "COMMAND:\n"
    "  sensors                    a table of every sensor, refreshed until Ctrl-C\n"
    "  drive LEFT RIGHT           wheel speeds in steps per second (-1100 to 1100; 0 0 stops)\n"
    "  leds WHICH STATE           WHICH: 0 to 7 (the ring), all, body or front;\n"
    "                             STATE: on, off or toggle\n"
    "  leds rgb R G B [R G B R G B R G B]\n"
    "                             the RGB LEDs LED2, LED4, LED6, LED8 (0 to 100 each);\n"
    "                             one colour for all four, or one each\n"
    "  image FILE.png             one camera image, saved as a PNG\n"
    "  raw                        a text-command terminal: one command a line\n"
    "                             (H lists them), the robot's answers printed\n"
    "\n"
    "OPTIONS:\n"
    "  --interval MS              sensors: time between two tables (default 200)\n"
    "  --count N                  sensors: stop after N tables\n"
    "  --timeout MS               how long to wait for an answer (default 5000)\n"
    "  --help                     this text\n"
    "\n"
    "Exit status: 0 done, 1 the link or the robot failed, 2 a bad command line.\n";

// Set on SIGINT and SIGTERM, tested by the loops of run_sensors and run_raw. A handler can
// interrupt code anywhere, so it only stores to a sig_atomic_t and leaves the ending to those
// loops.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// A type of its own lets main exit with 2 for a bad command line and 1 for other failures. Its
// catch must stand before the one for std::exception, its base.
struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

int to_int(const std::string& s, const char* what, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so 12x leaves end at the x and is refused.
  // An empty string would pass as 0 without its own test. A number too big for long comes back as
  // LONG_MAX or LONG_MIN, which the range test refuses.
  if (s.empty() || *end != '\0' || v < lo || v > hi)
    throw Usage(std::string(what) + " " + s + ": needs a number from " + std::to_string(lo) + " to " +
                std::to_string(hi));
  return static_cast<int>(v);
}

void print_sensors(const remote::Sensors& s, int n, bool tty) {
  // Homes the cursor and clears the screen, so that each table replaces the last; in a file or
  // pipe they simply follow one another.
  if (tty) std::printf("\x1b[H\x1b[2J");
  std::printf("tarlo2 sensors (table %d)\n", n);
  std::printf("%-13s", "proximity");
  for (int v : s.proximity) std::printf("%7d", v);
  std::printf("\n%-13s", "ambient");
  for (int v : s.ambient) std::printf("%7d", v);
  std::printf("\n%-13s", "ground");
  for (int v : s.ground) std::printf("%7d", v);
  std::printf("\n%-13s%7.0f  orientation %5.1f deg  inclination %5.1f deg\n", "acceleration", s.acceleration,
              s.orientation, s.inclination);
  std::printf("%-13s%7d%7d%7d\n", "gyroscope", s.gyro[0], s.gyro[1], s.gyro[2]);
  std::printf("%-13s%7d C\n", "temperature", s.temperature);
  std::printf("%-13s%7d mm\n", "distance", s.distance_mm);
  // The division turns the raw reading into volts: 3072 prints as 3.75 V.
  std::printf("%-13s%7d (%.2f V)\n", "battery", s.battery_raw, s.battery_raw / 819.2);
  std::printf("%-13s", "microphones");
  for (int v : s.microphones) std::printf("%7d", v);
  std::printf("\n%-13s%7d\n\n", "selector", s.selector);
  std::fflush(stdout);
}

int run_sensors(remote::Dirida& d, int interval_ms, int count) {
  const bool tty = isatty(STDOUT_FILENO) != 0;
  // A count of 0 means no limit; --count accepts 1 or more, so 0 is only the default. The stop
  // flag is tested once per table, after the sleep.
  for (int n = 1; g_stop == 0 && (count == 0 || n <= count); ++n) {
    print_sensors(d.sensors(), n, tty);
    if (count == 0 || n < count) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  return 0;
}

// The binary sequence of a leds command line, checked before connecting.
std::string leds_sequence(const std::vector<std::string>& a) {
  if (a.empty()) throw Usage("leds needs WHICH STATE, or rgb R G B");
  if (a[0] == "rgb") {
    if (a.size() != 4 && a.size() != 13) throw Usage("leds rgb needs 3 or 12 intensities");
    std::string seq(1, static_cast<char>(0xF6));
    for (int led = 0; led < 4; ++led)
      for (int c = 0; c < 3; ++c) {
        // Index 0 is the word rgb. Three values are reused for all four LEDs; with twelve, led 2
        // and c 1 give a[8]. Both forms make 13 bytes: the command byte and 12 intensities.
        const std::size_t k = a.size() == 4 ? 1 + c : 1 + 3 * led + c;
        seq.push_back(static_cast<char>(to_int(a[k], "intensity", 0, 100)));
      }
    return seq;
  }
  if (a.size() != 2) throw Usage("leds needs WHICH STATE");
  int which;
  // The named groups take the numbers after the ring's 0 to 7. As to_int stops at 7, they can be
  // chosen only by name.
  if (a[0] == "all") which = 10;
  else if (a[0] == "body") which = 8;
  else if (a[0] == "front") which = 9;
  else which = to_int(a[0], "led", 0, 7);
  int state;
  if (a[1] == "off") state = 0;
  else if (a[1] == "on") state = 1;
  else if (a[1] == "toggle") state = 2;
  else throw Usage("led state " + a[1] + ": on, off or toggle");
  // The brace form stores the three chars as they are, zero bytes included: "all off" becomes B4
  // 0A 00.
  return std::string{static_cast<char>(0xB4), static_cast<char>(which), static_cast<char>(state)};
}

int run_image(remote::Dirida& d, const std::string& path) {
  // The image is complete in memory before write_png opens the file, so a failed transfer leaves
  // an existing file as it was.
  const remote::Image img = d.image();
  remote::write_png(path, img.width, img.height, img.colour, img.rgb_or_grey);
  std::printf("%s: %d x %d %s\n", path.c_str(), img.width, img.height, img.colour ? "colour" : "greyscale");
  return 0;
}

int run_raw(remote::Link& link) {
  const bool tty = isatty(STDIN_FILENO) != 0;
  if (tty) std::fprintf(stderr, "tarlo2-remote: one text command a line (H for help), Ctrl-D ends\n");
  std::string line;
  while (g_stop == 0) {
    // Prompts go to stderr, so that stdout carries only the robot's answers and can be redirected.
    if (tty) std::fprintf(stderr, "> ");
    if (!std::getline(std::cin, line)) break;
    // Input with CRLF line ends would otherwise send two carriage returns. This comes before the
    // empty test, which also guarantees that line[0] below is a real character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    link.write(line + "\r");
    // Answers have no end marker: print what comes until the robot is quiet
    // (a calibration takes a second or more).
    const bool slow = line[0] == 'K' || line[0] == 'k' || line[0] == 'Z' || line[0] == 'z';
    // The 10 s limit ends the wait for a robot that keeps sending without a pause.
    const std::string got = link.read_until_quiet(slow ? 1500ms : 300ms, 10s);
    std::fwrite(got.data(), 1, got.size(), stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int interval = 200, count = 0, timeout = 5000;
  std::vector<std::string> rest;
  try {
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string& a = args[k];
      // Moves k onto the option's value, so the loop's own ++k then reaches the next argument. The
      // reference a still names the option for the error text.
      auto value = [&](const char* what) {
        if (k + 1 >= args.size()) throw Usage(a + " needs " + what);
        return args[++k];
      };
      if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      // Only a leading double dash marks an unknown option, so "drive -300 300" keeps its negative
      // speed. A repeated option takes its last value.
      if (a == "--interval") interval = to_int(value("milliseconds"), "--interval", 0, 3600000);
      else if (a == "--count") count = to_int(value("a count"), "--count", 1, 1000000000);
      else if (a == "--timeout") timeout = to_int(value("milliseconds"), "--timeout", 1, 3600000);
      else if (a.rfind("--", 0) == 0) throw Usage("no option " + a + " (--help lists them)");
      else rest.push_back(a);
    }
    if (rest.size() < 2) throw Usage("needs a PORT and a COMMAND (--help)");
    const std::string& port = rest[0];
    const std::string& command = rest[1];
    const std::vector<std::string> cargs(rest.begin() + 2, rest.end());
    if (command != "sensors" && command != "drive" && command != "leds" && command != "image" && command != "raw")
      throw Usage("no command " + command + " (sensors, drive, leds, image, raw)");
    if (command == "drive" && cargs.size() != 2) throw Usage("drive needs LEFT RIGHT");
    if (command == "image" && cargs.size() != 1) throw Usage("image needs FILE.png");
    if ((command == "sensors" || command == "raw") && !cargs.empty()) throw Usage(command + " takes no arguments");
    // Arguments are converted before the link opens, so a mistake exits with 2 and sends the robot
    // nothing.
    const int left = command == "drive" ? to_int(cargs[0], "LEFT", -1100, 1100) : 0;
    const int right = command == "drive" ? to_int(cargs[1], "RIGHT", -1100, 1100) : 0;
    const std::string leds = command == "leds" ? leds_sequence(cargs) : std::string();

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Writing to a closed socket would otherwise kill the process; ignored, the signal becomes an
    // EPIPE error that Link::write throws, giving exit status 1.
    std::signal(SIGPIPE, SIG_IGN);
    remote::Link link(port);
    remote::Dirida d(link, std::chrono::milliseconds(timeout));
    d.settle();
    if (command == "sensors") return run_sensors(d, interval, count);
    if (command == "drive") {
      d.text("D," + std::to_string(left) + "," + std::to_string(right));
      return 0;
    }
    if (command == "leds") {
      d.binary(leds, 0);
      return 0;
    }
    if (command == "image") return run_image(d, cargs[0]);
    return run_raw(link);
  } catch (const Usage& e) {
    std::fprintf(stderr, "tarlo2-remote: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarlo2-remote: %s\n", e.what());
    return 1;
  }
}
