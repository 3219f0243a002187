/*
 * Turns wheel half-steps into a pose and answers what the sensors ask about it. Each half-step
 * moves the pose at once and is also logged with its time and outcome in that wheel's ring. Speed,
 * yaw rate and acceleration come from those logs, not from the pose, so they can be asked for at a
 * slightly earlier time. Clearances and ray casts merge the arena's solids with the other robots'
 * discs. Half-steps of a wheel must arrive in time order, because lookups walk back from the
 * newest.
 */
#include "world/world.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace world {
namespace {

constexpr double kNsPerSecond = 1e9;

}  // namespace

const World::Step* World::latest(const WheelState& w, vm::Time t, std::size_t k) {
  const std::size_t n = w.count < kHistory ? w.count : kHistory;
  // With steps at 10, 20 and 30, t = 25 and k = 1, i stops at 1 (the step at 20) and the step at
  // 10 is returned. The test against n keeps k from reaching slots that were not filled or were
  // overwritten.
  for (std::size_t i = 0; i < n; ++i)
    if (w.back(i).t <= t) return i + k < n ? &w.back(i + k) : nullptr;
  return nullptr;
}

World::World(Arena arena) : arena_(std::move(arena)), pose_(arena_.start) {}

void World::place(const Pose& p) {
  pose_ = {p.x, p.y, wrap_angle(p.heading)};
  // Emptying the rings makes motion() report rest until new steps arrive; the net counts carry on.
  for (WheelState& w : wheels_) w.count = 0;
}

double World::clearance(Vec2 centre) const {
  double d = solids_.distance_to_solid(centre, body::kRadius + kClearanceReach);
  // Only the other disc's radius comes off here; this body's own is subtracted once for walls and
  // discs alike on return.
  for (const Vec2& o : others_) d = std::min(d, length(centre - o) - body::kRadius);
  return d - body::kRadius;
}

bool World::clear_line(Vec2 a, Vec2 b, int skip_a, int skip_b) const {
  const double d = length(b - a);
  if (d <= 0) return true;
  const Vec2 dir = (b - a) * (1 / d);
  if (const auto hit = solids_.cast(a, std::atan2(dir.y, dir.x), d); hit && hit->distance < d) return false;
  for (std::size_t i = 0; i < others_.size(); ++i) {
    if (static_cast<int>(i) == skip_a || static_cast<int>(i) == skip_b) continue;
    if (const auto hit = ray_circle(a, dir, others_[i], body::kRadius); hit && hit->distance < d) return false;
  }
  return true;
}

bool World::touching() const { return clearance(pose_.position()) <= kContactTolerance; }

void World::half_step(Wheel w, int direction, vm::Time t) {
  const double s = direction * body::kHalfStepLength;
  // The other wheel stands still: the body turns about its contact point.
  const double turn = (w == Wheel::kRight ? s : -s) / body::kWheelSpacing;
  const double side = w == Wheel::kRight ? 1 : -1;
  const Vec2 centre = pose_.position();
  // The pivot is the opposite wheel: a right-wheel step turns about a point half the spacing to
  // the left.
  const Vec2 pivot = centre + unit(pose_.heading + kPi / 2) * (side * body::kWheelSpacing / 2);
  const Vec2 moved = pivot + rotate(centre - pivot, turn);

  const double after = clearance(moved);
  // Overlap alone does not block. From a clearance of -3, a step to -2 is accepted and one to -4
  // refused, so an overlapping body can back out.
  const bool blocked = after < 0 && after < clearance(centre);
  if (blocked) {
    ++blocked_;
  } else {
    pose_.x = moved.x;
    pose_.y = moved.y;
  }
  pose_.heading = wrap_angle(pose_.heading + turn);

  WheelState& ws = wheels_[index(w)];
  ws.ring[ws.count % kHistory] = {t, direction, blocked};
  ++ws.count;
  ws.net += direction;
}

Vec2 World::to_world(Vec2 body_point) const {
  return pose_.position() + rotate(body_point, pose_.heading);
}

std::optional<SurfaceHit> World::cast_from_body(Vec2 body_point, double body_angle,
                                                double max_range) const {
  const Vec2 origin = to_world(body_point);
  const double angle = to_world_angle(body_angle);
  auto hit = solids_.cast(origin, angle, max_range);
  if (others_.empty()) return hit;
  const Vec2 dir = unit(angle);
  for (const Vec2& o : others_) {
    const auto h = ray_circle(origin, dir, o, body::kRadius);
    // A body replaces the hit only when strictly nearer, so a tie stays with the wall or obstacle.
    if (!h || h->distance > max_range || (hit && hit->distance <= h->distance)) continue;
    hit = SurfaceHit{h->distance, h->cos_incidence, &kOtherBodySurface};
  }
  return hit;
}

// A stepper wheel turns steadily between its half-steps: its speed is one
// half-step per interval between the last two, until the next one is late.
double World::wheel_speed(const WheelState& w, vm::Time t) const {
  const Step* last = latest(w, t, 0);
  const Step* before = latest(w, t, 1);
  if (last == nullptr || before == nullptr) return 0;
  // Two steps with the same time count as 1 ns apart, which avoids dividing by zero.
  const vm::Time interval = last->t > before->t ? last->t - before->t : 1;
  if (static_cast<double>(t - last->t) > kStopFactor * static_cast<double>(interval)) return 0;
  return last->direction * body::kHalfStepLength * kNsPerSecond / static_cast<double>(interval);
}

bool World::stuck_at(vm::Time t) const {
  const Step* l = latest(wheels_[0], t, 0);
  const Step* r = latest(wheels_[1], t, 0);
  if (l == nullptr) return r != nullptr && r->blocked;
  if (r == nullptr) return l->blocked;
  // The later step decides for the whole body, the left wheel's on a tie; one free step therefore
  // ends the stuck state.
  return l->t >= r->t ? l->blocked : r->blocked;
}

double World::body_speed(vm::Time t) const {
  if (stuck_at(t)) return 0;
  return (wheel_speed(wheels_[0], t) + wheel_speed(wheels_[1], t)) / 2;
}

Motion World::motion(vm::Time t) const {
  Motion m;
  m.speed = body_speed(t);
  m.yaw_rate = (wheel_speed(wheels_[1], t) - wheel_speed(wheels_[0], t)) / body::kWheelSpacing;
  const double earlier = t >= kAccelWindow ? body_speed(t - kAccelWindow) : 0;
  m.accel_forward = (m.speed - earlier) * kNsPerSecond / static_cast<double>(kAccelWindow);
  // Centripetal acceleration, v times yaw rate: positive, to the left, when driving forward in a
  // left turn.
  m.accel_lateral = m.speed * m.yaw_rate;
  return m;
}

}  // namespace world
