// The converters at their registers: reset values and access rules, a
// software-started conversion with its end of conversion, overrun when a
// result is not read, a scanned sequence moved by DMA, and conversions
// triggered by a timer's compare reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "adc_model.h"
#include "board.h"
#include "dma_model.h"
#include "harness/machine.h"
#include "stm32_adc.h"
#include "stm32_dma.h"
#include "stm32_tim.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;
using harness::Time;

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

// Input n reads 100 * n plus the number of samples taken so far.
struct Sample {
  int channel;
  Time at;
};
// The tests read it from index 0 and expect sample counts from 1, so it must be empty when a test
// starts; connect_inputs() does not empty it.
std::vector<Sample> g_samples;
void connect_inputs() {
  for (int ch = 0; ch < vm::AnalogInputs::kChannels; ++ch)
    vm::board().analog.connect(ch, [ch](vm::Time at) {
      // Recording comes before the return value is computed, so the count includes this sample:
      // the first one on input 5 reads 501, not 500.
      g_samples.push_back({ch, at});
      return static_cast<std::uint16_t>(100 * ch + g_samples.size());
    });
}

TEST(Adc, RegistersKeepTheirResetValuesAndAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    std::uint32_t expected;
  };
  static const Case cases[] = {
      {"SR at reset", [] {}, [] { return r(ADC1->SR); }, 0},
      {"CR2 at reset", [] {}, [] { return r(ADC1->CR2); }, 0},
      {"HTR at reset", [] {}, [] { return r(ADC1->HTR); }, 0xFFF},
      {"SWSTART reads 0", [] { ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_SWSTART; }, [] { return r(ADC1->CR2); },
       ADC_CR2_ADON},
      {"SR bits written 0 clear, 1 stay", [] { ADC1->SR = ~ADC_SR_STRT; }, [] { return r(ADC1->SR); }, 0},
      {"SQR1 has no bits above L", [] { ADC1->SQR1 = 0xFFFFFFFFu; }, [] { return r(ADC1->SQR1); }, 0x00FFFFFF},
      {"CCR keeps the prescaler", [] { ADC->CCR = 1U << ADC_CCR_ADCPRE_Pos; }, [] { return r(ADC->CCR); },
       1U << ADC_CCR_ADCPRE_Pos},
      {"CSR mirrors the status of the three", [] {}, [] { return r(ADC->CSR) & 0xFFFFFFu; }, 0},
  };
  // The cases run in order on one converter and their effects carry over: the SWSTART case leaves
  // ADON set, and the SR case then clears what that start left in SR.
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
  // Exactly one logged error is expected, so none of the accesses in the cases above may log one.
  ADC1->DR = 5;
  EXPECT_EQ(1u, mcu::adc(1).log().guest_errors().size()) << "DR is read-only";
}

// 21 MHz: ADCPRE divides PCLK2 by 4.
constexpr Time ns_of(std::uint64_t adc_cycles) { return adc_cycles * 1000 / 21; }

TEST(Adc, ASoftwareConversionEndsAfterItsSampleTimeAndAnUnreadResultIsOverrun) {
  connect_inputs();
  static Time started = 0;
  static std::uint32_t sr_early = 0, sr_done = 0, sr_overrun = 0;
  static std::uint32_t dr = 0;
  Machine m = Machine::kernel([] {
    ADC->CCR = 1U << ADC_CCR_ADCPRE_Pos;
    // Each input has a three-bit field, so input 5 starts at bit 15.
    ADC1->SMPR2 = 7U << (3 * 5);  // 480 cycles on input 5
    ADC1->SQR3 = 5;
    // EOCS reports the end of each conversion, and without DMA it is also what turns overrun
    // detection on.
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_EOCS;
    started = vm::cpu().now();
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_EOCS | ADC_CR2_SWSTART;
    // Stops 2 us short of the 492 cycles, at about 21.4 us, so EOC must still be clear; the 3 us
    // wait after it ends about 1 us past the end.
    vm::cpu().busy_wait(ns_of(480 + 12) - 2 * kMicrosecond);
    sr_early = ADC1->SR;
    vm::cpu().busy_wait(3 * kMicrosecond);
    sr_done = ADC1->SR;
    // Reading DR clears EOC, so the overrun below can only come from the two conversions that
    // follow.
    dr = ADC1->DR;
    // Two more conversions, the first never read.
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_EOCS | ADC_CR2_SWSTART;
    vm::cpu().busy_wait(ns_of(492) + kMicrosecond);
    // The previous result is still in DR, so the end of this conversion has nowhere to put its own
    // and sets OVR.
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_EOCS | ADC_CR2_SWSTART;
    vm::cpu().busy_wait(ns_of(492) + kMicrosecond);
    sr_overrun = ADC1->SR;
  });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(ADC_SR_STRT, sr_early);
  EXPECT_EQ(ADC_SR_STRT | ADC_SR_EOC, sr_done);
  EXPECT_EQ(501u, dr);
  ASSERT_GE(g_samples.size(), 1u);
  EXPECT_EQ(5, g_samples[0].channel);
  EXPECT_NEAR(static_cast<double>(started), static_cast<double>(g_samples[0].at), 100.0);
  EXPECT_EQ(ADC_SR_OVR, sr_overrun & ADC_SR_OVR);
}

TEST(Adc, AScannedSequenceGoesByDmaInRankOrder) {
  connect_inputs();
  static std::uint16_t buf[6];
  static std::uint32_t ndtr = 0;
  Machine m = Machine::kernel([] {
    ADC->CCR = 1U << ADC_CCR_ADCPRE_Pos;
    DMA2_Stream0->PAR = reinterpret_cast<std::uintptr_t>(&ADC1->DR);
    DMA2_Stream0->M0AR = reinterpret_cast<std::uintptr_t>(buf);
    // Six items are two passes over the three ranks; CONT starts the second pass without another
    // trigger.
    DMA2_Stream0->NDTR = 6;
    // The stream is enabled before the converter starts, so the first result already finds it.
    // CHSEL stays 0, the channel of ADC1's request on this stream.
    DMA2_Stream0->CR = DMA_SxCR_PSIZE_0 | DMA_SxCR_MSIZE_0 | DMA_SxCR_MINC | DMA_SxCR_EN;
    ADC1->SQR1 = 2U << ADC_SQR1_L_Pos;  // three ranks
    // Five bits per rank, lowest first: input 3, then 7, then 1.
    ADC1->SQR3 = 3 | 7U << 5 | 1U << 10;
    ADC1->CR1 = ADC_CR1_SCAN;
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_DMA | ADC_CR2_CONT;
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_DMA | ADC_CR2_CONT | ADC_CR2_SWSTART;
    // Six conversions of 15 cycles take about 4.3 us, so the stream is long done by then.
    vm::cpu().busy_wait(50 * kMicrosecond);
    ndtr = DMA2_Stream0->NDTR;
    ADC1->CR2 = 0;
  });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(0u, ndtr) << "the stream took all six";
  // The hundreds give the input and the last digit the sample's place, so a lost, repeated or
  // swapped result shows up.
  EXPECT_EQ((std::vector<std::uint16_t>{301, 702, 103, 304, 705, 106}), std::vector<std::uint16_t>(buf, buf + 6));
  // Three cycles of sampling and twelve of conversion each (to the
  // nanosecond: each stretch between DMA flags rounds on its own).
  ASSERT_GE(g_samples.size(), 6u);
  for (std::size_t k = 1; k < 6; ++k)
    EXPECT_NEAR(static_cast<double>(ns_of(15 * k)), static_cast<double>(g_samples[k].at - g_samples[0].at), 1.0) << k;
}

TEST(Adc, DiscontinuousConversionsFollowTheTimersFallingEdges) {
  connect_inputs();
  static std::uint32_t dr[2];
  static Time counting = 0;
  Machine m = Machine::kernel([] {
    ADC->CCR = 1U << ADC_CCR_ADCPRE_Pos;
    ADC1->SQR1 = 1U << ADC_SQR1_L_Pos;  // two ranks, one per trigger
    ADC1->SQR3 = 12 | 9U << 5;
    // DISCNUM stays 0, which means one conversion for each trigger.
    ADC1->CR1 = ADC_CR1_SCAN | ADC_CR1_DISCEN;
    // EXTSEL 3: TIM2_CC2; falling edges.
    ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_EOCS | 3U << ADC_CR2_EXTSEL_Pos | 2U << ADC_CR2_EXTEN_Pos;
    // Mode 6 is PWM mode 1: the reference is high while the count is below CCR2, so it falls as
    // the count reaches 260.
    TIM2->CCMR1 = 6U << TIM_CCMR1_OC2M_Pos;
    TIM2->CCR2 = 260;
    // A prescaler of 83 divides 84 MHz by 84: one count per microsecond and, with ARR 999, a
    // period of 1 ms.
    TIM2->PSC = 83;
    TIM2->ARR = 999;
    // PSC is buffered until an update event; forcing one here makes the first period count at the
    // new rate too.
    TIM2->EGR = TIM_EGR_UG;
    counting = vm::cpu().now();
    TIM2->CR1 = TIM_CR1_CEN;
    // Reads fall 40 us after each edge, at 300 us and 1300 us, and each read empties DR before the
    // next trigger.
    vm::cpu().busy_wait(300 * kMicrosecond);
    dr[0] = ADC1->DR;
    vm::cpu().busy_wait(1000 * kMicrosecond);
    dr[1] = ADC1->DR;
  });
  m.run_for(5 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  ASSERT_GE(g_samples.size(), 2u);
  EXPECT_EQ(12, g_samples[0].channel);
  EXPECT_EQ(9, g_samples[1].channel);
  EXPECT_NEAR(static_cast<double>(counting + 260 * kMicrosecond), static_cast<double>(g_samples[0].at), 100.0);
  EXPECT_NEAR(static_cast<double>(counting + 1260 * kMicrosecond), static_cast<double>(g_samples[1].at), 100.0);
  EXPECT_EQ(1201u, dr[0]);
  EXPECT_EQ(902u, dr[1]);
}

}  // namespace
