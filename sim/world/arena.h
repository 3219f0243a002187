// The arena: a flat floor with walls and obstacles, the light in the room and
// where the robot starts. Read from a text file (arena_file.h) or built in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "world/geometry.h"

namespace world {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend constexpr bool operator==(Colour, Colour) = default;
};

// What a vertical surface looks like to the robot's sensors.
struct Surface {
  double ir = 0.9;  // infrared reflectance 0..1 (matt white paper about 0.9)
  Colour colour{230, 230, 230};
  friend bool operator==(const Surface&, const Surface&) = default;
};

struct Wall {
  Vec2 a, b;
  Surface surface;
  friend bool operator==(const Wall&, const Wall&) = default;
};

// A rectangular block of `width` along its own x axis and `depth` along its
// y axis, turned by `angle` about its centre.
struct Box {
  Vec2 centre;
  double width = 0, depth = 0, angle = 0;
  Surface surface;

  std::array<Vec2, 4> corners() const;
  // Distance from p to the box outline, negative inside.
  double signed_distance(Vec2 p) const;
  friend bool operator==(const Box&, const Box&) = default;
};

struct Cylinder {
  Vec2 centre;
  double radius = 0;
  Surface surface;
  friend bool operator==(const Cylinder&, const Cylinder&) = default;
};

// A painted region of the floor.
struct FloorZone {
  enum class Shape { kRect, kDisc, kStripe };
  Shape shape = Shape::kRect;
  Vec2 a, b;        // rect: opposite corners; disc: centre in a; stripe: centre line a-b
  double size = 0;  // disc: radius; stripe: width
  double reflectance = 0;
  Colour colour;

  bool contains(Vec2 p) const;
  friend bool operator==(const FloorZone&, const FloorZone&) = default;
};

// What the floor gives a downward-looking sensor at a point.
struct FloorSample {
  double reflectance = 0;
  Colour colour;
};

struct Pose {
  double x = 0, y = 0;  // mm
  double heading = 0;   // rad, counter-clockwise from +x
  Vec2 position() const { return {x, y}; }
  friend bool operator==(const Pose&, const Pose&) = default;
};

// A ray's first surface.
struct SurfaceHit {
  double distance = 0;       // mm from the ray's origin
  double cos_incidence = 1;  // 1 when the ray meets the surface head on
  const Surface* surface = nullptr;
};

// A sound source of the arena file; sound_field.h makes it heard.
struct SoundSpec {
  enum class Kind { kTone, kNoise, kWav };
  static constexpr double kDefaultDb = 70;  // dB SPL at 1 m: a loud voice
  Kind kind = Kind::kTone;
  Vec2 at;
  double hz = 0;              // tone
  double db = kDefaultDb;
  std::string file;           // WAV, looped
  friend bool operator==(const SoundSpec&, const SoundSpec&) = default;
};

// A robot of a several-robot run placed by the arena file: where it stands,
// and the rest of its line (its fitting, which the runner reads).
struct RobotPlacement {
  Pose pose;
  std::vector<std::string> fields;
  int line = 0;
  friend bool operator==(const RobotPlacement&, const RobotPlacement&) = default;
};

struct Arena {
  static constexpr double kDefaultFloorReflectance = 0.8;
  static constexpr double kDefaultAmbientLux = 300;  // an ordinary lit room

  std::optional<Vec2> size;  // the walled rectangle [0, w] x [0, h], if declared
  std::vector<Wall> walls;   // the rectangle's four walls come first
  std::vector<Box> boxes;
  std::vector<Cylinder> cylinders;
  double floor_reflectance = kDefaultFloorReflectance;
  Colour floor_colour{200, 200, 200};
  std::vector<FloorZone> zones;  // later zones paint over earlier ones
  double ambient_lux = kDefaultAmbientLux;
  double north = kPi / 2;  // direction of magnetic north, rad from +x
  Pose start;
  std::vector<SoundSpec> sounds;
  std::vector<RobotPlacement> robots;  // none: a run of one robot

  // Distance from p to the nearest wall or obstacle outline; negative when p
  // lies inside a box or cylinder. +infinity in an empty arena.
  double distance_to_solid(Vec2 p) const;
  // The first surface along the ray from `origin` in direction `angle`
  // within `max_range`.
  std::optional<SurfaceHit> cast(Vec2 origin, double angle, double max_range) const;
  FloorSample floor_at(Vec2 p) const;

  friend bool operator==(const Arena&, const Arena&) = default;
};

}  // namespace world
