#include "devices/imu_physics.h"

#include <cmath>
#include <numbers>
#include <random>

namespace sim {

ImuPhysics::ImuPhysics(const world::World& world, Options options) : world_(world), options_(options) {
  std::mt19937_64 rng(options.seed ^ 0x1A2B3C4D5E6F7081ULL);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double& b : accel_bias_) b = unit(rng) * kMaxAccelBias * options.bias_scale;
  for (double& b : gyro_bias_) b = unit(rng) * kMaxGyroBias * options.bias_scale;
}

Mpu9250::Inputs ImuPhysics::at(vm::Time t) const {
  const world::Motion m = world_.motion(t);
  Mpu9250::Inputs in;

  // Specific force: the body's acceleration minus gravity, which points
  // down in the tilted body.
  const double sp = std::sin(nose_down_), cp = std::cos(nose_down_);
  const double sr = std::sin(left_down_), cr = std::cos(left_down_);
  const Axes3 gravity_body = {kGravity * sp * cr, kGravity * sr, -kGravity * cp * cr};
  const Axes3 force_body = {m.accel_forward / 1000.0 - gravity_body[0],
                                     m.accel_lateral / 1000.0 - gravity_body[1], -gravity_body[2]};
  in.acceleration = to_package(force_body);
  for (int i = 0; i < 3; ++i) in.acceleration[i] += accel_bias_[i];

  in.angular_rate = to_package({0.0, 0.0, m.yaw_rate});
  for (int i = 0; i < 3; ++i) in.angular_rate[i] += gyro_bias_[i];

  const double north = world_.north_in_body();
  const Axes3 field_body = {kEarthHorizontalUt * std::cos(north), kEarthHorizontalUt * std::sin(north),
                                     -kEarthDownUt};
  Axes3 field = to_package(field_body);
  if (options_.magnetic_distortion) {
    // In the AK8963's axes (x = package y, y = package x, z = -package z).
    Axes3 ak = {field[1], field[0], -field[2]};
    for (int i = 0; i < 3; ++i) ak[i] = ak[i] / kMagScale[i] + kMagOffsetUt[i];
    field = {ak[1], ak[0], -ak[2]};
  }
  in.magnetic_field = field;

  const double seconds = static_cast<double>(t) / static_cast<double>(vm::kSecond);
  in.temperature = kRoomC + kSelfHeatingC * (1.0 - std::exp(-seconds / kWarmUpSeconds));
  return in;
}

namespace {

using Quaternion = std::array<double, 4>;

Quaternion multiply(const Quaternion& a, const Quaternion& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
          a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
          a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// A turn by `angle` about axis 1 (x), 2 (y) or 3 (z).
Quaternion turn(int axis, double angle) {
  Quaternion q{std::cos(angle / 2), 0, 0, 0};
  q[static_cast<std::size_t>(axis)] = std::sin(angle / 2);
  return q;
}

}  // namespace

std::array<double, 4> ImuPhysics::orientation() const {
  // Package to body (a quarter turn), the tilt (left side down, then nose
  // down), the heading in the arena, and the arena to east-north-up.
  const double to_enu = std::numbers::pi / 2 - world_.arena().north;
  Quaternion q = multiply(turn(3, to_enu + world_.pose().heading), turn(1, -left_down_));
  q = multiply(q, turn(2, nose_down_));
  q = multiply(q, turn(3, std::numbers::pi / 2));
  if (q[0] < 0)
    for (double& c : q) c = -c;
  return q;
}

bool ImuPhysics::at_rest(vm::Time t) const {
  const world::Motion m = world_.motion(t);
  return m.speed == 0 && m.yaw_rate == 0;
}

}  // namespace sim
