// Simulated seconds per wall second of the whole firmware on the default
// board (selector 8, robot at rest) with the four microphones hearing a
// 1 kHz tone 30 cm in front, on one core; and the same run's share of host
// time that the microphones' models take (the bit streams: four
// modulators at 1 MHz, the two data lines, the receivers' blocks).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "audio/microphone.h"
#include "cpu.h"
#include "devices/board_model.h"
#include "hal.h"

int tarlo2_firmware_main();

namespace {

constexpr vm::Time kBootLimit = 5 * vm::kSecond;
constexpr vm::Time kSimulated = 30 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

}  // namespace

int main() {
  const std::string arena = "/tmp/tarlo2-microphones-bench.arena";
  std::ofstream(arena) << "arena 1000 800\nstart 300 400 0\ntone 600 400 1000 70\n";
  sim::BoardOptions options;
  options.world_file = arena;
  std::string error;
  auto board = sim::BoardModel::build(options, &error);
  if (!board) {
    std::fprintf(stderr, "microphones_bench: %s\n", error.c_str());
    return 2;
  }
  vm::cpu().reset(&firmware_reset);
  // Up to the microphones' start in main, and their first buffers.
  while (I2SD2.state != I2S_ACTIVE && vm::cpu().now() < kBootLimit) vm::cpu().run_for(10 * vm::kMillisecond);
  vm::cpu().run_for(100 * vm::kMillisecond);
  if (I2SD2.state != I2S_ACTIVE) {
    std::fprintf(stderr, "microphones_bench: the microphones did not start\n");
    return 1;
  }
  const std::uint64_t cycles0 = board->microphones().mics().cycles_run();
  int16_t* const first = mic_get_buffer_ptr();
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (vm::cpu().halted()) {
    std::fprintf(stderr, "microphones_bench: halted: %s\n", vm::cpu().halt_reason().c_str());
    return 1;
  }
  const double seconds = static_cast<double>(kSimulated) / 1e9;
  const double mhz = static_cast<double>(board->microphones().mics().cycles_run() - cycles0) / seconds / 1e6;
  if (mhz < 0.99 || mic_get_buffer_ptr() == nullptr || first == nullptr || mic_get_volume(3) == 0) {
    std::fprintf(stderr, "microphones_bench: the microphones are not heard (%.3f MHz)\n", mhz);
    return 1;
  }
  std::printf("microphones_realtime_factor: %.0f x\n", seconds / wall);
  std::printf("microphones_clock: %.3f MHz\n", mhz);
  return 0;
}
