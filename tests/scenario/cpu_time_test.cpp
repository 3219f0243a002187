// How a booted robot spends its processor: every thread's time, the time in
// interrupts and the idle time add up to the time since the kernel started,
// the tick is one interrupt a millisecond, and the services and interrupts
// cost the core what their code costs.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ch.h"
#include "harness/robot.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

namespace {

TEST(CpuTime, ThreadsAndInterruptsAddUpToTheElapsedCyclesWithOneTickAMillisecond) {
  Robot r;
  r.run_for(3 * kSecond);
  ASSERT_FALSE(r.machine().halted()) << r.machine().halt_reason();

  std::map<std::string, rttime_t> by_name;
  rttime_t threads = 0;
  for (thread_t* t = ch.rlist.r_older; t != nullptr; t = t->p_newer) {
    rttime_t ran = t->p_stats.cumulative;
    // The running thread's current stretch is not closed yet.
    if (t == currp) ran += vm::ns_to_cycles(r.now() - vm::cpu().isr_time()) - t->p_stats_start;
    threads += ran;
    by_name[t->p_name != nullptr ? t->p_name : "?"] += ran;
  }
  const rttime_t elapsed = vm::ns_to_cycles(r.now());
  const rttime_t accounted = threads + ch.kernel_stats.isr_cycles;
  // Only the start-up before the kernel runs is outside the accounts.
  EXPECT_LE(accounted, elapsed);
  EXPECT_LT(elapsed - accounted, vm::ns_to_cycles(100 * vm::kMicrosecond));

  // One tick a millisecond since the kernel started, all of them counted.
  EXPECT_LE(vm::cpu().ticks(), 3000u);
  EXPECT_GE(vm::cpu().ticks(), 2999u);
  EXPECT_GT(ch.kernel_stats.n_irq, vm::cpu().ticks()) << "the peripherals interrupt too";
  EXPECT_GT(ch.kernel_stats.isr_cycles, vm::cpu().ticks() * vm::Costs{}.tick);

  // The robot is mostly idle, but its services and interrupts show.
  const double idle = static_cast<double>(by_name["idle"]) / static_cast<double>(elapsed);
  EXPECT_GT(idle, 0.5);
  EXPECT_LT(idle, 0.999);
  for (const char* service : {"proximity_thd", "imu_reader_thd", "SPI thread", "selector_thd"})
    EXPECT_GT(by_name[service], 0u) << service;
}

}  // namespace
