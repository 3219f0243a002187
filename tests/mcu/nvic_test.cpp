// The interrupt controller: its registers' access rules, the order in which
// pending lines are taken, the kernel's lock holding them off, preemption
// by a more urgent line, level-sensitive lines and the default vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ch.h"
#include "cortex_nvic.h"
#include "harness/machine.h"
#include "nvic_model.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

// The rows run in order against one controller and build on each other: enables 0x11 set by one
// row survive the write of 0 and become 0x10 once ICER clears bit 0. Moving or dropping a row
// changes what later rows expect.
TEST(Nvic, RegistersKeepTheirAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"ISER reads 0 at reset", [] {}, [] { return std::uint32_t{NVIC->ISER[0]}; }, 0},
      {"ISER sets enables", [] { NVIC->ISER[0] = 0x11u; }, [] { return std::uint32_t{NVIC->ISER[0]}; }, 0x11},
      {"writing 0 to ISER changes nothing", [] { NVIC->ISER[0] = 0; }, [] { return std::uint32_t{NVIC->ISER[0]}; },
       0x11},
      {"ICER reads the enables", [] {}, [] { return std::uint32_t{NVIC->ICER[0]}; }, 0x11},
      {"ICER clears enables", [] { NVIC->ICER[0] = 0x01u; }, [] { return std::uint32_t{NVIC->ISER[0]}; }, 0x10},
      {"ISPR sets pending", [] { NVIC->ISPR[1] = 0x2u; }, [] { return std::uint32_t{NVIC->ICPR[1]}; }, 0x2},
      {"ICPR clears pending", [] { NVIC->ICPR[1] = 0x2u; }, [] { return std::uint32_t{NVIC->ISPR[1]}; }, 0},
      {"STIR pends its line", [] { NVIC->STIR = 70; }, [] { return std::uint32_t{NVIC->ISPR[2]}; }, 1u << 6},
      {"lines past the last one do not exist", [] { NVIC->ISER[2] = 0xFFFFFFFFu; },
       [] { return std::uint32_t{NVIC->ISER[2]}; }, (1u << 18) - 1},
      {"IABR is read-only", [] { NVIC->IABR[0] = 0xFFu; }, [] { return std::uint32_t{NVIC->IABR[0]}; }, 0},
      {"priority bytes keep their top four bits", [] { NVIC->IP[28] = 0xFF; },
       [] { return std::uint32_t{NVIC->IP[28]}; }, 0xF0},
      {"a priority byte is one lane of its word", [] { NVIC->IP[29] = 0x50; },
       [] { return std::uint32_t{static_cast<std::uint8_t>(mcu::nvic().priority(29))} << 8 |
                   mcu::nvic().priority(28); },
       0x50F0},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  // One error for the whole table also means that no other row's write was reported.
  EXPECT_EQ(1u, mcu::nvic().log().guest_errors().size()) << "the IABR write";
}

// Three lines nothing else uses, with handlers that note their entries.
constexpr int kLow = ETH_IRQn;
constexpr int kHigh = CRYP_IRQn;
constexpr int kLowToo = HASH_RNG_IRQn;

struct Entry {
  int irq;
  Time at;
  int depth;  // handlers running, this one included
  bool locked;
};
std::vector<Entry> g_entries;
// Raised on entry and lowered on the way out, so a handler that preempts another records 2 and one
// that runs after it records 1.
int g_depth = 0;
// What a handler does after noting its entry.
void (*g_then[3])() = {nullptr, nullptr, nullptr};
int g_keep_asserted = 0;  // entries of kLow that leave its line asserted

// Common body of the three handlers; slot picks the follow-up in g_then.
void enter(int irq, int slot) {
  ++g_depth;
  g_entries.push_back({irq, vm::cpu().now(), g_depth, vm::cpu().locked()});
  // Lowering the line is what stops the handler from being entered again. With g_keep_asserted at
  // 2, kLow's first two entries count it down to 0 and the third lowers the line, three entries in
  // all.
  if (irq != kLow || g_keep_asserted == 0) mcu::nvic().set_line(irq, false);
  else --g_keep_asserted;
  // Runs while this entry still counts in g_depth and after its own line was handled, so a line
  // raised here meets a handler that is still active.
  if (g_then[slot] != nullptr) g_then[slot]();
  --g_depth;
}

// Handlers and priorities go in before the enables, so no line can be taken without its handler or
// at an old priority. A smaller number is more urgent.
void install(int low_prio, int high_prio, int low_too_prio) {
  mcu::Nvic& n = mcu::nvic();
  n.set_vector(kLow, [] { enter(kLow, 0); });
  n.set_vector(kHigh, [] { enter(kHigh, 1); });
  n.set_vector(kLowToo, [] { enter(kLowToo, 2); });
  NVIC->IP[kLow] = NVIC_PRIORITY_MASK(low_prio);
  NVIC->IP[kHigh] = NVIC_PRIORITY_MASK(high_prio);
  NVIC->IP[kLowToo] = NVIC_PRIORITY_MASK(low_too_prio);
  for (int irq : {kLow, kHigh, kLowToo}) NVIC->ISER[irq / 32] = 1u << (irq % 32);
}

std::vector<int> order() {
  std::vector<int> out;
  for (const Entry& e : g_entries) out.push_back(e.irq);
  return out;
}

// The lines are raised with the most urgent last and the higher of the two equal lines first, so
// the expected order cannot come from the order of arrival.
TEST(Nvic, ALockedKernelHoldsLinesOffAndTheMostUrgentIsTakenFirst) {
  static Time unlocked = 0;
  Machine m = Machine::kernel([] {
    install(7, 3, 7);
    chSysLock();
    mcu::nvic().set_line(kLowToo, true);
    mcu::nvic().set_line(kLow, true);
    mcu::nvic().set_line(kHigh, true);
    // Gives a line that slips past the lock time to be taken; its entry would then be stamped
    // earlier than unlocked.
    vm::cpu().busy_wait(10 * kMicrosecond);
    unlocked = vm::cpu().now();
    chSysUnlock();
  });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // Priority 3 before 7; between the two of priority 7 the lower line.
  EXPECT_EQ((std::vector<int>{kHigh, kLow, kLowToo}), order());
  for (const Entry& e : g_entries) {
    EXPECT_GE(e.at, unlocked);
    EXPECT_EQ(1, e.depth) << "taken one after the other";
    EXPECT_FALSE(e.locked);
  }
  EXPECT_FALSE(mcu::nvic().pending(kLow));
}

TEST(Nvic, ADisabledLineStaysPendingUntilEnabledAndClearPendingForgetsIt) {
  static bool pending_while_disabled = false;
  Machine m = Machine::kernel([] {
    install(5, 5, 5);
    NVIC->ICER[kLow / 32] = 1u << (kLow % 32);
    NVIC->ICER[kLowToo / 32] = 1u << (kLowToo % 32);
    // A pulse on a disabled line is latched.
    mcu::nvic().set_line(kLow, true);
    mcu::nvic().set_line(kLow, false);
    mcu::nvic().set_line(kLowToo, true);
    mcu::nvic().set_line(kLowToo, false);
    vm::cpu().busy_wait(10 * kMicrosecond);
    pending_while_disabled = mcu::nvic().pending(kLow) && mcu::nvic().pending(kLowToo);
    // Pending is cleared before the enable; the other way round the latched pulse would be taken
    // at once.
    NVIC->ICPR[kLowToo / 32] = 1u << (kLowToo % 32);
    NVIC->ISER[kLowToo / 32] = 1u << (kLowToo % 32);
    NVIC->ISER[kLow / 32] = 1u << (kLow % 32);
  });
  m.run_for(kMillisecond);
  EXPECT_TRUE(pending_while_disabled);
  EXPECT_EQ(std::vector<int>{kLow}, order());
}

// The order of entries would be the same if kHigh waited for kLow to return; only the recorded
// depths tell nesting from waiting. Priority 4 preempts 9, while 9 does not preempt 9.
TEST(Nvic, AMoreUrgentLineRaisedByAHandlerPreemptsItALessUrgentOneWaits) {
  g_then[0] = [] { mcu::nvic().set_line(kHigh, true); };      // low raises high: nested
  g_then[1] = [] { mcu::nvic().set_line(kLowToo, true); };    // high raises low-too: after
  Machine m = Machine::kernel([] {
    install(9, 4, 9);
    mcu::nvic().set_line(kLow, true);
  });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ((std::vector<int>{kLow, kHigh, kLowToo}), order());
  ASSERT_EQ(3u, g_entries.size());
  EXPECT_EQ(2, g_entries[1].depth) << "the urgent one ran inside the first";
  EXPECT_EQ(1, g_entries[2].depth) << "the equal one waited for the first to return";
}

TEST(Nvic, ALineStillAssertedWhenItsHandlerReturnsIsTakenAgain) {
  g_keep_asserted = 2;
  Machine m = Machine::kernel([] {
    install(6, 6, 6);
    mcu::nvic().set_line(kLow, true);
  });
  m.run_for(kMillisecond);
  EXPECT_EQ((std::vector<int>{kLow, kLow, kLow}), order());
  EXPECT_FALSE(mcu::nvic().pending(kLow));
  EXPECT_FALSE(mcu::nvic().active(kLow));
}

TEST(Nvic, AnInterruptWithoutAHandlerHaltsTheCore) {
  Machine m = Machine::kernel([] {
    NVIC->IP[FPU_IRQn] = NVIC_PRIORITY_MASK(8);
    NVIC->ISER[FPU_IRQn / 32] = 1u << (FPU_IRQn % 32);
    // Pends the line by software, with no device line raised.
    NVIC->STIR = FPU_IRQn;
  });
  m.run_for(kMillisecond);
  ASSERT_TRUE(m.halted());
  EXPECT_EQ("unhandled interrupt, vector 0x184", m.halt_reason());
}

}  // namespace
