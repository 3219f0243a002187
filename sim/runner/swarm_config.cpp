/*
 * Turns the command line, the arena file or a robots file into a checked list of robots, and later
 * one entry of it into the options of that robot's run. load_robots picks one source, starts from
 * defaults() for each robot and lets parse_fields override single settings. Two passes shared by
 * the sources then fill in power-on times and refuse robots too close to a solid or to each other.
 * Bad input comes back as nullopt, with the reason handed up through a string.
 */
#include "swarm_config.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "faults/fault_injection.h"
#include "world/body.h"

namespace runner::swarm {
namespace {

// Three digits at most, so atoi cannot overflow. Signs and longer numbers give nullopt, which
// load_robots takes to mean a file name: "1000" is looked for as a file, while "100" is refused as
// a count.
std::optional<int> plain_count(const std::string& s) {
  if (s.empty() || s.size() > 3) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  return std::atoi(s.c_str());
}

// The whole string must be a finite number: "12mm", "nan" and "1e999" are refused. The empty
// string needs its own test, since strtod then stops at the terminator as it does after a good
// number.
std::optional<double> number(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// An arena without a size has no middle to compute, so the start place stands in for it.
world::Vec2 arena_centre(const world::Arena& a) {
  if (a.size) return {a.size->x / 2, a.size->y / 2};
  return a.start.position();
}

std::optional<RobotSpec> parse_fields(std::istringstream& in, RobotSpec spec, std::string* why);

// One "robot X Y HEADING [fields]" line; the reason on failure.
std::optional<RobotSpec> parse_robot(std::istringstream& in, RobotSpec spec, std::string* why) {
  std::string xs, ys, hs;
  in >> xs >> ys >> hs;
  // Words missing from a short line leave their strings empty, which number() refuses, so too few
  // values and malformed ones end in the same message.
  const auto x = number(xs), y = number(ys), h = number(hs);
  if (!x || !y || !h) {
    *why = "robot needs X Y HEADING (mm, mm, degrees)";
    return std::nullopt;
  }
  spec.pose = {*x, *y, world::wrap_angle(*h * world::kPi / 180)};
  return parse_fields(in, spec, why);
}

// The fields after a robot's place.
std::optional<RobotSpec> parse_fields(std::istringstream& in, RobotSpec spec, std::string* why) {
  std::string field;
  while (in >> field) {
    // Without '=' the position is npos and the key becomes the whole word. A bare "selector" thus
    // reaches its own branch with an empty value and gets that branch's message, not the one for
    // unknown fields.
    const std::size_t eq = field.find('=');
    const std::string key = field.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
    if (field == "range-bearing") {
      spec.range_bearing = true;
    } else if (field == "no-ground") {
      spec.ground_module = false;
    } else if (field == "no-tof") {
      spec.tof = false;
    } else if (key == "selector") {
      // plain_count has already refused a minus sign, so the upper bound is the only range check
      // needed.
      const auto n = plain_count(value);
      if (!n || *n > 15) {
        *why = "selector= takes a position from 0 to 15";
        return std::nullopt;
      }
      spec.selector = *n;
    } else if (key == "seed") {
      char* end = nullptr;
      spec.seed = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') {
        *why = "seed= takes a number";
        return std::nullopt;
      }
    } else if (key == "imu") {
      if (value != "mpu9250" && value != "mpu9250-0x69" && value != "icm20948" && value != "none") {
        *why = "imu= takes mpu9250, mpu9250-0x69, icm20948 or none";
        return std::nullopt;
      }
      spec.imu = value;
    } else if (key == "fault") {
      const std::size_t at_sign = value.find('@');
      // A value without '@' leaves `at` empty and fails below before the kind is looked at.
      // "KIND@50ms" splits into the kind and the duration "50ms".
      const auto at = at_sign == std::string::npos ? std::nullopt : parse_duration(value.substr(at_sign + 1));
      if (!at || !sim::parse_fault_kind(value.substr(0, at_sign))) {
        *why = std::string("fault= takes KIND@AT, KIND one of ") + sim::kFaultKindNames;
        return std::nullopt;
      }
      spec.fault = Options::Fault{value.substr(0, at_sign), *at};
    } else if (key == "power-on") {
      const auto d = parse_duration(value);
      if (!d) {
        *why = "power-on= takes a duration (e.g. 50ms)";
        return std::nullopt;
      }
      spec.power_on = *d;
      // Kept apart from the time itself, so that an explicit power-on=0 is not mistaken for an
      // unset one and spread by load_robots.
      spec.power_on_set = true;
    } else {
      *why = "unknown robot field " + quote(field);
      return std::nullopt;
    }
  }
  return spec;
}

// What a robot has unless its own fields say otherwise. Seeds count up from the common one, so
// that robots differ yet a run can be repeated: seed 5 gives 5, 6, 7. Pose, power-on time and
// fault are left for the caller.
RobotSpec defaults(const Options& o, int index) {
  RobotSpec s;
  s.selector = o.selector;
  s.seed = o.seed + static_cast<std::uint64_t>(index);
  s.imu = o.imu;
  s.range_bearing = o.range_bearing;
  s.ground_module = o.ground_module;
  s.tof = o.tof;
  return s;
}

}  // namespace

// "out/run.vcd" with index 3 becomes "out/run.3.vcd".
std::string per_robot_file(const std::string& file, int index) {
  const std::size_t slash = file.rfind('/');
  const std::size_t dot = file.rfind('.');
  const std::string n = std::to_string(index);
  // A dot counts as the start of an extension only inside the last path component and not as its
  // first character: "a.b/run" becomes "a.b/run.3" and ".trace" becomes ".trace.3".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return file + "." + n;
  return file.substr(0, dot) + "." + n + file.substr(dot);
}

std::optional<std::vector<RobotSpec>> load_robots(const Options& o, const world::Arena& arena, std::string* error) {
  std::vector<RobotSpec> robots;
  // The count is tried first, so a file whose name is one to three digits has to be given with a
  // path, as in "./12".
  if (const auto n = plain_count(o.robots)) {
    if (*n < 1 || *n > kMaxRobots) {
      *error = "--robots " + quote(o.robots) + ": from 1 to 64 robots";
      return std::nullopt;
    }
    const world::Vec2 c = arena_centre(arena);
    // Neighbours on a circle of radius r stand 2 r sin(pi/n) apart, solved here for r: 2 robots
    // give 50 mm, 6 give 100 mm. One robot is set apart because sin(pi) is almost zero and the
    // radius would explode.
    const double radius = *n == 1 ? 0 : kRingSpacing / 2 / std::sin(world::kPi / *n);
    for (int i = 0; i < *n; ++i) {
      RobotSpec s = defaults(o, i);
      const double a = 2 * world::kPi * i / *n;
      s.pose = *n == 1 ? arena.start
                       : world::Pose{c.x + radius * std::cos(a), c.y + radius * std::sin(a),
                                     world::wrap_angle(a + world::kPi)};
      robots.push_back(s);
    }
  } else if (o.robots.empty()) {
    // The arena file's robot lines.
    for (const world::RobotPlacement& p : arena.robots) {
      std::string text;
      for (const std::string& f : p.fields) text += f + " ";
      std::istringstream words(text);
      std::string why;
      // The list's size is the index this robot is about to get, so its default seed follows its
      // place in the list.
      RobotSpec spec = defaults(o, static_cast<int>(robots.size()));
      spec.pose = p.pose;
      // A full list is passed off as a failed parse with `why` still empty; parse_fields sets a
      // reason on each of its failures, so the message below can tell the two apart.
      auto parsed = static_cast<int>(robots.size()) == kMaxRobots ? std::nullopt : parse_fields(words, spec, &why);
      if (!parsed) {
        *error = o.world_file + ":" + std::to_string(p.line) + ": " + (why.empty() ? "at most 64 robots" : why);
        return std::nullopt;
      }
      robots.push_back(*parsed);
    }
  } else {
    std::ifstream in(o.robots);
    if (!in) {
      *error = "--robots " + quote(o.robots) + ": not a number of robots nor a readable file";
      return std::nullopt;
    }
    std::string line;
    // Counted in the loop header so that skipped blank and comment lines still advance the number
    // shown in errors.
    for (int number = 1; std::getline(in, line); ++number) {
      if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream words(line);
      std::string directive;
      if (!(words >> directive)) continue;
      std::string why;
      std::optional<RobotSpec> spec;
      if (directive != "robot") why = "unknown line " + quote(directive) + " (robot X Y HEADING ...)";
      else if (static_cast<int>(robots.size()) == kMaxRobots) why = "at most 64 robots";
      else spec = parse_robot(words, defaults(o, static_cast<int>(robots.size())), &why);
      if (!spec) {
        *error = o.robots + ":" + std::to_string(number) + ": " + why;
        return std::nullopt;
      }
      robots.push_back(*spec);
    }
    if (robots.empty()) {
      *error = "--robots " + quote(o.robots) + ": no robot line";
      return std::nullopt;
    }
  }
  // Robots not given a power-on time are switched on spread over the spread.
  const auto count = static_cast<vm::Time>(robots.size());
  // 100 ms shared among 3 robots gives 0, 33333 and 66666 microseconds, rounded down to whole
  // ones. An arena without robot lines yields an empty list, and then the division by `count` is
  // never reached.
  for (std::size_t i = 0; i < robots.size(); ++i) {
    if (!robots[i].power_on_set)
      robots[i].power_on = kPowerOnSpread * static_cast<vm::Time>(i) / count / vm::kMicrosecond * vm::kMicrosecond;
  }
  for (std::size_t i = 0; i < robots.size(); ++i) {
    const world::Vec2 p = robots[i].pose.position();
    // The centre must keep a body radius from the edges; without a size there are no edges to
    // test.
    const bool outside = arena.size && (p.x < world::body::kRadius || p.y < world::body::kRadius ||
                                        p.x > arena.size->x - world::body::kRadius ||
                                        p.y > arena.size->y - world::body::kRadius);
    if (outside || arena.distance_to_solid(p) < world::body::kRadius) {
      *error = "robot " + std::to_string(i) + " does not stand clear of the arena's walls and obstacles";
      return std::nullopt;
    }
    // Looking back at earlier robots tests each pair once. Bodies exactly one diameter apart pass.
    for (std::size_t j = 0; j < i; ++j)
      if (world::length(p - robots[j].pose.position()) < world::body::kDiameter) {
        *error = "robots " + std::to_string(j) + " and " + std::to_string(i) + " overlap";
        return std::nullopt;
      }
  }
  return robots;
}

Options robot_options(const Options& g, const RobotSpec& spec, int index) {
  Options o = g;
  o.selector = spec.selector;
  o.seed = spec.seed;
  o.imu = spec.imu;
  o.range_bearing = spec.range_bearing;
  o.ground_module = spec.ground_module;
  o.tof = spec.tof;
  // A fault from the command line stays in force for robots that have none of their own.
  if (spec.fault) o.fault = spec.fault;
  // The coordinator keeps the pace and the end.
  o.duration.reset();
  o.fast = true;
  // The emptiness tests matter: per_robot_file would turn an unset name into ".3" and switch the
  // output on.
  if (!g.trace_file.empty()) o.trace_file = per_robot_file(g.trace_file, index);
  if (!g.flash_file.empty()) o.flash_file = per_robot_file(g.flash_file, index);
  // Base port 7000 puts robot 2 on 7002.
  if (o.usb.kind == Endpoint::Kind::kTcp) o.usb.port += index;
  // Several processes cannot sensibly share one terminal, so standard input and output are
  // dropped.
  if (o.usb.kind == Endpoint::Kind::kStdio) o.usb = Endpoint{Endpoint::Kind::kNone, 0};
  if (o.uart.kind == Endpoint::Kind::kTcp) o.uart.port += index;
  if (!g.vcd_file.empty()) o.vcd_file = per_robot_file(g.vcd_file, index);
  if (!g.plot_path_file.empty()) o.plot_path_file = per_robot_file(g.plot_path_file, index);
  if (!g.save_images.empty()) o.save_images = per_robot_file(g.save_images, index);
  // The coordinator serves the one page; the robot answers it through the lockstep.
  if (g.view_port != 0) {
    o.view_port = 0;
    o.view_robot = index;
  }
  return o;
}

}  // namespace runner::swarm
