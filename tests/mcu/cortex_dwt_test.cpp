// The cycle counter counts core cycles only while both of its enables are
// set, and keeps its value (or a written one) while stopped.
#include <gtest/gtest.h>

#include "dwt_model.h"
#include "harness/machine.h"

namespace {

// Each read and write costs the core a few cycles of its own.
constexpr uint32_t kAccessSlack = 64;

TEST(CycleCounter, CountsCoreCyclesOnlyWhileEnabled) {
  static uint32_t seen[5];
  harness::Machine m(+[] {
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;  // trace block still off
    vm::cpu().busy_wait(vm::kMillisecond);
    seen[0] = DWT->CYCCNT;
    CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
    vm::cpu().busy_wait(vm::kMillisecond);
    seen[1] = DWT->CYCCNT;
    DWT->CTRL &= ~DWT_CTRL_CYCCNTENA_Msk;
    seen[2] = DWT->CYCCNT;
    vm::cpu().busy_wait(vm::kMillisecond);
    seen[3] = DWT->CYCCNT;
    DWT->CYCCNT = 100;
    DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
    vm::cpu().busy_wait(vm::kMicrosecond);
    seen[4] = DWT->CYCCNT;
    for (;;) vm::cpu().busy_wait(vm::kSecond);
  });
  m.run_for(10 * vm::kMillisecond);
  EXPECT_EQ(0u, seen[0]);
  EXPECT_LE(168000u, seen[1]);
  EXPECT_GT(168000u + kAccessSlack, seen[1]);
  EXPECT_EQ(seen[2], seen[3]) << "stopped, it keeps its value";
  EXPECT_LE(100u + 168u, seen[4]);
  EXPECT_GT(100u + 168u + kAccessSlack, seen[4]);
}

}  // namespace
