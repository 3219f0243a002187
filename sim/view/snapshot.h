// What the live view shows of a run, gathered by the runner between two
// slices of virtual time: per robot its pose, lights, sensors and controls;
// for the world its arena and the clock. The page draws only what is here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vm_time.h"
#include "world/arena.h"

namespace view {

// A sensor's ray in the arena: from a point of the body, as far as it sees.
struct Ray {
  double x0, y0, x1, y1;  // mm
  bool hit;               // ends on a surface, not at the sensor's reach
};

struct RobotSnapshot {
  int id = 0;
  std::string name;
  world::Pose pose;
  // The red ring: LED1, LED3, LED5, LED7 on the microcontroller's pins.
  std::array<bool, 4> red{};
  bool body_led = false, front_led = false;
  // LED2, LED4, LED6, LED8 as the co-processor shows them (0 to 100 each).
  std::array<std::array<std::uint8_t, 3>, 4> rgb{};
  std::array<Ray, 8> proximity_rays{};
  std::array<int, 8> proximity{};  // the counts a sample reads now, without noise
  Ray distance_ray{};
  double distance_mm = 0;  // along the time-of-flight sensor's axis, 0 when nothing
  double speed_mm_s = 0, yaw_rate = 0;
  std::array<double, 2> wheel_mm_s{};  // left, right
  int selector = 0;
  bool button = false;
  bool touching = false;
  // False for a robot of a swarm that is not selected: pose and lights only.
  bool detailed = true;
};

struct Snapshot {
  vm::Time now = 0;
  bool paused = false;
  bool fast = false;
  double speed = 1;      // the pace asked for, when not fast
  double real_rate = 0;  // virtual seconds per wall second lately
  std::vector<RobotSnapshot> robots;
  int selected = 0;  // the robot whose sensors, terminal and camera the page shows
  bool swarm = false;
};

// The page's JSON for a snapshot, and for the arena (sent once a client
// comes).
std::string to_json(const Snapshot& s);
// One robot's entry of a snapshot, and a snapshot made of such entries
// (`s.robots` unused): a swarm's robots send their own.
std::string robot_json(const RobotSnapshot& r);
std::string to_json(const Snapshot& s, const std::vector<std::string>& robot_entries);
// The page's message for a camera image: 8-bit RGB, row by row.
std::string camera_json(int robot, int width, int height, const std::vector<std::uint8_t>& rgb);
std::string arena_json(const world::Arena& a);
// A JSON string of bytes: each byte one character (0 to 255), controls escaped.
std::string json_string(std::string_view bytes);

}  // namespace view
