// The halt hook on the booted robot: whatever halts the kernel, the four red
// LEDs come on, the body and front LEDs go off, and nothing moves any more.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "board_interface.h"
#include "ch.h"
#include "hal.h"
#include "harness/robot.h"
#include "leds.h"

using harness::kMillisecond;
using harness::kSecond;
using harness::Robot;

namespace {

struct Halt {
  const char* name;
  void (*act)();
  const char* reason;
};
void PrintTo(const Halt& h, std::ostream* os) { *os << h.name; }

const Halt kHalts[] = {
    {"ExplicitHalt", [] { chSysHalt("test"); }, "test"},
    {"KernelMisuse", [] { chSysUnlock(); }, "SV#5"},
    {"HalMisuse", [] { spiStart(&SPID1, nullptr); }, "spiStart"},
};

class PanicHook : public ::testing::TestWithParam<Halt> {};

TEST_P(PanicHook, ShowsFourRedLedsOnWithBodyAndFrontOffAndStopsTheCore) {
  static const Halt* h;
  h = &GetParam();
  Robot r;
  r.run_for(2 * kSecond);
  // The opposite of the halt pattern, set through the service.
  set_led(NUM_LED, 0);
  set_body_led(1);
  set_front_led(1);
  r.machine().spawn([] { h->act(); });
  r.run_for(10 * kMillisecond);
  ASSERT_TRUE(r.machine().halted());
  EXPECT_EQ(h->reason, r.machine().halt_reason());
  for (int pad : {5, 6, 10, 11}) EXPECT_FALSE(r.pin(vm::kPortD, pad)) << "PD" << pad;
  EXPECT_FALSE(r.pin(vm::kPortB, 2));
  EXPECT_FALSE(r.pin(vm::kPortD, 14));
  // Time no longer moves: no interrupt, no thread, no SPI frame.
  const auto frames = r.board().coprocessor_spi().control_frames();
  const auto at = r.now();
  r.run_for(200 * kMillisecond);
  EXPECT_EQ(at, r.now());
  EXPECT_EQ(frames, r.board().coprocessor_spi().control_frames());
}

INSTANTIATE_TEST_SUITE_P(Sources, PanicHook, ::testing::ValuesIn(kHalts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
