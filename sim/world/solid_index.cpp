/*
 * Finds the nearest solid along a ray or around a point without testing every shape. The
 * constructor lists the arena's shapes, bounds each with an upright rectangle, chooses a cell size
 * and records which shapes touch each cell in two flat arrays. A ray query walks the cells in the
 * order the ray crosses them and stops when no later cell can matter; a clearance query visits the
 * cells around the point. Both stamp the shapes they test, so one that spans several cells is
 * tested once. The stamps are shared by const calls, so queries on one index must not overlap.
 */
#include "world/solid_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace world {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// About two shapes to a cell, within a bounded grid.
constexpr double kShapesPerCell = 2;
constexpr double kMaxCells = 4e6;

struct Box2 {
  // Inverted infinities make an empty box: the first add() sets both corners to its point.
  Vec2 lo{kInf, kInf};
  Vec2 hi{-kInf, -kInf};
  void add(Vec2 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
  }
};

}  // namespace

SolidIndex::SolidIndex(const Arena& arena) : arena_(arena) {
  // bounds[s] belongs to shapes_[s]. The two grow in step, and the cells store s as the shape's
  // number.
  std::vector<Box2> bounds;
  for (std::uint32_t i = 0; i < arena.walls.size(); ++i) {
    shapes_.push_back({Shape::kWall, i});
    Box2 b;
    b.add(arena.walls[i].a);
    b.add(arena.walls[i].b);
    bounds.push_back(b);
  }
  for (std::uint32_t i = 0; i < arena.boxes.size(); ++i) {
    shapes_.push_back({Shape::kBox, i});
    Box2 b;
    for (Vec2 c : arena.boxes[i].corners()) b.add(c);
    bounds.push_back(b);
  }
  for (std::uint32_t i = 0; i < arena.cylinders.size(); ++i) {
    shapes_.push_back({Shape::kCylinder, i});
    const Cylinder& c = arena.cylinders[i];
    Box2 b;
    b.add(c.centre - Vec2{c.radius, c.radius});
    b.add(c.centre + Vec2{c.radius, c.radius});
    bounds.push_back(b);
  }
  // 0 marks a shape as not yet visited; begin_query() never leaves the stamp at 0.
  visited_.assign(shapes_.size(), 0);
  // No cells exist in this case, so both queries return before they touch the cell arrays.
  if (shapes_.empty()) return;

  Box2 all;
  for (const Box2& b : bounds) {
    all.add(b.lo);
    all.add(b.hi);
  }
  const double w = all.hi.x - all.lo.x;
  const double h = all.hi.y - all.lo.y;
  const double n = static_cast<double>(shapes_.size());
  // The first term aims at n / 2 cells: 8 shapes over 1000 by 800 give sqrt(800000 * 2 / 8), about
  // 447 mm. The second limits a long thin layout to about 1000 cells a side, and the last keeps
  // the cell at 1 mm or more even when a lone upright wall has no area.
  cell_ = std::max({std::sqrt(std::max(w * h, 1.0) * kShapesPerCell / n), 1e-3 * std::max(w, h), 1.0});
  for (;;) {
    // The + 1 covers the far edge when w is an exact multiple of the cell, as 1000 / 500 gives 3
    // columns, and leaves one column when w is 0.
    nx_ = static_cast<int>(w / cell_) + 1;
    ny_ = static_cast<int>(h / cell_) + 1;
    if (static_cast<double>(nx_) * ny_ <= kMaxCells) break;
    cell_ *= 1.5;
  }
  // The cell lookups read min_, cell_, nx_ and ny_, so all four must be settled before the passes
  // below.
  min_ = all.lo;

  // Two passes: count, then place (cells as one flat array). A shape goes
  // into every cell its bounds touch, widened a little so that a shape on a
  // cell border is in both cells whatever the rounding of a ray's path.
  const double eps = 1e-6 * cell_;
  auto range = [&](const Box2& b, int& x0, int& x1, int& y0, int& y1) {
    x0 = cell_x(b.lo.x - eps);
    x1 = cell_x(b.hi.x + eps);
    y0 = cell_y(b.lo.y - eps);
    y1 = cell_y(b.hi.y + eps);
  };
  // One entry more than there are cells. Counts go in at c + 1, so the running sum leaves the
  // start of cell c at c and the total at the end: counts 2, 0, 3 become 0, 2, 2, 5.
  cell_start_.assign(static_cast<std::size_t>(nx_) * ny_ + 1, 0);
  for (const Box2& b : bounds) {
    int x0, x1, y0, y1;
    range(b, x0, x1, y0, y1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) ++cell_start_[static_cast<std::size_t>(y) * nx_ + x + 1];
  }
  for (std::size_t c = 1; c < cell_start_.size(); ++c) cell_start_[c] += cell_start_[c - 1];
  cell_shapes_.resize(cell_start_.back());
  // The next free slot of each cell, kept apart so that cell_start_ survives the filling.
  std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
  for (std::uint32_t s = 0; s < bounds.size(); ++s) {
    int x0, x1, y0, y1;
    // Must give the same cells as the counting pass, or a cell would overrun into its neighbour's
    // slots.
    range(bounds[s], x0, x1, y0, y1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) cell_shapes_[fill[static_cast<std::size_t>(y) * nx_ + x]++] = s;
  }
}

// Positions beyond the grid fall into the border column, so callers may pass widened bounds.
int SolidIndex::cell_x(double x) const {
  return std::clamp(static_cast<int>(std::floor((x - min_.x) / cell_)), 0, nx_ - 1);
}

int SolidIndex::cell_y(double y) const {
  return std::clamp(static_cast<int>(std::floor((y - min_.y) / cell_)), 0, ny_ - 1);
}

// Raising the stamp makes the marks of all earlier queries stale without touching them.
void SolidIndex::begin_query() const {
  if (++stamp_ == 0) {  // wrapped: forget every old stamp
    std::fill(visited_.begin(), visited_.end(), 0);
    stamp_ = 1;
  }
}

// Tests and marks in one step, so a shape must be used as soon as this returns true.
bool SolidIndex::first_visit(std::uint32_t shape) const {
  if (visited_[shape] == stamp_) return false;
  visited_[shape] = stamp_;
  return true;
}

// Replaces best if the shape is nearer, or equally near and earlier in the scan order. The grid
// meets shapes in cell order, so without that number a ray into a corner shared by two walls could
// report the other wall's surface.
void SolidIndex::consider(std::uint32_t s, Vec2 o, Vec2 d, double max_range,
                          std::optional<Candidate>& best) const {
  const Shape& shape = shapes_[s];
  auto take = [&](std::optional<RayHit> hit, const Surface& surface, std::uint32_t order) {
    if (!hit || hit->distance > max_range) return;
    if (!best || hit->distance < best->distance || (hit->distance == best->distance && order < best->order))
      best = Candidate{hit->distance, order, SurfaceHit{hit->distance, hit->cos_incidence, &surface}};
  };
  // The scan's order: walls, then each box's sides in turn, then cylinders.
  switch (shape.kind) {
    case Shape::kWall: {
      const Wall& w = arena_.walls[shape.index];
      take(ray_segment(o, d, w.a, w.b), w.surface, shape.index);
      break;
    }
    case Shape::kBox: {
      const Box& b = arena_.boxes[shape.index];
      const auto c = b.corners();
      // With 4 walls, box 1 starts at 4 + 4 * 1 = 8 and its sides take 8 to 11.
      const auto first_side = static_cast<std::uint32_t>(arena_.walls.size() + 4 * shape.index);
      for (std::uint32_t i = 0; i < c.size(); ++i)
        take(ray_segment(o, d, c[i], c[(i + 1) % c.size()]), b.surface, first_side + i);
      break;
    }
    case Shape::kCylinder: {
      const Cylinder& c = arena_.cylinders[shape.index];
      take(ray_circle(o, d, c.centre, c.radius), c.surface,
           static_cast<std::uint32_t>(arena_.walls.size() + 4 * arena_.boxes.size() + shape.index));
      break;
    }
  }
}

std::optional<SurfaceHit> SolidIndex::cast(Vec2 origin, double angle, double max_range) const {
  if (shapes_.empty()) return std::nullopt;
  const Vec2 d = unit(angle);
  // The part of the ray inside the grid, widened as the shapes' bounds are:
  // a scan may meet a shape a rounding error outside its bounds.
  const double eps = 1e-6 * cell_;
  const Vec2 hi = min_ + Vec2{nx_ * cell_, ny_ * cell_};
  // Each axis narrows t0 to t1 to the stretch between its two edges. Starting at 0 leaves out
  // whatever lies behind the origin.
  double t0 = 0, t1 = max_range;
  for (int axis = 0; axis < 2; ++axis) {
    const double o = axis == 0 ? origin.x : origin.y;
    const double v = axis == 0 ? d.x : d.y;
    const double lo_edge = (axis == 0 ? min_.x : min_.y) - eps;
    const double hi_edge = (axis == 0 ? hi.x : hi.y) + eps;
    // A ray parallel to these edges would divide by zero; it lies between them for its whole
    // length or not at all.
    if (v == 0) {
      if (o < lo_edge || o > hi_edge) return std::nullopt;
      continue;
    }
    double a = (lo_edge - o) / v, b = (hi_edge - o) / v;
    // Travelling towards smaller values, the ray meets the high edge first.
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  }
  if (t0 > t1) return std::nullopt;

  const Vec2 entry = origin + d * t0;
  int ix = cell_x(entry.x), iy = cell_y(entry.y);
  const int step_x = d.x > 0 ? 1 : d.x < 0 ? -1 : 0;
  const int step_y = d.y > 0 ? 1 : d.y < 0 ? -1 : 0;
  // Distance along the ray to the next cell border on one axis. From 250 with v = 1, cells of 100
  // and lo = 0, i is 2 and the border at 300 is 50 away. Without movement on the axis it is
  // infinite, so that axis is not stepped.
  auto next_edge = [&](int i, int step, double lo, double o, double v) {
    return step == 0 ? kInf : (lo + (i + (step > 0 ? 1 : 0)) * cell_ - o) / v;
  };
  double t_x = next_edge(ix, step_x, min_.x, origin.x, d.x);
  double t_y = next_edge(iy, step_y, min_.y, origin.y, d.y);
  const double dt_x = step_x == 0 ? kInf : cell_ / std::abs(d.x);
  const double dt_y = step_y == 0 ? kInf : cell_ / std::abs(d.y);

  begin_query();
  std::optional<Candidate> best;
  for (;;) {
    const std::size_t c = static_cast<std::size_t>(iy) * nx_ + ix;
    for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k)
      if (first_visit(cell_shapes_[k])) consider(cell_shapes_[k], origin, d, max_range, best);
    // A long shape may be hit well beyond this cell, with a nearer one still to come, so a hit is
    // final only before this point. One at exactly t_exit is not, since a shape in the next cell
    // may win the tie.
    const double t_exit = std::min(t_x, t_y);
    // A hit before the cell's far side is the first: later cells lie beyond.
    if ((best && best->distance < t_exit) || t_exit > t1) break;
    // A ray through a cell corner has equal distances: it steps in y now and in x on the next
    // turn.
    if (t_x < t_y) {
      ix += step_x;
      t_x += dt_x;
    } else {
      iy += step_y;
      t_y += dt_y;
    }
    if (ix < 0 || ix >= nx_ || iy < 0 || iy >= ny_) break;
  }
  if (!best) return std::nullopt;
  return best->hit;
}

// Negative inside a cylinder: 10 mm from the centre of a post of radius 25 gives -15. A wall has
// no inside and gives 0 at least.
double SolidIndex::distance_to(std::uint32_t s, Vec2 p) const {
  const Shape& shape = shapes_[s];
  switch (shape.kind) {
    case Shape::kWall: return distance_to_segment(p, arena_.walls[shape.index].a, arena_.walls[shape.index].b);
    case Shape::kBox: return arena_.boxes[shape.index].signed_distance(p);
    case Shape::kCylinder:
      return length(p - arena_.cylinders[shape.index].centre) - arena_.cylinders[shape.index].radius;
  }
  return kInf;
}

double SolidIndex::distance_to_solid(Vec2 p, double reach) const {
  if (shapes_.empty()) return kInf;
  // Nothing of the grid within reach.
  const Vec2 hi = min_ + Vec2{nx_ * cell_, ny_ * cell_};
  if (p.x + reach < min_.x || p.y + reach < min_.y || p.x - reach > hi.x || p.y - reach > hi.y) return kInf;
  begin_query();
  double best = kInf;
  // The cells under a square of half-width reach around p. A solid closer than reach has bounds in
  // one of them; shapes farther off may turn up too, and their true distance is returned.
  const int x0 = cell_x(p.x - reach), x1 = cell_x(p.x + reach);
  const int y0 = cell_y(p.y - reach), y1 = cell_y(p.y + reach);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const std::size_t c = static_cast<std::size_t>(y) * nx_ + x;
      for (std::uint32_t k = cell_start_[c]; k < cell_start_[c + 1]; ++k)
        if (first_visit(cell_shapes_[k])) best = std::min(best, distance_to(cell_shapes_[k], p));
    }
  return best;
}

}  // namespace world
