// The STM32F407's digital-to-analog converter, two channels (RM0090,
// "Digital-to-analog converter").
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
// Names the converter's registers and bits for both builds: without TARLO2_TARGET, DAC expands to
// a call of mcu::dac_regs() and yields registers constructed from an mcu::Dac pointer, and
// otherwise chip/stm32_dac.h is included. Drivers set a channel up in CR, write samples to a DHR
// register and read the converted value back from DOR1 or DOR2.
class Dac;
}

struct DAC_TypeDef {
  explicit DAC_TypeDef(mcu::Dac* d);
  mcu::Reg32 CR;
  mcu::Reg32 SWTRIGR;
  mcu::Reg32 DHR12R1;
  mcu::Reg32 DHR12L1;
  mcu::Reg32 DHR8R1;
  mcu::Reg32 DHR12R2;
  mcu::Reg32 DHR12L2;
  mcu::Reg32 DHR8R2;
  // The dual registers take both channels' samples in one write, channel 2 in the upper half, so
  // the two outputs can change together.
  mcu::Reg32 DHR12RD;
  mcu::Reg32 DHR12LD;
  mcu::Reg32 DHR8RD;
  mcu::Reg32 DOR1;
  mcu::Reg32 DOR2;
  mcu::Reg32 SR;
};
#else
#include "chip/stm32_dac.h"
#endif

// CR: channel 1 in bits 0-13, channel 2 the same 16 bits up.
#define DAC_CR_EN1 (1U << 0)
#define DAC_CR_BOFF1 (1U << 1)
#define DAC_CR_TEN1 (1U << 2)
#define DAC_CR_TSEL1_Pos 3U
#define DAC_CR_TSEL1 (7U << 3)
#define DAC_CR_WAVE1_Pos 6U
#define DAC_CR_WAVE1 (3U << 6)
#define DAC_CR_MAMP1_Pos 8U
#define DAC_CR_MAMP1 (0xFU << 8)
#define DAC_CR_DMAEN1 (1U << 12)
#define DAC_CR_DMAUDRIE1 (1U << 13)
#define DAC_CR_EN2 (1U << 16)
#define DAC_CR_BOFF2 (1U << 17)
#define DAC_CR_TEN2 (1U << 18)
// Channel 1's position 3 plus 16.
#define DAC_CR_TSEL2_Pos 19U
#define DAC_CR_TSEL2 (7U << 19)
#define DAC_CR_WAVE2_Pos 22U
#define DAC_CR_WAVE2 (3U << 22)
#define DAC_CR_MAMP2_Pos 24U
#define DAC_CR_MAMP2 (0xFU << 24)
#define DAC_CR_DMAEN2 (1U << 28)
#define DAC_CR_DMAUDRIE2 (1U << 29)

#define DAC_SWTRIGR_SWTRIG1 (1U << 0)
#define DAC_SWTRIGR_SWTRIG2 (1U << 1)

#define DAC_SR_DMAUDR1 (1U << 13)
#define DAC_SR_DMAUDR2 (1U << 29)

// TSEL codes.
#define DAC_TSEL_TIM6_TRGO 0U
#define DAC_TSEL_TIM8_TRGO 1U
#define DAC_TSEL_TIM7_TRGO 2U
#define DAC_TSEL_TIM5_TRGO 3U
#define DAC_TSEL_TIM2_TRGO 4U
#define DAC_TSEL_TIM4_TRGO 5U
#define DAC_TSEL_EXTI9 6U
// With this code and TENx set, a sample waits in the holding register until SWTRIGR is written.
#define DAC_TSEL_SOFTWARE 7U

#if !defined(TARLO2_TARGET)
namespace mcu {
DAC_TypeDef* dac_regs();
}  // namespace mcu

#define DAC (mcu::dac_regs())
#endif
