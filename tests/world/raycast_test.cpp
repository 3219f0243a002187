// What the sensors ask the arena: the first surface along a ray, and the
// floor under a point.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "world/arena.h"
#include "world/world.h"

namespace world {
namespace {

constexpr double kDeg = kPi / 180;

// A wall at x = 200, a box above it, a square turned 45 degrees (a diamond)
// below it and a post on the other side of the origin.
Arena scene() {
  Arena a;
  a.walls.push_back({{200, -100}, {200, 100}, {0.9, {}}});
  a.boxes.push_back({{300, 300}, 100, 40, 0, {0.5, {}}});
  a.boxes.push_back({{300, -300}, 100, 100, 45 * kDeg, {0.4, {}}});
  a.cylinders.push_back({{-300, 0}, 20, {0.3, {}}});
  return a;
}

struct Ray {
  const char* name;
  Vec2 origin;
  double angle_deg;
  double max_range;
  std::optional<double> distance;  // nullopt: nothing within range
  double cos_incidence;
  double ir;  // of the surface hit
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Ray& c, std::ostream* os) { *os << c.name; }

class RayCast : public testing::TestWithParam<Ray> {};

TEST_P(RayCast, FindsTheFirstSurface) {
  const Arena a = scene();
  const Ray& r = GetParam();
  const auto hit = a.cast(r.origin, r.angle_deg * kDeg, r.max_range);
  ASSERT_EQ(hit.has_value(), r.distance.has_value());
  if (!hit) return;
  EXPECT_NEAR(hit->distance, *r.distance, 1e-9);
  EXPECT_NEAR(hit->cos_incidence, r.cos_incidence, 1e-9);
  EXPECT_DOUBLE_EQ(hit->surface->ir, r.ir);
}

const double kSqrt2 = std::sqrt(2.0);

INSTANTIATE_TEST_SUITE_P(
    Scene, RayCast,
    testing::Values(
        Ray{"WallHeadOn", {0, 0}, 0, 1000, 200, 1, 0.9},
        Ray{"WallSlanted",
            {0, 0},
            std::atan(0.25) / kDeg,
            1000,
            std::hypot(200, 50),
            4 / std::sqrt(17.0),
            0.9},
        Ray{"PastTheWallsEnd", {0, 0}, 30, 1000, std::nullopt, 0, 0},
        Ray{"BeyondRange", {0, 0}, 0, 199, std::nullopt, 0, 0},
        Ray{"JustInRange", {0, 0}, 0, 200, 200, 1, 0.9},
        Ray{"Behind", {0, 0}, 180, 250, std::nullopt, 0, 0},
        Ray{"BoxFace", {300, 400}, -90, 1000, 80, 1, 0.5},
        Ray{"BoxSide", {0, 300}, 0, 1000, 250, 1, 0.5},
        Ray{"BoxFromInside", {300, 300}, 0, 1000, 50, 1, 0.5},
        Ray{"TurnedBoxNearCorner", {0, -299}, 0, 1000, 300 - 50 * kSqrt2 + 1, 1 / kSqrt2, 0.4},
        Ray{"TurnedBoxFace", {300 - 200, -300 - 200}, 45, 1000, 200 * kSqrt2 - 50, 1, 0.4},
        Ray{"Post", {0, 0}, 180, 1000, 280, 1, 0.3},
        Ray{"PostGrazed", {0, 10}, 180, 1000, 300 - std::sqrt(300.0), std::sqrt(300.0) / 20, 0.3},
        Ray{"PostMissed", {0, 21}, 180, 1000, std::nullopt, 0, 0},
        Ray{"NearestOfTwo", {-400, 0}, 0, 1000, 80, 1, 0.3}),
    [](const testing::TestParamInfo<Ray>& info) { return std::string(info.param.name); });

TEST(RayCast, FromTheBodyFollowsThePose) {
  World w(scene());
  w.place({100, 0, kPi / 2});
  // Looking right (-90 in the body) from the rim sees the wall 65 mm away.
  const auto hit = w.cast_from_body({0, -body::kRadius}, -kPi / 2, 1000);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->distance, 200 - 100 - body::kRadius, 1e-9);
}

TEST(Floor, LaterPaintCoversEarlierPaint) {
  Arena a;
  a.floor_reflectance = 0.8;
  a.zones.push_back(
      {FloorZone::Shape::kRect, {0, 0}, {100, -100}, 0, 0.2, {}});  // corners any way round
  a.zones.push_back({FloorZone::Shape::kDisc, {100, -100}, {}, 30, 0.5, {}});
  a.zones.push_back({FloorZone::Shape::kStripe, {-200, 50}, {200, 50}, 10, 0.05, {}});
  struct Case {
    Vec2 p;
    double reflectance;
  };
  for (const Case c :
       {Case{{50, -50}, 0.2}, Case{{95, -95}, 0.5}, Case{{120, -100}, 0.5}, Case{{131, -100}, 0.8},
        Case{{0, 54.9}, 0.05}, Case{{0, 55.1}, 0.8}, Case{{206, 50}, 0.8}, Case{{-500, -500}, 0.8}})
    EXPECT_DOUBLE_EQ(a.floor_at(c.p).reflectance, c.reflectance) << c.p.x << "," << c.p.y;

  World w(a);
  w.place({50, -50 - 20, kPi / 2});
  EXPECT_DOUBLE_EQ(w.floor_under({20, 0}).reflectance, 0.2);  // 20 mm ahead of the centre
}

}  // namespace
}  // namespace world
