// The whole firmware sensing and moving in an arena of 10,000 obstacles
// (simulated seconds per wall second), and the ray casts behind it: the
// grid over the solids against a scan of every shape.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <cmath>
#include <string>

#include "behaviors.h"
#include "ch.h"
#include "cpu.h"
#include "devices/board_model.h"
#include "motors.h"
#include "world/arena_file.h"
#include "world/solid_index.h"

int tarlo2_firmware_main();

namespace {

// Counts the obstacles accepted; positions rejected near the start are drawn again.
constexpr int kObstacles = 10000;
constexpr vm::Time kBoot = 4 * vm::kSecond;  // past the camera's one-second wake-up
constexpr vm::Time kSimulated = 20 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

// A 10 m square floor scattered with posts and blocks, clear around the start.
std::string crowded_arena() {
  // The fixed seed makes repeated runs of one build use the same arena, so their figures can be
  // compared.
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> pos(50, 9950), size(10, 40), angle(0, 180);
  std::string text = "arena 10000 10000\nstart 5000 5000 0\n";
  char line[96];
  for (int i = 0; i < kObstacles;) {
    const double x = pos(rng), y = pos(rng);
    // Rejects only centres that are close on both axes: (5100, 5200) is dropped, (5100, 5400) is
    // kept. This leaves a square of 600 by 600 around the start free of centres.
    if (std::abs(x - 5000) < 300 && std::abs(y - 5000) < 300) continue;
    // Posts and blocks alternate. A post's drawn size is halved, so 30 is written as 15, while a
    // block's two sides are written as drawn.
    if (i % 2 == 0) std::snprintf(line, sizeof line, "cylinder %.1f %.1f %.1f\n", x, y, size(rng) / 2);
    else std::snprintf(line, sizeof line, "box %.1f %.1f %.1f %.1f %.0f\n", x, y, size(rng), size(rng), angle(rng));
    text += line;
    ++i;
  }
  return text;
}

THD_WORKING_AREA(driver_wa, 256);
// Makes the firmware calls from a kernel thread and then ends.
void driver_thd(void*) {
  enable_obstacle_avoidance();
  left_motor_set_speed(1100);
  right_motor_set_speed(1100);
}

// Runs as a simulator event rather than in a thread, hence the interrupt forms of the lock.
// chThdCreateI only builds the thread; it would never run without chSchReadyI.
void start_driver(void*) {
  chSysLockFromISR();
  thread_t* tp = chThdCreateI(driver_wa, sizeof driver_wa, NORMALPRIO + 1, driver_thd, nullptr);
  chSchReadyI(tp);
  chSysUnlockFromISR();
}

// Casts per wall second of `cast` over a fan of rays from the start.
template <typename Cast>
double casts_per_second(Cast cast) {
  constexpr int kRays = 20000;
  double sink = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRays; ++i) {
    // Origin and angle change with each ray: ray 100 starts at (5003, 4989) with angle 0.1. The
    // range is 200 for all of them.
    const auto hit = cast(world::Vec2{5000.0 + i % 97, 5000.0 - i % 89}, i * 0.001, 200.0);
    sink += hit ? hit->distance : 0;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Using the sum keeps the compiler from dropping the casts as dead code; distances are not
  // negative, so nothing is expected to print.
  if (sink < 0) std::puts("");
  return kRays / wall;
}

}  // namespace

int main() {
  const std::string text = crowded_arena();
  // The process id keeps runs at the same time from sharing a file.
  const std::string path = "/tmp/tarlo2-crowded-" + std::to_string(::getpid()) + ".arena";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // board is built from it.
  std::ofstream(path) << text;
  std::string error;
  sim::BoardOptions options;
  options.world_file = path;
  auto board = sim::BoardModel::build(options, &error);
  // Done before the check, so the file is removed whether or not the build succeeded.
  std::remove(path.c_str());
  if (!board) {
    std::fprintf(stderr, "crowded_arena_bench: %s\n", error.c_str());
    return 2;
  }
  vm::cpu().reset(&firmware_reset);
  vm::cpu().run_for(kBoot);
  vm::Event start(&start_driver, nullptr);
  // Scheduled for the present moment, so it fires in the next run_for. That second lets the robot
  // start moving and is not timed.
  vm::cpu().schedule_at(start, vm::cpu().now());
  vm::cpu().run_for(vm::kSecond);
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Checked before printing, because a halted firmware would give a meaningless factor.
  if (vm::cpu().halted()) {
    std::fprintf(stderr, "crowded_arena_bench: halted: %s\n", vm::cpu().halt_reason().c_str());
    return 1;
  }
  // Simulated time is in nanoseconds: 20 simulated seconds in half a wall second print as 40 x.
  std::printf("crowded_arena_realtime_factor: %.0f x\n", static_cast<double>(kSimulated) / 1e9 / wall);

  const world::Arena& arena = board->world().arena();
  const world::SolidIndex index(arena);
  // The index is built beforehand, so its construction is not counted. Both measurements cast the
  // same rays at the same arena.
  const double grid = casts_per_second([&](world::Vec2 o, double a, double r) { return index.cast(o, a, r); });
  const double scan = casts_per_second([&](world::Vec2 o, double a, double r) { return arena.cast(o, a, r); });
  std::printf("crowded_arena_ray_casts_grid: %.0f per s\n", grid);
  std::printf("crowded_arena_ray_casts_full_scan: %.0f per s\n", scan);
  return 0;
}
