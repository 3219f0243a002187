// A firmware fault on the robot: the access really faults, the core takes
// the memory-management exception in the thread that faulted, and the
// firmware's handler halts with its text; the LEDs show the halt pattern
// and nothing runs any more. A fault in the simulator's own code is
// reported as ours, never as the firmware's.
#include <gtest/gtest.h>

#include <string>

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
  const char* reason;  // what the text is, up to a host address if it ends in "0x"
};

const Case kCases[] = {
    {"NullRead", sim::FaultKind::kNullRead, "Invalid access to 0x8 (pc=0x"},
    // The core does not write the address register for an instruction
    // access: the text shows what it held, nothing since reset.
    {"JumpToRam", sim::FaultKind::kJumpToRam, "Jumped to XN region (nil) (lr_thd=0x"},
    {"StackSmash", sim::FaultKind::kStackSmash, "Stack smashing detected"},
    {"KernelCheck", sim::FaultKind::kKernelCheck, "SV#10"},
};

// `text` is `expected`, or `expected` then a hexadecimal address and ")".
bool is_reason(const std::string& text, const std::string& expected) {
  if (expected.size() < 2 || expected.compare(expected.size() - 2, 2, "0x") != 0) return text == expected;
  if (text.compare(0, expected.size(), expected) != 0 || text.back() != ')') return false;
  const std::string hex = text.substr(expected.size(), text.size() - expected.size() - 1);
  return !hex.empty() && hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class FirmwareFault : public ::testing::TestWithParam<Case> {};

TEST_P(FirmwareFault, HaltsWithItsTextAndTheHaltPattern) {
  const Case& c = GetParam();
  Robot r;
  sim::inject_fault(c.kind, 1500 * kMillisecond);
  r.run_for(2 * kSecond);
  ASSERT_TRUE(r.machine().halted());
  EXPECT_TRUE(is_reason(r.machine().halt_reason(), c.reason)) << r.machine().halt_reason();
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
