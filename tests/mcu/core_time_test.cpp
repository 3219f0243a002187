// Cycles spent in code the virtual CPU does not see run (a prebuilt
// library): charged one by one or many at once, they move time the same
// way, and as many as the room before an interrupt leaves never reach it.
#include <gtest/gtest.h>

#include <cstdint>

#include "ch.h"
#include "cortex_core.h"
#include "cpu.h"
#include "harness/machine.h"

namespace {

using harness::Machine;
using harness::Time;

// Not charged themselves, as the library's code is not: only their
// charges count.
#define UNCHARGED __attribute__((no_sanitize_coverage, noinline))
UNCHARGED void nothing() {}
UNCHARGED void one_by_one() {
  for (int i = 0; i < 999; ++i) core_spend_cycles(70);
}
UNCHARGED void together() { core_spend_cycles_times(70, 999); }
UNCHARGED void in_two() {
  core_spend_cycles_times(70, 500);
  core_spend_cycles_times(70, 499);
}
UNCHARGED void one_more() { core_spend_cycles(70); }
UNCHARGED void hundred_one_by_one() {
  for (int i = 0; i < 100; ++i) core_spend_cycles(70);
}
UNCHARGED void hundred_together() { core_spend_cycles_times(70, 100); }

// The time `f` takes, just past a tick so that none falls in it; the same
// charged code around each.
Time measure(void (*f)()) {
  chThdSleep(1);
  const Time t = vm::cpu().now();
  f();
  return vm::cpu().now() - t;
}

TEST(CoreTime, ChargesMadeTogetherMoveTimeAsOneByOne) {
  Time base = 0, single = 0, batched = 0, split = 0, offset_single = 0, offset_batched = 0;
  Machine m = Machine::kernel([&] {
    base = measure(&nothing);
    // 70 cycles are 416 2/3 ns: every third charge carries a nanosecond.
    single = measure(&one_by_one);
    batched = measure(&together);
    split = measure(&in_two);
    // Started a charge into the carry's cycle.
    one_more();
    offset_single = measure(&hundred_one_by_one);
    one_more();
    one_more();
    one_more();
    offset_batched = measure(&hundred_together);
  });
  m.run_for(20 * harness::kMillisecond);
  EXPECT_EQ(999u * 1250 / 3, single - base);
  EXPECT_EQ(single, batched);
  EXPECT_EQ(single, split);
  EXPECT_EQ(offset_single, offset_batched);
  EXPECT_EQ(41667u, offset_single - base) << "a hundred charges from a third of a nanosecond of carry";
}

void note_time(void* at) { *static_cast<Time*>(at) = vm::cpu().now(); }

TEST(CoreTime, TheRoomBeforeAnInterruptIsNeverOverrun) {
  Time due = 0, fired = 0, after_room = 0;
  std::uint32_t room = 0;
  vm::Event event(&note_time, &fired);
  Machine m = Machine::kernel([&] {
    // Just past a tick: the next one is a millisecond away.
    chThdSleep(1);
    due = vm::cpu().now() + 100 * harness::kMicrosecond;
    vm::cpu().schedule_at(event, due);
    room = core_charges_before_interrupt(70);
    core_spend_cycles_times(70, room);
    after_room = vm::cpu().now();
    const Time before = fired;
    EXPECT_EQ(0u, before) << "the room reaches no interrupt";
    core_spend_cycles(70);
    core_spend_cycles(70);
  });
  m.run_for(10 * harness::kMillisecond);
  EXPECT_LT(after_room, due);
  EXPECT_GE(after_room + 2 * 417, due) << "the room is not much shorter than the time to the event";
  EXPECT_EQ(due, fired) << "the charge past it serves it at its time";
}

}  // namespace
