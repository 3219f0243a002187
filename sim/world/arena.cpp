/*
 * Answers geometric questions about the arena: how far a point is from anything solid, what a ray
 * meets first and what the floor looks like at a point. Arena goes through its walls, boxes,
 * cylinders and zones one by one and leaves the shape's own geometry to Box, FloorZone and the
 * geometry helpers. Nothing is cached or changed, so edits to the arena count from the next call.
 */
#include "world/arena.h"

#include <algorithm>
#include <limits>

namespace world {

// Neighbours in the result share an edge, which cast() relies on. An unturned 4 by 2 box at the
// origin gives (-2,-1), (2,-1), (2,1), (-2,1).
std::array<Vec2, 4> Box::corners() const {
  const Vec2 hx = rotate({width / 2, 0}, angle);
  const Vec2 hy = rotate({0, depth / 2}, angle);
  return {centre - hx - hy, centre + hx - hy, centre + hx + hy, centre - hx + hy};
}

// Works in the box's own frame. For a 4 by 2 box, (5, 5) gives dx 3, dy 4 and distance 5; the
// centre gives -2 and -1, so -1, the nearest side.
double Box::signed_distance(Vec2 p) const {
  const Vec2 q = rotate(p - centre, -angle);
  const double dx = std::abs(q.x) - width / 2;
  const double dy = std::abs(q.y) - depth / 2;
  const double outside = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
  return outside + std::min(std::max(dx, dy), 0.0);
}

bool FloorZone::contains(Vec2 p) const {
  switch (shape) {
    case Shape::kRect:
      // The corners may be given in any order, and edges count as inside.
      return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
             p.y <= std::max(a.y, b.y);
    case Shape::kDisc:
      return length(p - a) <= size;
    case Shape::kStripe:
      return distance_to_segment(p, a, b) <= size / 2;
  }
  return false;
}

double Arena::distance_to_solid(Vec2 p) const {
  double best = std::numeric_limits<double>::infinity();
  for (const Wall& w : walls) best = std::min(best, distance_to_segment(p, w.a, w.b));
  for (const Box& b : boxes) best = std::min(best, b.signed_distance(p));
  for (const Cylinder& c : cylinders) best = std::min(best, length(p - c.centre) - c.radius);
  return best;
}

std::optional<SurfaceHit> Arena::cast(Vec2 origin, double angle, double max_range) const {
  const Vec2 d = unit(angle);
  std::optional<SurfaceHit> best;
  // Keeps the nearest hit, and on a tie the earlier one. The surface pointer leads into this
  // arena, so it holds only while the arena's shapes stay in place.
  auto consider = [&](std::optional<RayHit> hit, const Surface& s) {
    if (!hit || hit->distance > max_range) return;
    if (!best || hit->distance < best->distance)
      best = SurfaceHit{hit->distance, hit->cos_incidence, &s};
  };
  for (const Wall& w : walls) consider(ray_segment(origin, d, w.a, w.b), w.surface);
  for (const Box& b : boxes) {
    const auto c = b.corners();
    for (std::size_t i = 0; i < c.size(); ++i)
      consider(ray_segment(origin, d, c[i], c[(i + 1) % c.size()]), b.surface);
  }
  for (const Cylinder& c : cylinders)
    consider(ray_circle(origin, d, c.centre, c.radius), c.surface);
  return best;
}

FloorSample Arena::floor_at(Vec2 p) const {
  // Searched from the last zone back, so the first match is the one painted on top.
  for (auto z = zones.rbegin(); z != zones.rend(); ++z)
    if (z->contains(p)) return {z->reflectance, z->colour};
  return {floor_reflectance, floor_colour};
}

}  // namespace world
