// The grid over the arena's solids answers exactly as the arena's own scan
// of every shape: the same first surface, distance and incidence for any
// ray, the same clearance wherever it is below the reach asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "world/arena.h"
#include "world/arena_file.h"
#include "world/solid_index.h"

namespace world {
namespace {

constexpr double kDeg = kPi / 180;

// A walled floor crowded with boxes and posts, some overlapping, some on
// the grid's likely cell borders, plus a diagonal wall.
Arena crowded(unsigned seed, int obstacles) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(0, 2000), y(0, 1500), size(5, 80), angle(0, 2 * kPi);
  Arena a = *parse_arena("arena 2000 1500\nstart 1000 750 0\n").arena;
  a.walls.push_back({{100, 100}, {1900, 1400}, {}});
  for (int i = 0; i < obstacles; ++i) {
    if (i % 3 == 0) a.cylinders.push_back({{x(rng), y(rng)}, size(rng) / 2, {0.1 + 0.001 * i, {}}});
    else a.boxes.push_back({{x(rng), y(rng)}, size(rng), size(rng), i % 2 ? angle(rng) : 0, {0.2 + 0.001 * i, {}}});
  }
  // Axis-aligned sides exactly on round coordinates.
  a.boxes.push_back({{500, 500}, 100, 100, 0, {}});
  a.boxes.push_back({{600, 500}, 100, 100, 0, {}});
  return a;
}

TEST(SolidIndex, EveryRayMeetsWhatTheFullScanMeets) {
  for (const int obstacles : {0, 1, 30, 3000}) {
    const Arena a = crowded(7u + static_cast<unsigned>(obstacles), obstacles);
    const SolidIndex index(a);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> x(-300, 2300), y(-300, 1800), angle(-kPi, kPi), range(1, 3000);
    for (int i = 0; i < 20000; ++i) {
      // Some rays along the axes and from cell-border coordinates.
      const Vec2 o = i % 5 == 0 ? Vec2{std::round(x(rng) / 50) * 50, std::round(y(rng) / 50) * 50}
                                : Vec2{x(rng), y(rng)};
      const double th = i % 7 == 0 ? (i % 4) * 90 * kDeg : angle(rng);
      const double r = range(rng);
      const auto want = a.cast(o, th, r);
      const auto got = index.cast(o, th, r);
      ASSERT_EQ(want.has_value(), got.has_value())
          << obstacles << " obstacles, ray " << i << " from " << o.x << "," << o.y << " at " << th << " rad";
      if (!want) continue;
      ASSERT_EQ(want->distance, got->distance) << obstacles << " obstacles, ray " << i;
      ASSERT_EQ(want->cos_incidence, got->cos_incidence);
      ASSERT_EQ(want->surface, got->surface);
    }
  }
}

TEST(SolidIndex, ClearanceIsExactBelowTheReach) {
  for (const int obstacles : {0, 30, 3000}) {
    const Arena a = crowded(3u, obstacles);
    const SolidIndex index(a);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(-100, 2100), y(-100, 1600);
    for (int i = 0; i < 20000; ++i) {
      const Vec2 p{x(rng), y(rng)};
      const double want = a.distance_to_solid(p);
      const double got = index.distance_to_solid(p, 45);
      if (want < 45) ASSERT_EQ(want, got) << obstacles << " obstacles, point " << i;
      else ASSERT_GE(got, 45) << obstacles << " obstacles, point " << i;
    }
  }
}

}  // namespace
}  // namespace world
