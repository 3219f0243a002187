// Wall nanoseconds per thread switch: two threads handing a semaphore back
// and forth.
#include <chrono>
#include <cstdio>

#include "ch.h"
#include "cpu.h"

namespace {

THD_WORKING_AREA(wa_ping, 256);
THD_WORKING_AREA(wa_pong, 256);
// Both start at zero, so each thread blocks until the other signals.
semaphore_t ping, pong;

void bench_main() {
  chSysInit();
  chSemObjectInit(&ping, 0);
  chSemObjectInit(&pong, 0);
  // This thread runs first and blocks on its semaphore. At equal priority a signal only makes the
  // other thread ready; the switch comes when the signaller waits, so a round trip costs two
  // switches.
  chThdCreateStatic(wa_pong, sizeof wa_pong, NORMALPRIO + 1, [](void*) {
    for (;;) {
      chSemWait(&pong);
      chSemSignal(&ping);
    }
  }, nullptr);
  chThdCreateStatic(wa_ping, sizeof wa_ping, NORMALPRIO + 1, [](void*) {
    for (;;) {
      chSemSignal(&pong);
      chSemWait(&ping);
    }
  }, nullptr);
  for (;;) chThdSleep(TIME_INFINITE);
}

}  // namespace

int main() {
  vm::cpu().reset(&bench_main);
  // Keeps kernel start-up and thread creation out of the measurement.
  vm::cpu().run_for(vm::kMillisecond);
  const ucnt_t before = ch.kernel_stats.n_ctxswc;
  const auto t0 = std::chrono::steady_clock::now();
  vm::cpu().run_for(2 * vm::kSecond);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double switches = static_cast<double>(ch.kernel_stats.n_ctxswc - before);
  // For example, 10 million switches in one wall second print as 100.0 ns.
  std::printf("context_switch_ns: %.1f ns\n", wall * 1e9 / switches);
  return 0;
}
