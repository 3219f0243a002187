// Simulated seconds per wall second of the whole firmware at selector 15,
// the camera (PO8030) capturing a 160 x 120 colour frame in every sensor
// frame period and each image streamed over the SPI link to a co-processor
// that is always ready, with every other service running, on one core.
#include <chrono>
#include <cstdio>
#include <string>

#include "cpu.h"
#include "dcmi_model.h"
#include "devices/board_model.h"

int tarlo2_firmware_main();

namespace {

constexpr vm::Time kBoot = 6 * vm::kSecond;  // past the camera set-up of position 15
constexpr vm::Time kSimulated = 60 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

}  // namespace

int main() {
  sim::BoardOptions o;
  o.selector = 15;
  std::string error;
  auto board = sim::BoardModel::build(o, &error);
  if (!board) {
    std::fprintf(stderr, "camera_realtime_bench: %s\n", error.c_str());
    return 2;
  }
  board->coprocessor_spi().set_image_ready(true);
  vm::cpu().reset(&firmware_reset);
  vm::cpu().run_for(kBoot);
  if (board->coprocessor_spi().images() == 0) {
    std::fprintf(stderr, "camera_realtime_bench: no image reached the co-processor\n");
    return 1;
  }
  const std::uint64_t frames0 = board->camera()->frames_sent();
  const std::uint64_t captured0 = mcu::dcmi().frames_captured();
  const std::size_t images0 = board->coprocessor_spi().images();
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (vm::cpu().halted()) {
    std::fprintf(stderr, "camera_realtime_bench: halted: %s\n", vm::cpu().halt_reason().c_str());
    return 1;
  }
  const double seconds = static_cast<double>(kSimulated) / 1e9;
  std::printf("camera_realtime_factor: %.1f x\n", seconds / wall);
  std::printf("camera_sensor_frames: %.1f per simulated s\n",
              static_cast<double>(board->camera()->frames_sent() - frames0) / seconds);
  std::printf("camera_frames_captured: %.1f per simulated s\n",
              static_cast<double>(mcu::dcmi().frames_captured() - captured0) / seconds);
  std::printf("camera_images_streamed: %.1f per simulated s\n",
              static_cast<double>(board->coprocessor_spi().images() - images0) / seconds);
  return 0;
}
