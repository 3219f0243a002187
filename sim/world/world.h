// The world around the robot: the arena and the robot's body in it. The body
// moves one wheel half-step at a time (as the motor decoder reports them) and
// the sensor models ask the world what they see.
//
// Walls are solid: a half-step that would push the body disc into a wall or
// obstacle leaves its centre where it is and only turns it as the step would
// (the wheels slip), so the pose never penetrates. Such steps are counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vm_time.h"
#include "world/arena.h"
#include "world/body.h"
#include "world/solid_index.h"

namespace world {

enum class Wheel { kLeft = 0, kRight = 1 };

// The body's motion in its own frame, as an IMU fixed to it feels it without
// gravity.
struct Motion {
  double speed = 0;          // mm/s, forward
  double yaw_rate = 0;       // rad/s, counter-clockwise seen from above
  double accel_forward = 0;  // mm/s^2
  double accel_lateral = 0;  // mm/s^2, towards the robot's left
};

class World {
 public:
  // Within this clearance the body counts as touching.
  static constexpr double kContactTolerance = 0.1;  // mm
  // Accelerations are speed differences over this window.
  static constexpr vm::Time kAccelWindow = 20 * vm::kMillisecond;
  // A wheel whose next half-step is this many intervals late has stopped.
  static constexpr double kStopFactor = 1.5;
  // Clearances are exact below this; steps and contacts need no more.
  static constexpr double kClearanceReach = 10;  // mm

  explicit World(Arena arena);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const Arena& arena() const { return arena_; }
  void set_ambient_lux(double lux) { arena_.ambient_lux = lux; }

  // ---- The body.
  const Pose& pose() const { return pose_; }
  // Puts the robot somewhere (a test, a user moving it by hand); forgets
  // its motion. The pose is taken as given, even inside an obstacle; from
  // there only steps that do not go deeper succeed.
  void place(const Pose& p);

  // One half-step of one wheel at time `t`: `direction` +1 forward, -1 back.
  void half_step(Wheel w, int direction, vm::Time t);

  // Net half-steps each wheel has turned, forward positive.
  std::int64_t half_steps(Wheel w) const { return wheels_[index(w)].net; }
  // Whether the body disc is in contact with a wall or obstacle.
  bool touching() const;
  // Half-steps so far whose translation a wall refused.
  std::uint64_t blocked_half_steps() const { return blocked_; }

  // ---- What sensors see. Body frame: x forward, y to the left, mm.
  Vec2 to_world(Vec2 body_point) const;
  double to_world_angle(double body_angle) const { return pose_.heading + body_angle; }
  // The first surface along a ray from a point of the body.
  std::optional<SurfaceHit> cast_from_body(Vec2 body_point, double body_angle,
                                           double max_range) const;
  FloorSample floor_under(Vec2 body_point) const { return arena_.floor_at(to_world(body_point)); }
  // Direction of magnetic north in the body frame.
  double north_in_body() const { return wrap_angle(arena_.north - pose_.heading); }
  double ambient_lux() const { return arena_.ambient_lux; }
  Motion motion(vm::Time t) const;

  // ---- Other robots in the same arena, discs of the body's size: solid for
  // this body's steps and seen by its sensors' rays. None in a run of one.
  static constexpr Surface kOtherBodySurface{0.5, {40, 40, 40}};
  void set_other_bodies(std::vector<Vec2> centres) { others_ = std::move(centres); }
  const std::vector<Vec2>& other_bodies() const { return others_; }
  // Whether nothing solid lies between two points: no wall or obstacle, and
  // no other body but those numbered `skip_a` and `skip_b` (-1 for none).
  bool clear_line(Vec2 a, Vec2 b, int skip_a = -1, int skip_b = -1) const;

 private:
  // The last half-steps of a wheel, enough to cover kAccelWindow at the
  // motors' top rate.
  static constexpr std::size_t kHistory = 128;
  struct Step {
    vm::Time t = 0;
    int direction = 0;
    bool blocked = false;
  };
  struct WheelState {
    std::array<Step, kHistory> ring{};
    std::size_t count = 0;  // steps recorded since the last place()
    std::int64_t net = 0;
    const Step& back(std::size_t k) const { return ring[(count - 1 - k) % kHistory]; }
  };

  // The latest step at or before `t`, or the k-th one before that.
  static const Step* latest(const WheelState& w, vm::Time t, std::size_t k);
  static std::size_t index(Wheel w) { return static_cast<std::size_t>(w); }
  double clearance(Vec2 centre) const;
  double wheel_speed(const WheelState& w, vm::Time t) const;
  double body_speed(vm::Time t) const;
  bool stuck_at(vm::Time t) const;

  Arena arena_;
  SolidIndex solids_{arena_};  // after arena_, which it indexes
  Pose pose_;
  std::array<WheelState, 2> wheels_{};
  std::uint64_t blocked_ = 0;
  std::vector<Vec2> others_;
};

}  // namespace world
