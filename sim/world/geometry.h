// Plane geometry of the arena: millimetres, x to the right, y up, angles in
// radians counter-clockwise from +x.
#pragma once

#include <cmath>
#include <numbers>
#include <optional>

namespace world {

inline constexpr double kPi = std::numbers::pi;

struct Vec2 {
  double x = 0;
  double y = 0;

  friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
  friend constexpr Vec2 operator*(double k, Vec2 a) { return {a.x * k, a.y * k}; }
  friend constexpr bool operator==(Vec2 a, Vec2 b) = default;
};

constexpr double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
constexpr double cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
inline double length(Vec2 a) { return std::hypot(a.x, a.y); }
inline Vec2 unit(double angle) { return {std::cos(angle), std::sin(angle)}; }
inline Vec2 rotate(Vec2 a, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return {c * a.x - s * a.y, s * a.x + c * a.y};
}

// The angle folded into (-pi, pi].
inline double wrap_angle(double a) {
  a = std::remainder(a, 2 * kPi);
  return a <= -kPi ? a + 2 * kPi : a;
}

inline double distance_to_segment(Vec2 p, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const double len2 = dot(ab, ab);
  double t = len2 > 0 ? dot(p - a, ab) / len2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return length(p - (a + ab * t));
}

// A ray meeting a surface: distance along the ray and the cosine of the
// angle between the ray and the surface normal (1 when head on).
struct RayHit {
  double distance = 0;
  double cos_incidence = 1;
};

// Ray from `o` along unit vector `d` against segment ab.
inline std::optional<RayHit> ray_segment(Vec2 o, Vec2 d, Vec2 a, Vec2 b) {
  const Vec2 ab = b - a;
  const double denom = cross(d, ab);
  if (denom == 0) return std::nullopt;  // parallel: a grazing ray sees nothing
  const Vec2 ao = a - o;
  const double t = cross(ao, ab) / denom;
  const double u = cross(ao, d) / denom;
  if (t < 0 || u < 0 || u > 1) return std::nullopt;
  return RayHit{t, std::abs(denom) / length(ab)};
}

// Ray from `o` along unit vector `d` against the outside of a circle. A ray
// starting inside sees the circle's wall from within.
inline std::optional<RayHit> ray_circle(Vec2 o, Vec2 d, Vec2 c, double r) {
  const Vec2 oc = o - c;
  const double b = dot(oc, d);
  const double q = dot(oc, oc) - r * r;
  const double disc = b * b - q;
  if (disc < 0) return std::nullopt;
  const double root = std::sqrt(disc);
  double t = -b - root;
  if (t < 0) t = -b + root;
  if (t < 0) return std::nullopt;
  const Vec2 n = (o + d * t - c) * (1 / r);
  return RayHit{t, std::abs(dot(n, d))};
}

}  // namespace world
