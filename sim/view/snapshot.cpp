/*
 * Turns the run's state into the JSON text that the page reads: snapshots, the arena and camera
 * images. Small helpers append to one growing string, with no JSON library, so the code that calls
 * them places its own keys, commas and brackets. A snapshot is joined from finished robot entries,
 * made here by robot_json or handed in ready-made. The functions share no state, so they can be
 * called in any order.
 */
#include "snapshot.h"

#include <cmath>
#include <cstdio>

namespace view {

namespace {

// JSON has no NaN or infinity, so both become 0. Six significant digits are kept: 1234.5678 is
// written as 1234.57.
void num(std::string& s, double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", std::isfinite(v) ? v : 0.0);
  s += b;
}

// Five numbers, the hit flag last: a ray from (0, 0) that meets a wall at (50, 0) is [0,0,50,0,1].
void ray(std::string& s, const Ray& r) {
  s += '[';
  num(s, r.x0), s += ',', num(s, r.y0), s += ',', num(s, r.x1), s += ',', num(s, r.y1);
  s += r.hit ? ",1]" : ",0]";
}

// `each` must append exactly one JSON value per element; the brackets and the commas between are
// written here.
template <typename T, std::size_t N, typename F>
void list(std::string& s, const std::array<T, N>& a, F each) {
  s += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) s += ',';
    each(a[i]);
  }
  s += ']';
}

// The quotes are part of the result, so callers append it as a finished JSON value. The buffer
// just holds "#", six hex digits and the terminating zero.
std::string colour(world::Colour c) {
  char b[8];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", c.r, c.g, c.b);
  return std::string("\"") + b + "\"";
}

void point(std::string& s, world::Vec2 p) {
  s += '[';
  num(s, p.x), s += ',', num(s, p.y);
  s += ']';
}

}  // namespace

std::string json_string(std::string_view bytes) {
  std::string s = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      s += b;
    } else {
      s += ch;
    }
  }
  return s + "\"";
}

std::string robot_json(const RobotSnapshot& r) {
  std::string s = "{\"id\":" + std::to_string(r.id) + ",\"name\":" + json_string(r.name);
  s += ",\"x\":", num(s, r.pose.x), s += ",\"y\":", num(s, r.pose.y), s += ",\"heading\":", num(s, r.pose.heading);
  s += ",\"red\":", list(s, r.red, [&s](bool b) { s += b ? '1' : '0'; });
  s += ",\"body\":", s += r.body_led ? '1' : '0';
  s += ",\"front\":", s += r.front_led ? '1' : '0';
  s += ",\"rgb\":", list(s, r.rgb, [&s](const std::array<std::uint8_t, 3>& c) {
    s += '[' + std::to_string(c[0]) + ',' + std::to_string(c[1]) + ',' + std::to_string(c[2]) + ']';
  });
  s += ",\"prox\":", list(s, r.proximity, [&s](int v) { s += std::to_string(v); });
  s += ",\"detailed\":", s += r.detailed ? "true" : "false";
  // Without detail these keys are left out altogether, not sent as zeros, so a reader has to look
  // at "detailed" first.
  if (r.detailed) {
    s += ",\"proxRays\":", list(s, r.proximity_rays, [&s](const Ray& x) { ray(s, x); });
    s += ",\"distRay\":", ray(s, r.distance_ray);
    s += ",\"distance\":", num(s, r.distance_mm);
    s += ",\"speed\":", num(s, r.speed_mm_s);
    s += ",\"yawRate\":", num(s, r.yaw_rate);
    s += ",\"wheels\":", list(s, r.wheel_mm_s, [&s](double v) { num(s, v); });
    s += ",\"selector\":" + std::to_string(r.selector);
    s += ",\"button\":", s += r.button ? "true" : "false";
  }
  s += ",\"touching\":", s += r.touching ? "true" : "false";
  return s + '}';
}

std::string to_json(const Snapshot& snap, const std::vector<std::string>& entries) {
  std::string s = "{\"type\":\"snapshot\",\"now\":";
  // The clock goes out divided by 1e9: 2500000000 becomes 2.5.
  num(s, static_cast<double>(snap.now) / 1e9);
  s += ",\"paused\":", s += snap.paused ? "true" : "false";
  s += ",\"fast\":", s += snap.fast ? "true" : "false";
  s += ",\"speed\":", num(s, snap.speed);
  s += ",\"rate\":", num(s, snap.real_rate);
  s += ",\"selected\":" + std::to_string(snap.selected);
  s += ",\"swarm\":", s += snap.swarm ? "true" : "false";
  s += ",\"robots\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) s += ',';
    s += entries[i];
  }
  return s + "]}";
}

std::string to_json(const Snapshot& snap) {
  std::vector<std::string> entries;
  for (const RobotSnapshot& r : snap.robots) entries.push_back(robot_json(r));
  return to_json(snap, entries);
}

// The pixels travel as base64: three bytes make a 24-bit number, which is cut into four 6-bit
// digits. A last group of one or two bytes is filled up with zero bits, and "=" stands for the
// digits it lacks. A lone byte 255 gives v = 0xFF0000, digits 63 and 48, and so "/w==".
std::string camera_json(int robot, int width, int height, const std::vector<std::uint8_t>& rgb) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s = "{\"type\":\"camera\",\"robot\":" + std::to_string(robot) + ",\"width\":" + std::to_string(width) +
                  ",\"height\":" + std::to_string(height) + ",\"rgb\":\"";
  s.reserve(s.size() + rgb.size() * 4 / 3 + 8);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    const std::uint32_t v = static_cast<std::uint32_t>(rgb[i]) << 16 |
                            (i + 1 < rgb.size() ? static_cast<std::uint32_t>(rgb[i + 1]) << 8 : 0U) |
                            (i + 2 < rgb.size() ? rgb[i + 2] : 0U);
    s += kDigits[v >> 18 & 63];
    s += kDigits[v >> 12 & 63];
    s += i + 1 < rgb.size() ? kDigits[v >> 6 & 63] : '=';
    s += i + 2 < rgb.size() ? kDigits[v & 63] : '=';
  }
  return s + "\"}";
}

std::string arena_json(const world::Arena& a) {
  std::string s = "{\"type\":\"arena\",\"size\":";
  if (a.size) point(s, *a.size);
  else s += "null";
  s += ",\"floor\":" + colour(a.floor_colour);
  s += ",\"walls\":[";
  for (std::size_t i = 0; i < a.walls.size(); ++i) {
    if (i > 0) s += ',';
    s += '[', point(s, a.walls[i].a), s += ',', point(s, a.walls[i].b), s += ']';
  }
  s += "],\"boxes\":[";
  for (std::size_t i = 0; i < a.boxes.size(); ++i) {
    if (i > 0) s += ',';
    s += "{\"corners\":[";
    // corners() goes round the outline, so the points can be joined in the order sent.
    const auto c = a.boxes[i].corners();
    for (std::size_t k = 0; k < c.size(); ++k) {
      if (k > 0) s += ',';
      point(s, c[k]);
    }
    s += "],\"colour\":" + colour(a.boxes[i].surface.colour) + '}';
  }
  s += "],\"cylinders\":[";
  for (std::size_t i = 0; i < a.cylinders.size(); ++i) {
    if (i > 0) s += ',';
    s += "{\"centre\":", point(s, a.cylinders[i].centre);
    s += ",\"radius\":", num(s, a.cylinders[i].radius);
    s += ",\"colour\":" + colour(a.cylinders[i].surface.colour) + '}';
  }
  s += "],\"zones\":[";
  // Zones keep the arena's order, in which later ones paint over earlier ones; drawn in turn they
  // show what floor_at reports.
  for (std::size_t i = 0; i < a.zones.size(); ++i) {
    const world::FloorZone& z = a.zones[i];
    if (i > 0) s += ',';
    const char* shape = z.shape == world::FloorZone::Shape::kRect   ? "rect"
                        : z.shape == world::FloorZone::Shape::kDisc ? "disc"
                                                                    : "stripe";
    s += std::string("{\"shape\":\"") + shape + "\",\"a\":", point(s, z.a);
    s += ",\"b\":", point(s, z.b);
    s += ",\"size\":", num(s, z.size);
    s += ",\"colour\":" + colour(z.colour) + '}';
  }
  return s + "]}";
}

}  // namespace view
