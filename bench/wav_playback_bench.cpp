// Simulated seconds per wall second of the whole firmware playing a minute
// of WAV from the SD card: a 44.1 kHz mono file on a FAT32 card image made
// by mkfs.fat and filled by mcopy, played by the sound-file thread through
// the SDIO and DAC models while the robot's other services run. Timed from
// the start of playback (after the file's peak pass) to its end.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/play_sound_file.h"
#include "ch.h"
#include "cpu.h"
#include "devices/board_model.h"

int tarlo2_firmware_main();

namespace {

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kSeconds = 60;
constexpr vm::Time kBoot = 3 * vm::kSecond;
constexpr vm::Time kLimit = 200 * vm::kSecond;

void firmware_reset() { tarlo2_firmware_main(); }

void le(std::vector<std::uint8_t>& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> wav() {
  const std::uint32_t samples = kRate * kSeconds;
  std::vector<std::uint8_t> b;
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  le(b, 36 + samples * 2, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  le(b, 16, 4), le(b, 1, 2), le(b, 1, 2), le(b, kRate, 4), le(b, kRate * 2, 4), le(b, 2, 2), le(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  le(b, samples * 2, 4);
  for (std::uint32_t i = 0; i < samples; ++i)
    le(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(12000.0 * std::sin(2 * M_PI * 440.0 * i / kRate))), 2);
  return b;
}

bool g_done = false;
vm::Time g_started = 0;
char g_path[] = "minute.wav";
stkalign_t g_wa[THD_WORKING_AREA_SIZE(1024) / sizeof(stkalign_t)];
vm::Event g_start;

void player(void*) {
  playSoundFile(g_path, SF_SIMPLE_PLAY, kRate);
  waitSoundFileHasFinished();
  g_done = true;
}

void start_player(void*) {
  chSysLockFromISR();
  chSchReadyI(chThdCreateI(g_wa, sizeof g_wa, NORMALPRIO, &player, nullptr));
  chSysUnlockFromISR();
}

}  // namespace

int main() {
  char dir[] = "/tmp/wav_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string image = std::string(dir) + "/card.img", file = std::string(dir) + "/minute.wav";
  {
    const std::vector<std::uint8_t> w = wav();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr || std::fwrite(w.data(), 1, w.size(), f) != w.size()) return 2;
    std::fclose(f);
  }
  const std::string cmd = "mkfs.fat -C -F 32 " + image + " 65536 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + image +
                          " " + file + " ::/minute.wav";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "wav_playback_bench: could not make the card image (mkfs.fat, mcopy)\n");
    return 2;
  }
  std::string error;
  sim::BoardOptions options;
  options.usb_attached = false;
  options.sd_image = image;
  auto board = sim::BoardModel::build(options, &error);
  if (!board) {
    std::fprintf(stderr, "wav_playback_bench: %s\n", error.c_str());
    return 2;
  }
  vm::cpu().reset(&firmware_reset);
  vm::cpu().run_for(kBoot);
  g_start.bind(&start_player, nullptr);
  vm::cpu().schedule_at(g_start, vm::cpu().now());
  // The peak pass reads the whole file before the first sample sounds.
  while (!board->speaker().enabled() && !g_done && !vm::cpu().halted() && vm::cpu().now() < kLimit)
    vm::cpu().run_for(vm::kMillisecond);
  g_started = vm::cpu().now();
  const auto wall0 = std::chrono::steady_clock::now();
  while (!g_done && !vm::cpu().halted() && vm::cpu().now() < kLimit) vm::cpu().run_for(10 * vm::kMillisecond);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double played = static_cast<double>(vm::cpu().now() - g_started) / 1e9;
  std::remove(image.c_str());
  std::remove(file.c_str());
  rmdir(dir);
  if (vm::cpu().halted() || !g_done || played < kSeconds - 0.01) {
    std::fprintf(stderr, "wav_playback_bench: playback did not end (%s; %d, %.3f s)\n", vm::cpu().halt_reason().c_str(), g_done ? 1 : 0, played); std::fprintf(stderr, "heard %llu\n", (unsigned long long)board->speaker().conversions_heard());
    return 1;
  }
  std::printf("wav_playback_realtime_factor: %.0f x\n", played / wall);
  std::printf("wav_playback_host_seconds_per_minute: %.3f s\n", wall * 60.0 / played);
  return 0;
}
