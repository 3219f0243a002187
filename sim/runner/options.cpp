#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "faults/fault_injection.h"

namespace runner {

const char* const kUsage =
    "usage: tarlo2-sim [options]\n"
    "Runs the tarlo2 firmware on the virtual board.\n"
    "\n"
    "  --selector N          selector position at power-on, 0 to 15 (default 8)\n"
    "  --for DURATION        stop after this much virtual time and exit 0 (e.g. 3s, 250ms)\n"
    "  --fast                run as fast as possible instead of at the wall clock's pace\n"
    "  --speed X             run X times faster than the wall clock (default 1)\n"
    "  --usb stdio|pty|tcp:PORT|none\n"
    "                        where the USB serial port goes (default stdio; none = cable unplugged)\n"
    "  --uart tcp:PORT|none  the radio co-processor's wireless link (default none)\n"
    "  --aseba tcp:PORT|none the CAN bus for the Aseba tools, on 127.0.0.1:PORT (default none)\n"
    "  --trace FILE          write the trace of observable events to FILE\n"
    "  --seed N              seed of the board's noise (default 1)\n"
    "  --world FILE          arena file (default: the built-in arena)\n"
    "  --flash FILE          back the microcontroller's flash with FILE\n"
    "  --imu mpu9250|mpu9250-0x69|icm20948|none\n"
    "                        the inertial unit fitted (default mpu9250 at 0x68)\n"
    "  --imu-noise X         scale the IMU's noise and offsets (0: exact readings)\n"
    "  --no-ground           the ground-sensor module is not fitted\n"
    "  --range-bearing       fit the range-and-bearing extension board\n"
    "  --i2c-fault ADDR:absent|nak|held|nakreg=R[/N]\n"
    "                        a fault on the I2C device at ADDR (repeatable)\n"
    "  --button AT[:DURATION] press the user button at virtual time AT (repeatable);\n"
    "                        on a terminal, Ctrl-B presses it for 200 ms\n"
    "  --fault KIND@AT       a firmware thread commits a fault at virtual time AT: null-read,\n"
    "                        jump-to-ram, stack-smash or kernel-check (the firmware halts)\n"
    "  --help                show this text\n";

namespace {

std::optional<long long> parse_int(const std::string& s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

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

}  // namespace

std::optional<vm::Time> parse_duration(const std::string& text) {
  static const struct {
    const char* suffix;
    double scale;
  } kUnits[] = {{"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"m", 60e9}, {"h", 3600e9}};
  for (const auto& u : kUnits) {
    const std::string suffix = u.suffix;
    if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string number = text.substr(0, text.size() - suffix.size());
    // "ms" also ends in "s": the number part must be a plain number.
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(number.c_str(), &end);
    if (errno != 0 || end == number.c_str() || *end != '\0' || !std::isfinite(v) || v < 0) continue;
    const double ns = v * u.scale;
    if (ns > 1e18) return std::nullopt;
    return static_cast<vm::Time>(std::llround(ns));
  }
  return std::nullopt;
}

std::optional<Options> parse_options(const std::vector<std::string>& args, std::string* error) {
  Options o;
  auto fail = [error](const std::string& why) {
    *error = why;
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--selector") {
      if (!value(&v)) return fail("--selector needs a position (0 to 15)");
      const auto n = parse_int(v);
      if (!n || *n < 0 || *n > 15) return fail("--selector " + v + ": the selector has positions 0 to 15");
      o.selector = static_cast<int>(*n);
    } else if (a == "--for") {
      if (!value(&v)) return fail("--for needs a duration (e.g. 3s, 250ms)");
      const auto d = parse_duration(v);
      if (!d) return fail("--for " + v + ": not a duration (e.g. 3s, 250ms, 20us)");
      o.duration = *d;
    } else if (a == "--speed") {
      if (!value(&v)) return fail("--speed needs a factor");
      char* end = nullptr;
      const double s = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(s) || s <= 0)
        return fail("--speed " + v + ": needs a positive factor");
      o.speed = s;
    } else if (a == "--usb") {
      if (!value(&v)) return fail("--usb needs stdio, pty, tcp:PORT or none");
      const auto e = parse_endpoint(v, true);
      if (!e) return fail("--usb " + v + ": use stdio, pty, tcp:PORT or none");
      o.usb = *e;
    } else if (a == "--uart") {
      if (!value(&v)) return fail("--uart needs tcp:PORT or none");
      const auto e = parse_endpoint(v, false);
      if (!e) return fail("--uart " + v + ": use tcp:PORT or none");
      o.uart = *e;
    } else if (a == "--aseba") {
      if (!value(&v)) return fail("--aseba needs tcp:PORT or none");
      const auto e = parse_endpoint(v, false);
      if (!e) return fail("--aseba " + v + ": use tcp:PORT or none");
      o.aseba = *e;
    } else if (a == "--trace") {
      if (!value(&v) || v.empty()) return fail("--trace needs a file name");
      o.trace_file = v;
    } else if (a == "--seed") {
      if (!value(&v)) return fail("--seed needs a number");
      const auto n = parse_int(v);
      if (!n || *n < 0) return fail("--seed " + v + ": needs a non-negative number");
      o.seed = static_cast<std::uint64_t>(*n);
    } else if (a == "--world") {
      if (!value(&v) || v.empty()) return fail("--world needs an arena file");
      o.world_file = v;
    } else if (a == "--flash") {
      if (!value(&v) || v.empty()) return fail("--flash needs a file name");
      o.flash_file = v;
    } else if (a == "--imu") {
      if (!value(&v)) return fail("--imu needs mpu9250, mpu9250-0x69, icm20948 or none");
      if (v != "mpu9250" && v != "mpu9250-0x69" && v != "icm20948" && v != "none")
        return fail("--imu " + v + ": use mpu9250, mpu9250-0x69, icm20948 or none");
      o.imu = v;
    } else if (a == "--imu-noise") {
      if (!value(&v)) return fail("--imu-noise needs a factor");
      char* end = nullptr;
      const double x = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(x) || x < 0)
        return fail("--imu-noise " + v + ": needs a factor of 0 or more");
      o.imu_noise = x;
    } else if (a == "--no-ground") {
      o.ground_module = false;
    } else if (a == "--range-bearing") {
      o.range_bearing = true;
    } else if (a == "--i2c-fault") {
      if (!value(&v)) return fail("--i2c-fault needs ADDR:absent|nak|held|nakreg=R[/N]");
      o.i2c_faults.push_back(v);
    } else if (a == "--button") {
      if (!value(&v)) return fail("--button needs a time (e.g. 5s or 5s:300ms)");
      const std::size_t colon = v.find(':');
      const auto at = parse_duration(v.substr(0, colon));
      std::optional<vm::Time> duration;
      if (colon != std::string::npos) {
        duration = parse_duration(v.substr(colon + 1));
        if (!duration) return fail("--button " + v + ": not a duration after ':'");
      }
      if (!at) return fail("--button " + v + ": not a time (e.g. 5s or 5s:300ms)");
      o.button_presses.push_back({*at, duration});
    } else if (a == "--fault") {
      const std::string hint = std::string(" (KIND@AT, KIND one of ") + sim::kFaultKindNames + ")";
      if (!value(&v)) return fail("--fault needs KIND@AT" + hint);
      const std::size_t at_sign = v.find('@');
      const auto at = at_sign == std::string::npos ? std::nullopt : parse_duration(v.substr(at_sign + 1));
      if (!at || !sim::parse_fault_kind(v.substr(0, at_sign))) return fail("--fault " + v + hint);
      o.fault = Options::Fault{v.substr(0, at_sign), *at};
    } else {
      return fail("unknown option " + a + " (see --help)");
    }
  }
  if (o.usb.kind != Endpoint::Kind::kNone && o.usb.kind == o.uart.kind && o.usb.port == o.uart.port &&
      o.usb.kind == Endpoint::Kind::kTcp)
    return fail("--usb and --uart cannot share a TCP port");
  for (const Endpoint* e : {&o.usb, &o.uart})
    if (o.aseba.kind == Endpoint::Kind::kTcp && e->kind == Endpoint::Kind::kTcp && e->port == o.aseba.port)
      return fail("--aseba cannot share a TCP port with --usb or --uart");
  return o;
}

}  // namespace runner
