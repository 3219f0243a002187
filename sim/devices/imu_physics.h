// What the robot's IMU feels, from the world: the specific force (gravity and
// the body's own acceleration), the rotation rate, the earth's magnetic field
// turned by the heading and bent by the robot's own magnetic parts, and the
// chip's temperature. The chip model adds its own seeded noise; this adds the
// seeded zero offsets every real unit has (the firmware's calibrations remove
// them).
//
// Mounting: the package's x axis points to the robot's left, its y axis
// backwards and its z axis up. With the firmware's fixed conversions this
// makes the orientation display light the downhill LED and the compass the
// LED nearest north.
//
// The robot's magnetic environment (motor magnets, speaker, battery) is
// modelled as the distortion its factory magnetometer calibration undoes: in
// the AK8963's axes the sensor sees field / kMagScale + kMagOffset.
#pragma once

#include <array>
#include <cstdint>

#include "devices/mpu9250.h"
#include "vm_time.h"
#include "world/world.h"

namespace sim {

class ImuPhysics {
 public:
  static constexpr double kGravity = 9.80665;  // m/s²
  // The earth's field where the arena is (central Europe), µT.
  static constexpr double kEarthHorizontalUt = 22.0;
  static constexpr double kEarthDownUt = 42.0;
  // The robot's own field and its soft-iron gain, AK8963 axes.
  static constexpr std::array<double, 3> kMagOffsetUt = {37.0, -3.5, 187.0};
  static constexpr std::array<double, 3> kMagScale = {1.43, 0.99, 0.77};
  // The unit's fuse-ROM sensitivity adjustments (about 1.148, 1.097, 1.445).
  static constexpr std::array<std::uint8_t, 3> kMagAsa = {166, 153, 242};
  // The chip warms from the room's temperature after power-on.
  static constexpr double kRoomC = 25.0;
  static constexpr double kSelfHeatingC = 5.0;
  static constexpr double kWarmUpSeconds = 180.0;
  // Largest zero offsets of a unit (uniformly drawn per axis from the seed).
  static constexpr double kMaxAccelBias = 0.3;   // m/s²
  static constexpr double kMaxGyroBias = 0.02;   // rad/s

  struct Options {
    std::uint64_t seed = 1;
    // Scales the zero offsets; 0 gives an ideal unit.
    double bias_scale = 1.0;
    // Whether the robot's magnetic parts bend the field.
    bool magnetic_distortion = true;
  };

  ImuPhysics(const world::World& world, Options options);

  // The chip's inputs at time `t`, in the package's axes.
  Mpu9250::Inputs at(vm::Time t) const;
  // The rotation of the package's axes into east-north-up, as a unit
  // quaternion w, x, y, z.
  std::array<double, 4> orientation() const;
  // Whether the wheels stand still at time `t`.
  bool at_rest(vm::Time t) const;

  // ---- Test face.
  // Tilts the body (the arena is flat): nose down and left side down, rad.
  void set_tilt(double nose_down, double left_down) {
    nose_down_ = nose_down;
    left_down_ = left_down;
  }
  const Axes3& accel_bias() const { return accel_bias_; }
  const Axes3& gyro_bias() const { return gyro_bias_; }

  // Body frame (x forward, y left, z up) to the package's axes.
  static Axes3 to_package(const Axes3& body) { return {body[1], -body[0], body[2]}; }

 private:
  const world::World& world_;
  Options options_;
  Axes3 accel_bias_{};
  Axes3 gyro_bias_{};
  double nose_down_ = 0;
  double left_down_ = 0;
};

}  // namespace sim
