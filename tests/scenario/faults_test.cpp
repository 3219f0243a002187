// A firmware fault on the robot: the access really faults, the core takes
// the memory-management exception in the thread that faulted, and the
// firmware's handler halts with its text; the LEDs show the halt pattern
// and nothing runs any more. A fault in the simulator's own code is
// reported as ours, never as the firmware's.
#include <gtest/gtest.h>

#include <regex>

#include "board_tarlo2.h"
#include "ch.h"
#include "faults/fault_injection.h"
#include "faults.h"
#include "harness/robot.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

namespace {

struct Case {
  const char* name;
  sim::FaultKind kind;
  const char* reason;  // a regular expression
};

const Case kCases[] = {
    {"NullRead", sim::FaultKind::kNullRead, R"(Invalid access to 0x8 \(pc=0x[0-9a-f]+\))"},
    // The core does not write the address register for an instruction
    // access: the text shows what it held, nothing since reset.
    {"JumpToRam", sim::FaultKind::kJumpToRam, R"(Jumped to XN region \(nil\) \(lr_thd=0x[0-9a-f]+\))"},
    {"StackSmash", sim::FaultKind::kStackSmash, R"(Stack smashing detected)"},
    {"KernelCheck", sim::FaultKind::kKernelCheck, R"(SV#10)"},
};

class FirmwareFault : public ::testing::TestWithParam<Case> {};

TEST_P(FirmwareFault, HaltsWithItsTextAndTheHaltPattern) {
  const Case& c = GetParam();
  Robot r;
  sim::inject_fault(c.kind, 1500 * kMillisecond);
  r.run_for(2 * kSecond);
  ASSERT_TRUE(r.machine().halted());
  EXPECT_TRUE(std::regex_match(r.machine().halt_reason(), std::regex(c.reason))) << r.machine().halt_reason();
  EXPECT_EQ(r.machine().halt_reason(), ch.dbg.panic_msg);
  EXPECT_STREQ("fault", currp->p_name) << "taken in the thread that faulted";
  const auto halts = r.machine().timed_lines("halt");
  ASSERT_EQ(1u, halts.size());
  EXPECT_GE(halts[0].us, 1500000u);
  EXPECT_LT(halts[0].us, 1500010u);
  // Four red LEDs on (they light when driven low), body and front off,
  // switched by the halt hook at the halt.
  for (unsigned pad : {GPIOD_LED1, GPIOD_LED3, GPIOD_LED5, GPIOD_LED7}) {
    EXPECT_FALSE(r.pin(3, pad)) << pad;
    const auto changes = r.machine().timed_lines("pin", "PD" + std::to_string(pad) + " ");
    ASSERT_FALSE(changes.empty()) << pad;
    EXPECT_EQ(halts[0].us, changes.back().us) << pad;
  }
  EXPECT_FALSE(r.pin(3, GPIOD_LED_FRONT));
  EXPECT_FALSE(r.pin(1, GPIOB_LED_BODY));
  // Time stops for good.
  const harness::Time at = r.now();
  r.run_for(kSecond);
  EXPECT_EQ(at, r.now());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirmwareFault, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorFault, AFaultInAModelIsReportedAsTheSimulatorsAndEndsTheRun) {
  EXPECT_EXIT(
      {
        Robot r;
        static vm::Event broken_model;
        static volatile std::uintptr_t bad = 16;
        broken_model.bind([](void*) { *reinterpret_cast<volatile int*>(bad) = 1; }, nullptr);
        vm::cpu().schedule_at(broken_model, 1200 * kMillisecond);
        r.run_for(2 * kSecond);
      },
      ::testing::ExitedWithCode(vm::kSimulatorFaultStatus), "simulator fault .*write to 0x10.*a bug of the virtual board");
}

}  // namespace
