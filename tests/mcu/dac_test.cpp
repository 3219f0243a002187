// The DAC at its registers: the holding registers' alignments and the
// output that follows them without a trigger, conversions on TIM6's trigger
// output with samples moved by DMA, and the underrun when no stream serves
// the channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_interface.h"
#include "dac_model.h"
#include "dma_model.h"
#include "harness/machine.h"
#include "stm32_dac.h"
#include "stm32_dma.h"
#include "stm32_tim.h"

namespace {

using harness::kMicrosecond;
using harness::kMillisecond;
using harness::Machine;

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

struct Out {
  int channel;
  std::uint16_t value;
  vm::Time at;
};
// Filled by the listeners of the first two tests, for both channels.
std::vector<Out> g_out;

TEST(Dac, HoldingRegistersAlignAndTheOutputFollowsWithoutATrigger) {
  vm::board_interface().dac.listen([](int ch, std::uint16_t v, vm::Time at) { g_out.push_back({ch, v, at}); });
  struct Case {
    void (*write)();
    std::uint32_t dor1, dor2;
  };
  // The 12-bit right-aligned register keeps bits 11:0 (0x1ABC gives 0xABC), the left-aligned one
  // bits 15:4 (0x1230 gives 0x123), and the 8-bit one shifts its byte up by four (0x1FF gives
  // 0xFF0). The dual registers hold channel 2 in the upper half or upper byte.
  static const Case cases[] = {
      {[] { DAC->DHR12R1 = 0x1ABC; }, 0xABC, 0},
      {[] { DAC->DHR12L1 = 0x1230; }, 0x123, 0},
      {[] { DAC->DHR8R1 = 0x1FF; }, 0xFF0, 0},
      {[] { DAC->DHR12RD = 0x0456'0789; }, 0x789, 0x456},
      {[] { DAC->DHR8RD = 0x1122; }, 0x220, 0x110},
  };
  std::vector<std::uint32_t> got;
  Machine m = Machine::kernel([&] {
    EXPECT_EQ(0u, r(DAC->CR));
    EXPECT_EQ(0u, r(DAC->SR));
    // With no TEN bit set, a write to a holding register goes on to the output by itself.
    DAC->CR = DAC_CR_EN1 | DAC_CR_EN2;
    for (const Case& c : cases) {
      c.write();
      got.push_back(r(DAC->DOR1));
      got.push_back(r(DAC->DOR2));
    }
  });
  m.run_for(kMillisecond);
  // Guards the indexing below, and also shows that the kernel body ran through all the cases.
  ASSERT_EQ(2 * std::size(cases), got.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].dor1, got[2 * i]) << i;
    // A dor2 of 0 means the case does not look at channel 2, which may still hold an earlier
    // value.
    if (cases[i].dor2 != 0) {
      EXPECT_EQ(cases[i].dor2, got[2 * i + 1]) << i;
    }
  }
  EXPECT_FALSE(g_out.empty());
}

TEST(Dac, Tim6TriggersConversionsOfSamplesMovedByDma) {
  vm::board_interface().dac.listen([](int ch, std::uint16_t v, vm::Time at) { g_out.push_back({ch, v, at}); });
  static std::uint16_t samples[4] = {100, 200, 300, 400};
  Machine m = Machine::kernel([] {
    DMA1_Stream6->PAR = reinterpret_cast<std::uintptr_t>(&DAC->DHR12R2);
    DMA1_Stream6->M0AR = reinterpret_cast<std::uintptr_t>(samples);
    DMA1_Stream6->NDTR = 4;
    // Circular mode reloads the count after four samples, so the fifth request gets 100 again.
    DMA1_Stream6->CR = (7U << DMA_SxCR_CHSEL_Pos) | DMA_SxCR_DIR_0 | DMA_SxCR_PSIZE_0 | DMA_SxCR_MSIZE_0 |
                       DMA_SxCR_MINC | DMA_SxCR_CIRC | DMA_SxCR_EN;
    // The stream is ready before the DAC can ask for samples, and the timer starts last, so no
    // trigger comes before both are set up.
    DAC->CR = DAC_CR_EN2 | DAC_CR_TEN2 | (DAC_TSEL_TIM6_TRGO << DAC_CR_TSEL2_Pos) | DAC_CR_DMAEN2;
    // 84 MHz / 840: a conversion every 10 us.
    TIM6->PSC = 0;
    TIM6->ARR = 839;
    TIM6->CR2 = TIM_CR2_MMS_UPDATE;
    TIM6->CR1 = TIM_CR1_CEN;
  });
  // Entries left by an earlier test would shift the sequence and spacing checked below.
  g_out.clear();
  // Triggers fall every 10 us, so 95 us hold nine of them and stop before the tenth.
  m.run_for(95 * kMicrosecond);
  std::vector<std::uint16_t> values;
  for (const Out& o : g_out)
    if (o.channel == 2) values.push_back(o.value);
  // The first trigger puts out what the holding register had; each then
  // asks for the next sample.
  ASSERT_GE(values.size(), 9u);
  EXPECT_EQ((std::vector<std::uint16_t>{0, 100, 200, 300, 400, 100, 200, 300, 400}),
            std::vector<std::uint16_t>(values.begin(), values.begin() + 9));
  // Indexes g_out itself, not the filtered values, so it relies on channel 2 being the only one
  // that reports here.
  for (std::size_t i = 2; i < 9; ++i) EXPECT_EQ(10 * kMicrosecond, g_out[i].at - g_out[i - 1].at);
  EXPECT_EQ(0u, mcu::dac().status() & DAC_SR_DMAUDR2);
}

TEST(Dac, ATriggerBeforeTheStreamServedTheLastRequestIsAnUnderrun) {
  std::uint32_t sr = 0;
  Machine m = Machine::kernel([&] {
    // No stream serves DAC2.
    DAC->CR = DAC_CR_EN2 | DAC_CR_TEN2 | (DAC_TSEL_SOFTWARE << DAC_CR_TSEL2_Pos) | DAC_CR_DMAEN2 | DAC_CR_DMAUDRIE2;
    // The first trigger only raises a DMA request; with none outstanding before it, there is no
    // underrun yet, which sr records.
    DAC->SWTRIGR = DAC_SWTRIGR_SWTRIG2;
    sr = DAC->SR;
    // The request from the first trigger is still unserved, so this one sets DMAUDR2.
    DAC->SWTRIGR = DAC_SWTRIGR_SWTRIG2;
  });
  m.run_for(kMillisecond);
  EXPECT_EQ(0u, sr & DAC_SR_DMAUDR2);
  EXPECT_EQ(DAC_SR_DMAUDR2, mcu::dac().status() & DAC_SR_DMAUDR2);
}

}  // namespace
