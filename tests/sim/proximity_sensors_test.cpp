// The proximity phototransistors as the ADC samples them: room light, and
// the emitter's reflection from the nearest surface when it is lit.
#include "devices/proximity_sensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "board_interface.h"
#include "cpu.h"
#include "harness/machine.h"
#include "world/arena.h"

namespace sim {
namespace {

using vm::kMicrosecond;
using vm::kMillisecond;
constexpr double kDeg = world::kPi / 180;

// The board's wiring, written independently of the model.
struct Wiring {
  int channel;
  int port, pad;  // emitter
};
// The index is the sensor number. Rows i and i + 4 name the same emitter output, which the tests
// below rely on when they choose what to light.
constexpr std::array<Wiring, 8> kWiring = {{
    {12, vm::kPortB, 12},
    {13, vm::kPortB, 14},
    {14, vm::kPortE, 2},
    {15, vm::kPortE, 3},
    {9, vm::kPortB, 12},
    {8, vm::kPortB, 14},
    {10, vm::kPortE, 2},
    {11, vm::kPortE, 3},
}};

// Stands in for the firmware: it never returns and only idles, so time passes without anything
// else driving the pins.
void idle_main() {
  for (;;) vm::cpu().idle();
}

// One machine serves every test in the process. Its clock and pin levels therefore carry over from
// test to test, and the fixture has to put the pins into a known state.
harness::Machine& machine() {
  static harness::Machine m(&idle_main);
  return m;
}

constexpr double kWallX = 500;

// A single wall across the x axis at kWallX, facing the robot. `ir` is the share of infrared it
// reflects.
world::Arena wall_arena(double ir = 0.9) {
  world::Arena a;
  a.walls.push_back({{kWallX, -1000}, {kWallX, 1000}, {ir, {}}});
  return a;
}

class ProximityTest : public testing::Test {
 protected:
  ProximityTest() {
    machine();
    // An earlier test may have left emitters lit. They are switched off and given a millisecond to
    // go dark before the model is attached.
    for (const Wiring& w : kWiring) vm::board_interface().pins.resolved(w.port, w.pad, false);
    machine().run_for(kMillisecond);
    prox_.emplace(vm::board_interface().pins, vm::board_interface().analog, world_, 1234u);
  }

  // Turns the robot so that sensor i looks straight at the wall, its rim
  // `gap` mm away.
  void face_wall(int i, double gap) {
    // A sensor's direction is its mounting angle plus the robot's heading, so a heading of -a
    // points it along +x, straight at the wall.
    const double a = kProximitySensors[static_cast<std::size_t>(i)].angle_deg * kDeg;
    world_.place({kWallX - world::body::kRadius - gap, 0, -a});
  }

  void light(int i, bool on) {
    const Wiring& w = kWiring[static_cast<std::size_t>(i)];
    vm::board_interface().pins.resolved(w.port, w.pad, on);
  }
  void all_dark() {
    for (const Wiring& w : kWiring) vm::board_interface().pins.resolved(w.port, w.pad, false);
  }
  std::uint16_t sample(int i) {
    // Goes through the analog input as a conversion would, so it covers the channel wiring as well
    // as the model.
    return vm::board_interface().analog.sample(kWiring[static_cast<std::size_t>(i)].channel, machine().now());
  }
  // Mean of n conversions at this instant.
  double mean(int i, int n = 64) {
    // Averaging brings the noise down far enough for the tolerances of 1.5 counts used below.
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += sample(i);
    return sum / n;
  }

  // Declared before the model that refers to it, so it is built first and destroyed last.
  world::World world_{wall_arena()};
  std::optional<ProximitySensors> prox_;
};

TEST_F(ProximityTest, ReflectionFallsWithDistanceAndVanishesBeyondRange) {
  const std::vector<double> gaps = {0, 1, 3, 6, 10, 20, 40, 70, 100};
  for (int i = 0; i < 8; ++i) {
    // Larger than any reflection, so the first gap passes the comparison.
    double previous = 1e9;
    for (double gap : gaps) {
      face_wall(i, gap);
      const double r = prox_->reflection(i);
      EXPECT_LT(r, previous) << "sensor " << i << " at " << gap << " mm";
      EXPECT_GT(r, 0) << "sensor " << i << " at " << gap << " mm";
      previous = r;
    }
    // Past the range the result is exactly zero, not merely small.
    face_wall(i, ProximitySensors::kMaxRange + 1);
    EXPECT_EQ(prox_->reflection(i), 0) << "sensor " << i;
  }
  // At contact the reflection dwarfs the threshold the firmware lights LEDs
  // at, and a few centimetres away it is faint but still above noise.
  face_wall(0, 0);
  EXPECT_GT(prox_->reflection(0), 3000);
  face_wall(0, 50);
  EXPECT_GT(prox_->reflection(0), 10 * ProximitySensors::kNoiseCounts);
  EXPECT_LT(prox_->reflection(0), 200);
}

TEST_F(ProximityTest, DarkerSurfacesAndSlantedOnesReflectLess) {
  face_wall(2, 10);
  const double white = prox_->reflection(2);
  // The second world has the same wall with 0.2 in place of 0.9 and takes the same pose. Both
  // models are asked through reflection(), so sharing the analog inputs does not matter.
  world::World dark(wall_arena(0.2));
  ProximitySensors dark_prox(vm::board_interface().pins, vm::board_interface().analog, dark, 1);
  dark.place(world_.pose());
  // Reflection is proportional to the surface's reflectance, so the expected ratio is 0.2 / 0.9.
  EXPECT_NEAR(dark_prox.reflection(2), white * 0.2 / 0.9, 1e-6);

  world::Pose slanted = world_.pose();
  slanted.heading += 40 * kDeg;
  world_.place(slanted);
  EXPECT_LT(prox_->reflection(2), white);
}

TEST_F(ProximityTest, EachSensorLooksWhereTheFirmwareExpectsIt) {
  // Wall direction relative to the robot's heading, and the sensors that
  // must see it best: 0 and 7 front, 2 right, 5 left, 3 and 4 behind.
  struct Case {
    double wall_deg;
    std::vector<int> best;
  };
  for (const Case& c : {Case{0, {0, 7}}, Case{-90, {2}}, Case{90, {5}}, Case{180, {3, 4}},
                        Case{-45, {1}}, Case{45, {6}}}) {
    // The wall lies along +x, so turning the robot by -wall_deg puts it at wall_deg from the
    // heading. For -90 the robot heads along +90 degrees and has the wall on its right, in front
    // of sensor 2.
    world_.place({kWallX - world::body::kRadius - 15, 0, -c.wall_deg * kDeg});
    std::vector<std::pair<double, int>> seen;
    for (int i = 0; i < 8; ++i) seen.push_back({prox_->reflection(i), i});
    // Sorting through reverse iterators puts the strongest reflection first.
    std::sort(seen.rbegin(), seen.rend());
    std::vector<int> top;
    for (std::size_t k = 0; k < c.best.size(); ++k) top.push_back(seen[k].second);
    // Symmetric pairs such as 0 and 7 may come out in either order, so the winners are sorted by
    // number before comparing.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, c.best) << "wall at " << c.wall_deg << " degrees";
  }
}

TEST_F(ProximityTest, OnlyTheSensorsOwnEmitterLightsIt) {
  for (int i = 0; i < 8; ++i) {
    face_wall(i, 5);
    all_dark();
    machine().run_for(kMillisecond);
    const double dark = mean(i);
    EXPECT_NEAR(dark, prox_->ambient_count(), 1.5) << "sensor " << i;
    // Every other emitter output lit: still dark for this sensor.
    for (int j = 0; j < 8; ++j)
      if (j % 4 != i % 4) light(j, true);
    // Sensors i and i + 4 share an output, so the loop leaves both out. The wait lets the other
    // emitters reach full light, so that a wrongly wired one would show.
    machine().run_for(300 * kMicrosecond);
    EXPECT_NEAR(mean(i), dark, 1.5) << "sensor " << i;
    all_dark();
    light(i, true);
    machine().run_for(260 * kMicrosecond);  // where the scan samples
    const double lit = mean(i);
    // More light means a lower count: the reflection is subtracted from the ambient reading.
    EXPECT_NEAR(lit, prox_->ambient_count() - prox_->reflection(i), 1.5) << "sensor " << i;
    EXPECT_LT(lit, dark - 1000) << "sensor " << i;
    all_dark();
  }
}

TEST_F(ProximityTest, BrighterRoomsGiveLowerCounts) {
  face_wall(0, 20);
  // Above any reading, so the darkest room passes the first comparison.
  double previous_dark = 5000, previous_lit = 5000;
  for (double lux : {0.0, 50.0, 300.0, 1000.0, 3000.0, 7000.0}) {
    world_.set_ambient_lux(lux);
    all_dark();
    machine().run_for(kMillisecond);
    const double dark = mean(0);
    light(0, true);
    machine().run_for(260 * kMicrosecond);
    const double lit = mean(0);
    EXPECT_LT(dark, previous_dark) << lux << " lux";
    EXPECT_LT(lit, previous_lit) << lux << " lux";
    // As the room brightens the reflection adds little, and noise may put the lit reading above
    // the dark one. Twice the noise bound allows for both being off in opposite directions.
    EXPECT_LE(lit, dark + 2 * ProximitySensors::kNoiseCounts) << lux << " lux";
    previous_dark = dark;
    previous_lit = lit;
  }
  // In sunlight the phototransistor is saturated: lit or not, it reads 0
  // and noise.
  world_.set_ambient_lux(200000);
  // The emitter is still lit from the last pass of the loop; the second check repeats this with it
  // off.
  EXPECT_LE(sample(0), ProximitySensors::kNoiseCounts);
  all_dark();
  EXPECT_LE(sample(0), ProximitySensors::kNoiseCounts);
}

TEST_F(ProximityTest, EmitterTakesTimeToReachFullLight) {
  face_wall(3, 5);
  light(3, true);
  // No time has passed since the pin changed, so the light is still zero.
  const double at_once = prox_->emitter_light(3, machine().now());
  machine().run_for(ProximitySensors::kEmitterRise / 2);
  const double half = prox_->emitter_light(3, machine().now());
  // One and a half rise times have now passed, so this also checks that the light stops at 1
  // instead of rising further.
  machine().run_for(ProximitySensors::kEmitterRise);
  EXPECT_EQ(at_once, 0);
  EXPECT_NEAR(half, 0.5, 1e-9);
  EXPECT_EQ(prox_->emitter_light(3, machine().now()), 1);
  EXPECT_EQ(prox_->emitter_light(7, machine().now()), 1);  // same emitter output
  EXPECT_EQ(prox_->emitter_light(2, machine().now()), 0);
}

TEST_F(ProximityTest, NoiseIsSeededAndSmall) {
  face_wall(1, 30);
  light(1, true);
  machine().run_for(kMillisecond);
  // Each run builds its own world and model at the same pose and instant, so the seed is the only
  // difference between runs. The model is sampled directly, not through the analog input.
  auto run = [&](std::uint32_t seed) {
    world::World w(wall_arena());
    w.place(world_.pose());
    ProximitySensors p(vm::board_interface().pins, vm::board_interface().analog, w, seed);
    std::vector<std::uint16_t> out;
    for (int k = 0; k < 200; ++k) out.push_back(p.sample(1, machine().now()));
    return out;
  };
  const auto a = run(7), b = run(7), c = run(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const double clean = prox_->ambient_count() - prox_->reflection(1);
  const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
  // Counts are whole numbers while the noise-free level need not be, so the bounds are widened to
  // the next integers.
  EXPECT_GE(*lo, std::floor(clean - ProximitySensors::kNoiseCounts));
  EXPECT_LE(*hi, std::ceil(clean + ProximitySensors::kNoiseCounts));
  // Rounding alone could spread the readings over two neighbouring counts; a wider spread needs
  // actual noise.
  EXPECT_GT(*hi - *lo, 1);  // there is noise at all
}

}  // namespace
}  // namespace sim
