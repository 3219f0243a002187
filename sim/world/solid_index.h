// A uniform grid over the arena's walls and obstacles, so that a ray cast or
// a clearance check looks only at what lies near its path instead of at
// every obstacle. It answers exactly as the arena's own scans do (the same
// geometry, and ties go to the shape the scan meets first), so runs with and
// without it give the same trace.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "world/arena.h"

namespace world {

class SolidIndex {
 public:
  // Keeps a reference to `arena`, whose solids must not change after.
  explicit SolidIndex(const Arena& arena);

  // As Arena::cast.
  std::optional<SurfaceHit> cast(Vec2 origin, double angle, double max_range) const;
  // As Arena::distance_to_solid where that is below `reach`; otherwise some
  // distance of at least `reach` (+infinity when nothing is near).
  double distance_to_solid(Vec2 p, double reach) const;

 private:
  // One shape: a wall, a box (its four sides) or a cylinder, numbered in
  // the order Arena::cast scans them.
  struct Shape {
    enum Kind : std::uint8_t { kWall, kBox, kCylinder } kind;
    std::uint32_t index;
  };
  struct Candidate {
    double distance;
    std::uint32_t order;  // first scanned wins a tie
    SurfaceHit hit;
  };

  int cell_x(double x) const;
  int cell_y(double y) const;
  void consider(std::uint32_t shape, Vec2 origin, Vec2 d, double max_range, std::optional<Candidate>& best) const;
  double distance_to(std::uint32_t shape, Vec2 p) const;
  // Each shape once per query.
  void begin_query() const;
  bool first_visit(std::uint32_t shape) const;

  const Arena& arena_;
  std::vector<Shape> shapes_;
  Vec2 min_{0, 0};
  double cell_ = 1;
  int nx_ = 0, ny_ = 0;
  // Cell c holds shapes cell_shapes_[cell_start_[c] .. cell_start_[c + 1]).
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_shapes_;
  mutable std::vector<std::uint32_t> visited_;  // query stamp per shape
  mutable std::uint32_t stamp_ = 0;
};

}  // namespace world
