// The robot's body as the world sees it: a disc on two wheels driven by
// stepper motors.
#pragma once

#include "world/geometry.h"

namespace world::body {

inline constexpr double kDiameter = 70;  // mm
inline constexpr double kRadius = kDiameter / 2;
inline constexpr double kWheelDiameter = 41;  // mm
inline constexpr double kWheelSpacing = 53;   // mm, between the wheels' contact points

// A motor step is two half-steps (two rows of the phase table).
inline constexpr int kStepsPerTurn = 1000;
inline constexpr int kHalfStepsPerTurn = 2 * kStepsPerTurn;
inline constexpr double kWheelCircumference = kPi * kWheelDiameter;
inline constexpr double kHalfStepLength = kWheelCircumference / kHalfStepsPerTurn;  // mm

}  // namespace world::body
