// Simulated seconds per wall second of the whole firmware on the default
// board while the robot senses and moves: proximity scans in the normal
// mode, both wheels at their top speed of 1100 steps/s and obstacle
// avoidance steering them, in the built-in arena, on one core.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "behaviors.h"
#include "ch.h"
#include "cpu.h"
#include "devices/board_model.h"
#include "motors.h"
#include "sensors/proximity.h"

int tarlo2_firmware_main();

namespace {

constexpr vm::Time kBoot = 4 * vm::kSecond;  // past the camera's one-second wake-up
constexpr vm::Time kSimulated = 60 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

// The commands a host would send, from a thread of the firmware's own.
THD_WORKING_AREA(driver_wa, 256);
void driver_thd(void*) {
  enable_obstacle_avoidance();
  left_motor_set_speed(1100);
  right_motor_set_speed(1100);
}

void start_driver(void*) {
  chSysLockFromISR();
  thread_t* tp = chThdCreateI(driver_wa, sizeof driver_wa, NORMALPRIO + 1, driver_thd, nullptr);
  chSchReadyI(tp);
  chSysUnlockFromISR();
}

}  // namespace

int main() {
  std::string error;
  auto board = sim::BoardModel::build(sim::BoardOptions{}, &error);
  if (!board) {
    std::fprintf(stderr, "sense_move_bench: %s\n", error.c_str());
    return 2;
  }
  vm::cpu().reset(&firmware_reset);
  vm::cpu().run_for(kBoot);
  if (ADCD1.state != ADC_ACTIVE) {
    std::fprintf(stderr, "sense_move_bench: the proximity service did not start\n");
    return 1;
  }
  vm::Event start(&start_driver, nullptr);
  vm::cpu().schedule_at(start, vm::cpu().now());
  vm::cpu().run_for(vm::kSecond);
  if (!obstacle_avoidance_enabled() || left_motor.desired_speed == 0) {
    std::fprintf(stderr, "sense_move_bench: the robot is not driving with obstacle avoidance\n");
    return 1;
  }

  const int32_t steps0 = left_motor.count;
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (vm::cpu().halted()) {
    std::fprintf(stderr, "sense_move_bench: halted: %s\n", vm::cpu().halt_reason().c_str());
    return 1;
  }
  const double seconds = static_cast<double>(kSimulated) / 1e9;
  std::printf("sense_move_realtime_factor: %.0f x\n", seconds / wall);
  std::printf("sense_move_left_half_steps: %.0f per simulated s\n", (left_motor.count - steps0) / seconds);
  return 0;
}
