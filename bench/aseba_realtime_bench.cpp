// Simulated seconds per wall second of the whole firmware at selector
// position 0 running a script that keeps the VM busy: its "new_imu"
// handler counts to 20000 in a loop (160 008 instructions an event) and
// toggles led1 when it is done, so the VM is never idle. The program sits
// in the flash record at power-on, as a stored script does.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cpu.h"
#include "devices/board_model.h"
#include "flash_model.h"

int tarlo2_firmware_main();

namespace {

constexpr vm::Time kBoot = 6 * vm::kSecond;
constexpr vm::Time kSimulated = 20 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

// onevent new_imu
//   i = 0
//   while i < 20000 do i = i + 1 end
//   led1 = 1 - led1
// with i the first free variable (59) and led1 at 37.
const std::vector<std::uint16_t> kProgram = {
    3,      0xFFFE, 3,                                  // event table: new_imu at 3
    0x1000, 0x403B,                                     // i = 0
    0x303B, 0x2000, 20000, 0xA00E, 7,                   // while i < 20000 (else to 15)
    0x303B, 0x1001, 0x8002, 0x403B, 0x9FF7,             //   i = i + 1, back to 5
    0x1001, 0x3025, 0x8003, 0x4025,                     // led1 = 1 - led1
    0x0000,                                             // stop
};

void store_program(const std::vector<std::uint16_t>& words) {
  std::uint8_t* record = mcu::flash().memory().data() + 0xC0000;
  constexpr std::uint16_t kBytecodeSize = 1534;
  record[0] = kBytecodeSize & 0xFF;
  record[1] = kBytecodeSize >> 8;
  for (std::size_t i = 0; i < kBytecodeSize; ++i) {
    const std::uint16_t w = i < words.size() ? words[i] : 0;
    record[2 + 2 * i] = static_cast<std::uint8_t>(w & 0xFF);
    record[3 + 2 * i] = static_cast<std::uint8_t>(w >> 8);
  }
}

}  // namespace

int main() {
  std::string error;
  sim::BoardOptions options;
  options.selector = 0;
  options.usb_attached = false;
  auto board = sim::BoardModel::build(options, &error);
  if (!board) {
    std::fprintf(stderr, "aseba_realtime_bench: %s\n", error.c_str());
    return 2;
  }
  store_program(kProgram);
  vm::cpu().reset(&firmware_reset);
  vm::cpu().run_for(kBoot);
  const auto wall0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  if (vm::cpu().halted()) {
    std::fprintf(stderr, "aseba_realtime_bench: halted: %s\n", vm::cpu().halt_reason().c_str());
    return 1;
  }
  std::printf("aseba_realtime_factor: %.0f x\n", static_cast<double>(kSimulated) / 1e9 / wall);
  return 0;
}
