// Simulated seconds per wall second of the whole firmware on a board with
// the ICM-20948 and the time-of-flight sensor, every service on: the IMU
// read every 4 ms through the motion driver (the DMP's packets at 56 Hz),
// a distance measurement about every 134 ms, proximity scans in the normal
// mode, the ground module, and both wheels at 1100 steps/s with obstacle
// avoidance steering them in the built-in arena; on one core.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "behaviors.h"
#include "ch.h"
#include "cpu.h"
#include "devices/tarlo2_board.h"
#include "motors.h"
#include "sensors/VL53L0X/VL53L0X.h"
#include "sensors/imu.h"

int tarlo2_firmware_main();

namespace {

// The ICM-20948's image takes about 1.7 s to load: start-up and the
// calibrations are over by then.
constexpr vm::Time kBoot = 6 * vm::kSecond;
constexpr vm::Time kSimulated = 60 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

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

int fail(const char* why) {
  std::fprintf(stderr, "vendor_sensors_bench: %s\n", why);
  return 1;
}

}  // namespace

int main() {
  sim::BoardOptions options;
  options.imu = sim::ImuChip::kIcm20948;
  std::string error;
  auto board = sim::Tarlo2Board::build(options, &error);
  if (!board) {
    std::fprintf(stderr, "vendor_sensors_bench: %s\n", error.c_str());
    return 2;
  }
  vm::cpu().reset(&firmware_reset);
  vm::cpu().run_for(kBoot);
  if (get_imu_model() != 1 || !board->icm20948()->dmp_running()) return fail("the ICM-20948 is not running");
  if (VL53L0X_get_dist_mm() == 0) return fail("the distance sensor is not measuring");
  vm::Event start(&start_driver, nullptr);
  vm::cpu().schedule_at(start, vm::cpu().now());
  vm::cpu().run_for(vm::kSecond);
  if (!obstacle_avoidance_enabled() || left_motor.desired_speed == 0) return fail("the robot is not driving");

  const std::uint64_t ranges0 = board->tof().measurements();
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (vm::cpu().halted()) {
    std::fprintf(stderr, "vendor_sensors_bench: halted: %s\n", vm::cpu().halt_reason().c_str());
    return 1;
  }
  const double seconds = static_cast<double>(kSimulated) / 1e9;
  std::printf("vendor_sensors_realtime_factor: %.0f x\n", seconds / wall);
  std::printf("vendor_sensors_distance_measurements: %.1f per simulated s\n",
              static_cast<double>(board->tof().measurements() - ranges0) / seconds);
  return 0;
}
