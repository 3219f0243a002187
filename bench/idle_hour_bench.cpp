// Wall time for one virtual hour with every thread asleep and no interrupt due.
#include <chrono>
#include <cstdio>

#include "ch.h"
#include "cpu.h"

namespace {

THD_WORKING_AREA(wa_sleepers[8], 256);

void bench_main() {
  chSysInit();
  for (auto& wa : wa_sleepers)
    chThdCreateStatic(wa, sizeof wa, NORMALPRIO, [](void*) { chThdSleep(TIME_INFINITE); }, nullptr);
  for (;;) chThdSleepSeconds(7200);
}

}  // namespace

int main() {
  vm::cpu().reset(&bench_main);
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(3600 * vm::kSecond);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("idle_hour_wall_ms: %.3f ms\n", wall * 1e3);
  return 0;
}
