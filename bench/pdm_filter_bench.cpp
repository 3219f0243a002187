// Host nanoseconds to filter 1 ms of the four microphones (one call per
// microphone: 1024 PDM bits in, 16 samples out at the nominal 16 kHz), run
// as the firmware runs it, on the virtual CPU and charged per basic block;
// and the share of the virtual Cortex-M4's time the same work takes on the
// board, where it comes every 1.024 ms (1 MHz microphone clock).
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "ch.h"
#include "cpu.h"
#include "pdm_filter/pdm_filter.h"

namespace {

constexpr int kMics = 4;
constexpr vm::Time kSimulated = 2 * vm::kSecond;

THD_WORKING_AREA(wa_filter, 1024);
PDMFilter_InitStruct filters[kMics];
// Two microphones' bytes interleaved per data line, as the firmware has them.
uint8_t pdm[2][2 * kPdmFilterInputBytes];
uint16_t pcm[2][2 * kPdmFilterOutputSamples];
volatile uint64_t cycles_done = 0;

void filter_thread(void*) {
  for (;;) {
    for (int m = 0; m < kMics; ++m)
      PDM_Filter_64_MSB(&pdm[m / 2][m % 2], &pcm[m / 2][m % 2], 4, &filters[m]);
    cycles_done = cycles_done + 1;
  }
}

void bench_main() {
  chSysInit();
  for (PDMFilter_InitStruct& f : filters) {
    f.Fs = 16000;
    f.LP_HZ = 8000;
    f.HP_HZ = 10;
    f.In_MicChannels = 2;
    f.Out_MicChannels = 2;
    PDM_Filter_Init(&f);
  }
  chThdCreateStatic(wa_filter, sizeof wa_filter, NORMALPRIO, filter_thread, nullptr);
  for (;;) chThdSleep(TIME_INFINITE);
}

}  // namespace

int main() {
  // A busy bit stream: a fixed pseudo-random pattern, so every table entry is
  // used as with a real microphone.
  uint32_t state = 12345;
  for (auto& line : pdm)
    for (uint8_t& b : line) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(state >> 24);
    }
  vm::cpu().reset(&bench_main);
  vm::cpu().run_for(vm::kMillisecond);
  const uint64_t before = cycles_done;
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(kSimulated);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double done = static_cast<double>(cycles_done - before);
  std::printf("pdm_filter_ns_per_ms: %.0f ns\n", wall * 1e9 / done);
  // Virtual time per processing cycle, ticks included.
  const double virtual_ns = static_cast<double>(kSimulated) / done;
  std::printf("pdm_filter_virtual_cpu: %.1f %%\n", virtual_ns / 1.024e6 * 100);
  return 0;
}
