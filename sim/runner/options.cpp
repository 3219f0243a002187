/*
 * Turns the command line into an Options value, or into a one-line reason for the first thing it
 * cannot accept. One loop in parse_options splits each argument into a name and a value, looks up
 * in a table whether the name takes one, and then checks and stores it in a long chain of
 * branches. The small parsers above it return nullopt on bad text and leave the wording of the
 * error to that chain. Rules that tie two options together are checked after the loop, so the
 * order of options on the command line does not matter to them.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "faults/fault_injection.h"

namespace runner {

// The defaults and ranges in this text repeat the initialisers in Options and the checks in
// parse_options, so a change to one needs the other. Statuses 2 and 4 are also kBadOption and
// kOwnFault in swarm.cpp.
const char* const kUsage =
    "usage: tarlo2-sim [options]\n"
    "Runs the tarlo2 firmware on the virtual board. Options take their value as\n"
    "--opt VALUE or --opt=VALUE. Durations take a unit: us, ms, s, m (minutes), h;\n"
    "a plain 0 is zero.\n"
    "\n"
    "  --selector N           selector position at power-on, 0 to 15 (default 8):\n"
    "                           0 Aseba node on the CAN bus     8 DirIda over USB\n"
    "                           1 debug shell on USB            9 infrared communication\n"
    "                           2 proximity display            10 I2C bus released\n"
    "                           3 DirIda over the radio link   11 proximity wandering\n"
    "                           4 range-and-bearing test       12 hardware test\n"
    "                           5 range-and-bearing avoidance  13 orientation display\n"
    "                           6 back and forth               14 compass\n"
    "                           7 WAV playback                 15 DirIda, camera over SPI\n"
    "  --for DURATION         stop after this much virtual time and exit 0 (e.g. 3s, 250ms)\n"
    "  --fast                 run as fast as possible instead of at the wall clock's pace\n"
    "  --speed X              run X times faster than the wall clock (default 1, at most 1e6)\n"
    "  --usb stdio|pty|tcp:PORT|none\n"
    "                         where the USB serial port goes (default stdio; none = cable\n"
    "                         unplugged); on pty and tcp the host opens the port only while\n"
    "                         a client has it open; one TCP client at a time\n"
    "  --uart tcp:PORT|none   the radio co-processor's wireless link (default none)\n"
    "  --aseba tcp:PORT|none  the CAN bus for the Aseba tools, on 127.0.0.1:PORT (default none)\n"
    "  --wait-client          hold virtual time at power-on until each pty or TCP port has\n"
    "                         a client\n"
    "  --trace FILE           write the trace of observable events to FILE\n"
    "  --trace-kinds LIST     only these kinds in the trace (pin,usb,...); -LIST: all but these;\n"
    "                         reg (register accesses) only when named\n"
    "  --seed N               seed of the board's noise, 0 to 2^64-1 (default 1)\n"
    "  --world FILE           arena file (default: the built-in arena)\n"
    "  --sound FILE.wav[@X,Y] play a WAV file in a loop at X,Y (mm; default 300 mm in front\n"
    "                         of the robot's start), 70 dB SPL at 1 m (repeatable)\n"
    "  --mic-out FILE.wav     write the four microphones' PCM the firmware produced, as a\n"
    "                         4-channel 16-bit WAV at 15625 samples/s\n"
    "  --flash FILE           back the microcontroller's flash with FILE (a regular file)\n"
    "  --imu mpu9250|mpu9250-0x69|icm20948|none\n"
    "                         the inertial unit fitted (default mpu9250 at 0x68)\n"
    "  --imu-noise X          scale the IMU's noise and offsets (0: exact readings)\n"
    "  --no-ground            the ground-sensor module is not fitted\n"
    "  --range-bearing        fit the range-and-bearing extension board\n"
    "  --no-tof               the time-of-flight distance sensor is not fitted\n"
    "  --camera po8030|po6030|ov7670|none\n"
    "                         the camera sensor fitted (default po8030)\n"
    "  --save-images DIR      the radio co-processor takes the images the robot streams\n"
    "                         (selector 15) and saves each as DIR/image-NNNNN.png\n"
    "  --battery VOLTS        the battery's voltage at power-on, 3.0 to 4.3 (default 3.9);\n"
    "                         it falls as the robot draws current\n"
    "  --i2c-fault ADDR:absent|nak|held|nakreg=R[/N]\n"
    "                         a fault on the I2C device at ADDR (repeatable)\n"
    "  --button AT[:DURATION] press the user button at virtual time AT (repeatable);\n"
    "                         on a terminal, Ctrl-B presses it for 200 ms\n"
    "  --remote AT:ADDR:CMD[:HOLD]\n"
    "                         press key CMD (0 to 127) of the RC5 remote with address ADDR\n"
    "                         at virtual time AT, held for HOLD (repeatable); the robot drives\n"
    "                         on 2 (forward), 8 (back), 4 and 6 (turn), 5 (stop); on a terminal\n"
    "                         the arrow keys press 2, 8, 4, 6 and Ctrl-S presses 5\n"
    "  --sd IMAGE[:ro]        a microSD card backed by the disk image IMAGE (e.g. made by\n"
    "                         mkfs.fat); :ro write-protects it (default: the slot is empty)\n"
    "  --sd-eject AT          take the card out of the slot at virtual time AT\n"
    "  --sd-insert AT         put the card in at AT (before any --sd-eject: it starts out)\n"
    "  --speaker FILE.wav     record the speaker into a WAV file (16-bit mono, at the\n"
    "                         converter's rate; silent while the output stage is off)\n"
    "  --fault KIND@AT        a firmware thread commits a fault at virtual time AT: null-read,\n"
    "                         jump-to-ram, stack-smash or kernel-check (the firmware halts)\n"
    "  --vcd FILE             write the board's waveforms (pins, I2C, SPI, UART, PWM, motor\n"
    "                         phases) to FILE, a VCD file for GTKWave\n"
    "  --plot-path FILE       draw the robot's path in the arena at the end, FILE.svg or FILE.png\n"
    "  --view PORT            serve a live view of the robot on http://127.0.0.1:PORT/\n"
    "                         (with --robots: one page for every robot, camera included)\n"
    "  --robots N|FILE        several robots in one world: N robots in a ring, or one per\n"
    "                         'robot X Y HEADING [selector=N] ...' line of FILE; each robot\n"
    "                         runs in a process of its own (docs/swarm.md)\n"
    "  --swarm                the swarm's processes are the ranks of an MPI job:\n"
    "                         mpirun -np N+1 tarlo2-sim --swarm --robots ... (rank 0 coordinates)\n"
    "  --help                 show this text\n"
    "\n"
    "Ctrl-C (or SIGTERM, SIGHUP) ends the run, Ctrl-Z suspends it. Exit status: 0 done,\n"
    "1 a host file or port failed, 2 bad option, 3 the firmware halted, 4 a fault of the\n"
    "simulator itself, 128+N ended by signal N.\n";

// Keeps an error on one line whatever the user typed: newlines, escapes and other control bytes
// become '?', and text over 40 bytes is cut, so 41 bytes show as 40 and "...". Bytes from 0x80 up
// pass unchanged, so UTF-8 names stay readable unless the cut falls inside a character.
std::string quote(const std::string& v) {
  constexpr std::size_t kShown = 40;
  std::string s;
  // Without the cast, a platform with signed char would see bytes from 0x80 up as negative, hence
  // below 0x20, and mask them too.
  for (char c : v.substr(0, kShown)) s += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  if (v.size() > kShown) s += "...";
  return s;
}

namespace {

// Whole text as a decimal number. strtoll skips leading blanks and takes a sign, so "+7" and "-7"
// parse; the callers check the range.
std::optional<long long> parse_int(const std::string& s) {
  // strtoll would turn an empty text into 0 with end at the terminator, which looks like success.
  if (s.empty()) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so a leftover value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Covers the full unsigned 64-bit range. The digits-only test comes first because strtoull accepts
// a minus sign and wraps: "-1" would give 18446744073709551615.
std::optional<std::uint64_t> parse_u64(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  return v;
}

// Whole text as a finite number; "1e3" gives 1000. strtod also reads "inf" and "nan" and returns
// infinity on overflow, and the isfinite test turns all of these away.
std::optional<double> parse_number(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || end == s.c_str() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Reads where a port goes. allow_stdio lets in both stdio and pty; without it just none and
// tcp:PORT pass. The port must be 1 to 65535, so port 0, the value the other kinds carry, does not
// occur with kTcp.
std::optional<Endpoint> parse_endpoint(const std::string& s, bool allow_stdio) {
  if (s == "none") return Endpoint{Endpoint::Kind::kNone, 0};
  if (allow_stdio && s == "stdio") return Endpoint{Endpoint::Kind::kStdio, 0};
  if (allow_stdio && s == "pty") return Endpoint{Endpoint::Kind::kPty, 0};
  if (s.rfind("tcp:", 0) == 0) {
    const auto port = parse_int(s.substr(4));
    if (port && *port > 0 && *port < 65536) return Endpoint{Endpoint::Kind::kTcp, static_cast<int>(*port)};
  }
  return std::nullopt;
}

// Exact, case-sensitive match. An empty name matches nothing, which is how parse_options refuses
// "pin,,usb".
bool known_kind(const std::string& k) {
  return std::find(std::begin(kTraceKinds), std::end(kTraceKinds), k) != std::end(kTraceKinds);
}

}  // namespace

// The result counts nanoseconds: "1.5m" is 1.5 times 60e9, or 90000000000. A bare number has no
// unit and is refused, except for "0".
std::optional<vm::Time> parse_duration(const std::string& text) {
  if (text == "0") return vm::Time{0};
  static const struct {
    const char* suffix;
    double scale;
  } kUnits[] = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  for (const auto& u : kUnits) {
    const std::string suffix = u.suffix;
    // The text must be longer than the suffix, so a unit with no number in front does not match.
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string number = text.substr(0, text.size() - suffix.size());
    // "ms" also ends in "s": the number part must be a plain number.
    const auto v = parse_number(number);
    // Moves on to the next unit instead of failing, so the result does not depend on the table's
    // order. A negative number fits no unit and ends as nullopt.
    if (!v || *v < 0) continue;
    const double ns = *v * u.scale;
    // 1e18 ns is about 31.7 years. The limit keeps llround within a signed 64-bit result, which
    // ends near 9.2e18.
    if (ns > 1e18) return std::nullopt;
    return static_cast<vm::Time>(std::llround(ns));
  }
  return std::nullopt;
}

// Stops at the first bad option and writes *error only then, so error must point to a string. When
// a single-valued option is repeated the last one wins; the repeatable ones append to their lists.
std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
  Options o;
  // Returns nullopt so that a branch can report and leave in one statement: "return fail(...)".
  auto fail = [error](const std::string& why) {
    *error = why;
    return std::nullopt;
  };
  // Options that take a value, and what the value is.
  static const struct {
    // Compared whole, dashes included. A new option with a value needs a row here as well as a
    // branch below: without the row its branch would see an empty v, and the value would be read
    // as the next argument.
    const char* name;
    // Finishes the error sentence, as in "--speed needs a factor". A non-null pointer also marks
    // the option as one that takes a value.
    const char* needs;
  } kValued[] = {
      {"--selector", "a position (0 to 15)"},
      {"--for", "a duration (e.g. 3s, 250ms)"},
      {"--speed", "a factor"},
      {"--usb", "stdio, pty, tcp:PORT or none"},
      {"--uart", "tcp:PORT or none"},
      {"--aseba", "tcp:PORT or none"},
      {"--trace", "a file name"},
      {"--trace-kinds", "a list of kinds (e.g. usb,uart or -pin)"},
      {"--seed", "a number"},
      {"--world", "an arena file"},
      {"--sound", "a WAV file, optionally @X,Y"},
      {"--mic-out", "a WAV file name"},
      {"--flash", "a file name"},
      {"--imu", "mpu9250, mpu9250-0x69, icm20948 or none"},
      {"--imu-noise", "a factor"},
      {"--camera", "po8030, po6030, ov7670 or none"},
      {"--save-images", "a directory"},
      {"--i2c-fault", "ADDR:absent|nak|held|nakreg=R[/N]"},
      {"--button", "a time (e.g. 5s or 5s:300ms)"},
      {"--remote", "AT:ADDR:CMD[:HOLD] (e.g. 1s:0:2:3s)"},
      {"--battery", "a voltage (3.0 to 4.3)"},
      {"--sd", "a disk image file (IMAGE or IMAGE:ro)"},
      {"--sd-eject", "a time (e.g. 5s)"},
      {"--sd-insert", "a time (e.g. 5s)"},
      {"--speaker", "a WAV file name"},
      {"--fault", "KIND@AT (KIND one of null-read, jump-to-ram, stack-smash, kernel-check)"},
      {"--vcd", "a file name"},
      {"--plot-path", "a file name ending in .svg or .png"},
      {"--view", "a TCP port"},
      {"--robots", "a number of robots or a robots file"},
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    std::optional<std::string> inline_value;
    // Splits at the first '=', so "--trace=a=b" gives the value "a=b". Arguments that do not start
    // with "--" stay whole.
    if (const std::size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_value = a.substr(eq + 1);
      a = a.substr(0, eq);
    }
    const char* needs = nullptr;
    for (const auto& k : kValued)
      if (a == k.name) needs = k.needs;
    std::string v;
    if (needs != nullptr) {
      // The inline form goes first. The next argument is used unless it starts with "--", so
      // "--for --fast" reports a lacking value, while "--trace-kinds -pin" works because one dash
      // is allowed. A value that itself starts with "--" can be given after '='.
      if (inline_value) {
        v = *inline_value;
      } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        // Steps i past the value so that the loop does not read it as an option.
        v = args[++i];
      } else {
        return fail(a + " needs " + needs);
      }
      // Catches "--trace=" and an empty argument. From here on v is not empty for an option that
      // takes a value, which the v[0] in --trace-kinds relies on.
      if (v.empty()) return fail(a + " needs " + needs);
    } else if (inline_value) {
      // Known flags get the exact message, other names are unknown. A new flag belongs in this
      // list too, or "--flag=x" would be called unknown.
      if (a == "--help" || a == "--fast" || a == "--no-ground" || a == "--range-bearing" || a == "--no-tof" ||
          a == "--wait-client" || a == "--swarm")
        return fail(a + " takes no value");
      return fail("unknown option " + quote(a) + " (see --help)");
    }
    // The option with its value, as the start of the error lines below, e.g. "--selector 16: the
    // selector has positions 0 to 15".
    const std::string shown = a + " " + quote(v);
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--wait-client") {
      o.wait_client = true;
    } else if (a == "--swarm") {
      o.swarm_mpi = true;
    } else if (a == "--robots") {
      o.robots = v;
    } else if (a == "--selector") {
      const auto n = parse_int(v);
      // The range is checked on the long long, before the cast to int could cut a large number
      // down to one that fits.
      if (!n || *n < 0 || *n > 15) return fail(shown + ": the selector has positions 0 to 15");
      o.selector = static_cast<int>(*n);
    } else if (a == "--for") {
      const auto d = parse_duration(v);
      if (!d) return fail(shown + ": not a duration (a number and us, ms, s, m or h; or 0)");
      // "--for 0" stores a duration of zero, which differs from leaving the option out: then the
      // optional stays empty.
      o.duration = *d;
    } else if (a == "--speed") {
      const auto s = parse_number(v);
      if (!s || *s <= 0) return fail(shown + ": needs a positive factor");
      // A separate test from the one above, so that a factor that is too large gets a message
      // pointing to --fast.
      if (*s > kMaxSpeed) return fail(shown + ": at most 1e6 (--fast runs as fast as the host can)");
      o.speed = *s;
    } else if (a == "--usb") {
      const auto e = parse_endpoint(v, true);
      if (!e) return fail(shown + ": use stdio, pty, tcp:PORT or none");
      o.usb = *e;
      // The default is stdio as well, so o.usb alone cannot tell whether the user asked for it. A
      // swarm refuses stdio only when it was asked for.
      o.usb_given = true;
    } else if (a == "--uart") {
      const auto e = parse_endpoint(v, false);
      if (!e) return fail(shown + ": use tcp:PORT or none");
      o.uart = *e;
    } else if (a == "--aseba") {
      const auto e = parse_endpoint(v, false);
      if (!e) return fail(shown + ": use tcp:PORT or none");
      o.aseba = *e;
    } else if (a == "--trace") {
      o.trace_file = v;
    } else if (a == "--trace-kinds") {
      // A leading '-' applies to the whole list: "-pin,usb" leaves out both kinds. Clearing the
      // list makes a repeated option replace the earlier one instead of adding to it.
      o.trace_kinds_exclude = v[0] == '-';
      o.trace_kinds.clear();
      std::size_t at = o.trace_kinds_exclude ? 1 : 0;
      // For "-pin,usb", at starts at 1 and the comma is at 4, giving "pin"; at becomes 5, no comma
      // follows, and the rest, "usb", is the last kind. The body runs at least once, so "-" alone
      // fails as an empty kind and the list does not end up empty, which would mean all kinds.
      for (;;) {
        const std::size_t comma = v.find(',', at);
        const std::string k = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (!known_kind(k))
          return fail("--trace-kinds: no kind " + quote(k) +
                      " (pin, thread, halt, usb, uart, i2c, driver, spi, pwm, adc, rgb, button, selector, "
                      "pose, flash, guest, unimp, reg, remote, can, dcmi, image, sd, dac, i2s)");
        o.trace_kinds.push_back(k);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--seed") {
      // parse_int would stop at 2^63-1, half of the range a seed may have.
      const auto n = parse_u64(v);
      if (!n) return fail(shown + ": needs a number from 0 to 18446744073709551615");
      o.seed = *n;
    } else if (a == "--world") {
      o.world_file = v;
    } else if (a == "--sound") {
      // Kept as typed: neither the file nor the position after '@' is checked here. The same holds
      // for the --i2c-fault texts.
      o.sounds.push_back(v);
    } else if (a == "--mic-out") {
      o.mic_out = v;
    } else if (a == "--flash") {
      o.flash_file = v;
    } else if (a == "--imu") {
      if (v != "mpu9250" && v != "mpu9250-0x69" && v != "icm20948" && v != "none")
        return fail(shown + ": use mpu9250, mpu9250-0x69, icm20948 or none");
      o.imu = v;
    } else if (a == "--imu-noise") {
      const auto x = parse_number(v);
      // Zero is allowed here, unlike for --speed, because it asks for exact readings.
      if (!x || *x < 0) return fail(shown + ": needs a factor of 0 or more");
      o.imu_noise = *x;
    } else if (a == "--camera") {
      if (v != "po8030" && v != "po6030" && v != "ov7670" && v != "none")
        return fail(shown + ": use po8030, po6030, ov7670 or none");
      o.camera = v;
    } else if (a == "--save-images") {
      o.save_images = v;
    } else if (a == "--no-ground") {
      o.ground_module = false;
    } else if (a == "--range-bearing") {
      o.range_bearing = true;
    } else if (a == "--battery") {
      char* end = nullptr;
      const double volts = std::strtod(v.c_str(), &end);
      // Written as "not inside the range" so that NaN, which fails every comparison, is refused
      // too. Text without a number leaves end at its first character and fails the first test.
      if (*end != '\0' || !(volts >= 3.0 && volts <= 4.3))
        return fail(shown + ": a voltage from 3.0 to 4.3 (a charged cell is 4.2)");
      o.battery_volts = volts;
    } else if (a == "--no-tof") {
      o.tof = false;
    } else if (a == "--i2c-fault") {
      o.i2c_faults.push_back(v);
    } else if (a == "--button") {
      const std::size_t colon = v.find(':');
      // With no colon, substr(0, npos) is the whole text. "5s:300ms" splits at 2 into a press at
      // 5000000000 ns that lasts 300000000 ns; "5s" leaves the duration unset.
      const auto at = parse_duration(v.substr(0, colon));
      std::optional<vm::Time> duration;
      if (colon != std::string::npos) {
        duration = parse_duration(v.substr(colon + 1));
        if (!duration) return fail(shown + ": not a duration after ':'");
      }
      if (!at) return fail(shown + ": not a time (e.g. 5s or 5s:300ms)");
      o.button_presses.push_back({*at, duration});
    } else if (a == "--remote") {
      std::string why;
      const auto press = sim::Rc5Remote::parse(v, &why);
      if (!press) return fail(shown + ": " + why);
      o.remote_presses.push_back(*press);
    } else if (a == "--sd") {
      constexpr std::string_view kRo = ":ro";
      // The name must be longer than the suffix, so ":ro" alone is taken as a file name rather
      // than as an empty one. "card.img:ro" gives the image "card.img", write-protected. Both
      // members are set each time, so a later --sd fully replaces an earlier one.
      o.sd_read_only = v.size() > kRo.size() && v.compare(v.size() - kRo.size(), kRo.size(), kRo) == 0;
      o.sd_image = o.sd_read_only ? v.substr(0, v.size() - kRo.size()) : v;
    } else if (a == "--sd-eject" || a == "--sd-insert") {
      // Both options share the parsing; the conditional below yields the member itself, so the
      // assignment writes to the one that was named.
      const auto at = parse_duration(v);
      if (!at) return fail(shown + ": not a time (e.g. 5s)");
      (a == "--sd-eject" ? o.sd_eject_at : o.sd_insert_at) = *at;
    } else if (a == "--speaker") {
      o.speaker_file = v;
    } else if (a == "--fault") {
      const std::size_t at_sign = v.find('@');
      // The npos test is needed because npos + 1 wraps to 0, and the whole text would then be
      // parsed as a time.
      const auto at = at_sign == std::string::npos ? std::nullopt : parse_duration(v.substr(at_sign + 1));
      if (!at || !sim::parse_fault_kind(v.substr(0, at_sign)))
        return fail(shown + ": use KIND@AT, KIND one of " + sim::kFaultKindNames);
      // The kind stays text, already known to parse. "null-read@2s" stores "null-read" and
      // 2000000000 ns.
      o.fault = Options::Fault{v.substr(0, at_sign), *at};
    } else if (a == "--vcd") {
      o.vcd_file = v;
    } else if (a == "--plot-path") {
      // Case-sensitive, and the name must be longer than the ending, so ".svg" alone is refused.
      const auto ends = [&v](std::string_view s) { return v.size() > s.size() && v.substr(v.size() - s.size()) == s; };
      if (!ends(".svg") && !ends(".png")) return fail(shown + ": the picture's name ends in .svg or .png");
      o.plot_path_file = v;
    } else if (a == "--view") {
      const auto port = parse_int(v);
      // Port 0 is refused because a view_port of 0 means that no view is served.
      if (!port || *port <= 0 || *port >= 65536) return fail(shown + ": needs a TCP port from 1 to 65535");
      o.view_port = static_cast<int>(*port);
    } else if (a.rfind("-", 0) == 0) {
      // Names with one dash or two that no branch took end here, when they came without '='.
      return fail("unknown option " + quote(a) + " (see --help)");
    } else {
      return fail("unexpected argument " + quote(a) + " (options start with --; see --help)");
    }
  }
  // Tests whether a time was given, not its value, so "--sd-eject 0" needs a card as well.
  if ((o.sd_eject_at || o.sd_insert_at) && o.sd_image.empty())
    return fail("--sd-eject and --sd-insert need a card (--sd IMAGE)");
  // Ports are compared only between TCP endpoints: the other kinds all carry port 0 and would seem
  // to clash.
  if (o.usb.kind == Endpoint::Kind::kTcp && o.uart.kind == Endpoint::Kind::kTcp && o.usb.port == o.uart.port)
    return fail("--usb and --uart cannot share a TCP port");
  for (const Endpoint* e : {&o.usb, &o.uart})
    if (o.aseba.kind == Endpoint::Kind::kTcp && e->kind == Endpoint::Kind::kTcp && e->port == o.aseba.port)
      return fail("--aseba cannot share a TCP port with --usb or --uart");
  for (const Endpoint* e : {&o.usb, &o.uart, &o.aseba})
    if (o.view_port != 0 && e->kind == Endpoint::Kind::kTcp && e->port == o.view_port)
      return fail("--view cannot share a TCP port with --usb, --uart or --aseba");
  return o;
}

}  // namespace runner
