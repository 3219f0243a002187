// The timers at their registers: reset values and access rules, counting
// with the prescaler and the preloaded auto-reload, the output compare
// modes of the reference output, the trigger output, one-pulse mode, a
// channel output on its pin, and the interrupt line.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "ch.h"
#include "harness/machine.h"
#include "nvic_model.h"
#include "stm32_gpio.h"
#include "stm32_irq.h"
#include "stm32_tim.h"
#include "timer_model.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

TEST(Timer, RegistersKeepTheirResetValuesAndAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"a 16-bit counter reloads at 0xFFFF", [] {}, [] { return r(TIM3->ARR); }, 0xFFFF},
      {"a 32-bit one at 0xFFFFFFFF", [] {}, [] { return r(TIM2->ARR); }, 0xFFFFFFFF},
      {"CR1 at reset", [] {}, [] { return r(TIM3->CR1); }, 0},
      {"SR at reset", [] {}, [] { return r(TIM3->SR); }, 0},
      {"ARR keeps the counter's width", [] { TIM3->ARR = 0x12345; }, [] { return r(TIM3->ARR); }, 0x2345},
      {"PSC is 16 bits", [] { TIM2->PSC = 0x10007; }, [] { return r(TIM2->PSC); }, 0x7},
      {"EGR reads 0", [] { TIM3->EGR = TIM_EGR_CC2G; }, [] { return r(TIM3->EGR); }, 0},
      {"a generated event sets its flag", [] {}, [] { return r(TIM3->SR); }, TIM_SR_CC2IF},
      {"SR bits written 1 stay", [] { TIM3->SR = 0xFFFF; }, [] { return r(TIM3->SR); }, TIM_SR_CC2IF},
      {"SR bits written 0 clear", [] { TIM3->SR = ~TIM_SR_CC2IF; }, [] { return r(TIM3->SR); }, 0},
      {"UG with URS clear sets UIF", [] { TIM4->EGR = TIM_EGR_UG; }, [] { return r(TIM4->SR); }, TIM_SR_UIF},
      {"UG with URS set does not", [] { TIM4->SR = 0; TIM4->CR1 = TIM_CR1_URS; TIM4->EGR = TIM_EGR_UG; },
       [] { return r(TIM4->SR); }, 0},
      {"a stopped counter keeps a written value", [] { TIM3->CNT = 77; }, [] { return r(TIM3->CNT); }, 77},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  EXPECT_TRUE(mcu::timer(3).log().guest_errors().empty());
  TIM6->CCR1 = 5;  // a basic timer has no channel
  EXPECT_EQ(1u, mcu::timer(6).log().guest_errors().size());
}

// TIM3 at 1 MHz (PSC 83 of the 84 MHz clock), period 1000.
void start_1mhz(TIM_TypeDef* t, std::uint32_t extra_cr1 = 0) {
  t->PSC = 83;
  t->ARR = 999;
  t->EGR = TIM_EGR_UG;
  t->SR = 0;
  t->CR1 = TIM_CR1_CEN | extra_cr1;
}

TEST(Timer, TheCounterCountsAtThePrescaledClockAndReloadsAtArr) {
  static std::uint32_t cnt[3];
  static std::uint32_t sr_before = 0, sr_after = 0;
  Machine m = Machine::kernel([] {
    start_1mhz(TIM3, TIM_CR1_ARPE);
    vm::cpu().busy_wait(250 * kMicrosecond);
    cnt[0] = TIM3->CNT;
    sr_before = TIM3->SR;
    // Preloaded: the new period begins at the next reload.
    TIM3->ARR = 499;
    vm::cpu().busy_wait(900 * kMicrosecond);  // 1150 us: 150 into the second period
    cnt[1] = TIM3->CNT;
    sr_after = TIM3->SR;
    vm::cpu().busy_wait(500 * kMicrosecond);  // 1650: 150 into the third, of 500
    cnt[2] = TIM3->CNT;
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_NEAR(250, cnt[0], 1);
  EXPECT_EQ(0u, sr_before);
  EXPECT_NEAR(150, cnt[1], 1);
  EXPECT_EQ(TIM_SR_UIF, sr_after & TIM_SR_UIF);
  EXPECT_EQ(0xFu << 1, sr_after & (0xFu << 1)) << "compare values of 0 match at the reload";
  EXPECT_NEAR(150, cnt[2], 1);
}

struct Edge {
  bool rising;
  Time at;
};
std::vector<Edge> g_edges;
Time g_started = 0;
void record(void*, bool rising, vm::Time at) { g_edges.push_back({rising, at - g_started}); }

struct ModeCase {
  const char* name;
  std::uint32_t ocm;
  std::vector<Edge> edges;  // in 2600 us: periods of 1000, compare at 300
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class OutputCompare : public ::testing::TestWithParam<ModeCase> {};

TEST_P(OutputCompare, TheModeShapesTheReferenceOutput) {
  static std::uint32_t ocm;
  ocm = GetParam().ocm;
  Machine m = Machine::kernel([] {
    mcu::timer(2).reference(0).connect(&record, nullptr);
    TIM2->CCMR1 = ocm << TIM_CCMR1_OC1M_Pos;
    TIM2->CCR1 = 300;
    TIM2->PSC = 83;
    TIM2->ARR = 999;
    TIM2->EGR = TIM_EGR_UG;
    g_started = vm::cpu().now();
    TIM2->CR1 = TIM_CR1_CEN;
  });
  m.run_for(2600 * kMicrosecond);
  ASSERT_EQ(GetParam().edges.size(), g_edges.size());
  for (std::size_t i = 0; i < g_edges.size(); ++i) {
    EXPECT_EQ(GetParam().edges[i].rising, g_edges[i].rising) << i;
    EXPECT_EQ(GetParam().edges[i].at, g_edges[i].at / kMicrosecond) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputCompare,
    ::testing::Values(
        ModeCase{"Pwm1", TIM_OCM_PWM1, {{true, 0}, {false, 300}, {true, 1000}, {false, 1300}, {true, 2000}, {false, 2300}}},
        ModeCase{"Pwm2", TIM_OCM_PWM2, {{true, 300}, {false, 1000}, {true, 1300}, {false, 2000}, {true, 2300}}},
        ModeCase{"ActiveOnMatch", TIM_OCM_ACTIVE_ON_MATCH, {{true, 300}}},
        ModeCase{"Toggle", TIM_OCM_TOGGLE, {{true, 300}, {false, 1300}, {true, 2300}}},
        ModeCase{"Frozen", TIM_OCM_FROZEN, {}},
        // Forced at once, as CCMR1 is written: before the counter starts.
        ModeCase{"ForceActive", TIM_OCM_FORCE_ACTIVE, {{true, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Timer, TheTriggerOutputPulsesAtEachUpdateAndOnePulseModeStopsTheCounter) {
  static std::vector<Edge> trgo;
  static std::uint32_t cr1_after = 0, cnt_after = 0;
  Machine m = Machine::kernel([] {
    mcu::timer(6).trgo().connect([](void*, bool rising, vm::Time at) { trgo.push_back({rising, at - g_started}); },
                                 nullptr);
    TIM6->CR2 = TIM_CR2_MMS_UPDATE;
    g_started = vm::cpu().now();
    start_1mhz(TIM6);
    vm::cpu().busy_wait(2500 * kMicrosecond);
    TIM6->CR1 = 0;
    // One pulse: one period, then the counter stops by itself.
    TIM7->CR1 = 0;
    start_1mhz(TIM7, TIM_CR1_OPM);
    vm::cpu().busy_wait(1500 * kMicrosecond);
    cr1_after = TIM7->CR1;
    cnt_after = TIM7->CNT;
  });
  m.run_for(10 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // The update UG generates, then one per reload.
  ASSERT_EQ(6u, trgo.size());
  for (std::size_t i = 0; i < trgo.size(); ++i) {
    EXPECT_EQ(i % 2 == 0, trgo[i].rising);
    EXPECT_NEAR(static_cast<double>((i / 2) * kMillisecond), static_cast<double>(trgo[i].at), 300.0);
  }
  EXPECT_EQ(0u, cr1_after & TIM_CR1_CEN);
  EXPECT_EQ(0u, cnt_after);
}

TEST(Timer, AChannelOutputDrivesTheRoutedPinAndTheUpdateRaisesTheLine) {
  static std::vector<std::pair<Time, bool>> pin;
  static bool pending = false;
  Machine m = Machine::kernel([] {
    vm::board().pins.watch(vm::kPortA, 5, [](bool level) { pin.push_back({vm::cpu().now() - g_started, level}); });
    // PA5 in alternate function 1: TIM2_CH1, idle high until the output is on.
    GPIOA->AFRL = 1U << (4 * 5);
    GPIOA->MODER = GPIO_MODER_ALTERNATE << (2 * 5);
    TIM2->CCMR1 = TIM_OCM_PWM1 << TIM_CCMR1_OC1M_Pos;
    TIM2->CCR1 = 250;
    TIM2->CCER = TIM_CCER_CC1E;
    TIM2->DIER = TIM_DIER_UIE;
    g_started = vm::cpu().now();
    start_1mhz(TIM2);
    vm::cpu().busy_wait(1500 * kMicrosecond);
    pending = mcu::nvic().pending(TIM2_IRQn);
    TIM2->CCER = 0;  // released: the line idles high
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // High as the AF pin idles, low as the output comes on with the
  // reference low, then the PWM: high from each reload to the compare.
  const std::vector<std::pair<Time, bool>> expected = {
      {0, true}, {0, false}, {0, true}, {250, false}, {1000, true}, {1250, false}, {1500, true}};
  ASSERT_EQ(expected.size(), pin.size());
  for (std::size_t i = 0; i < pin.size(); ++i) {
    EXPECT_EQ(expected[i].second, pin[i].second) << i;
    // Times from the counter's start (within the code that starts it, slower
    // in the sanitizer build); the first two come before it.
    if (i >= 2) {
      EXPECT_NEAR(static_cast<double>(expected[i].first * kMicrosecond), static_cast<double>(pin[i].first), 1000.0)
          << i;
    }
  }
  EXPECT_TRUE(pending) << "UIF and UIE raise TIM2's line (not enabled in the NVIC)";
}

}  // namespace
