// The STM32F407's analog-to-digital converters ADC1, ADC2 and ADC3 and
// their common registers (RM0090, "Analog-to-digital converter").
#pragma once

#include <array>
#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
// Declarations are enough here, since the register blocks only take pointers to the models.
class Adc;
class AdcCommon;
}

// Keeps the member names of the chip's block so the same driver source compiles for both. The
// members are proxies holding a model pointer and a register id, so their offsets and size say
// nothing about the chip's addresses.
struct ADC_TypeDef {
  explicit ADC_TypeDef(mcu::Adc* a);
  mcu::Reg32 SR;
  mcu::Reg32 CR1;
  mcu::Reg32 CR2;
  mcu::Reg32 SMPR1;
  mcu::Reg32 SMPR2;
  std::array<mcu::Reg32, 4> JOFR;
  mcu::Reg32 HTR;
  mcu::Reg32 LTR;
  mcu::Reg32 SQR1;
  mcu::Reg32 SQR2;
  mcu::Reg32 SQR3;
  mcu::Reg32 JSQR;
  std::array<mcu::Reg32, 4> JDR;
  mcu::Reg32 DR;
};

struct ADC_Common_TypeDef {
  explicit ADC_Common_TypeDef(mcu::AdcCommon* c);
  mcu::Reg32 CSR;
  mcu::Reg32 CCR;
  mcu::Reg32 CDR;
};
#else
#include "chip/stm32_adc.h"
#endif

// Status flags are cleared by writing zero, and a one leaves a flag alone. Writing SR = ~flag
// therefore clears just that flag, while a read-modify-write could wipe one that rose in between.
#define ADC_SR_AWD (1U << 0)
#define ADC_SR_EOC (1U << 1)
#define ADC_SR_JEOC (1U << 2)
#define ADC_SR_JSTRT (1U << 3)
#define ADC_SR_STRT (1U << 4)
#define ADC_SR_OVR (1U << 5)

#define ADC_CR1_AWDCH (0x1FU << 0)
#define ADC_CR1_EOCIE (1U << 5)
#define ADC_CR1_AWDIE (1U << 6)
#define ADC_CR1_JEOCIE (1U << 7)
#define ADC_CR1_SCAN (1U << 8)
#define ADC_CR1_AWDSGL (1U << 9)
#define ADC_CR1_JAUTO (1U << 10)
#define ADC_CR1_DISCEN (1U << 11)
#define ADC_CR1_JDISCEN (1U << 12)
// The field holds the group length less one: three channels per trigger is 2 << 13.
#define ADC_CR1_DISCNUM_Pos 13U
#define ADC_CR1_DISCNUM (7U << 13)
#define ADC_CR1_DISCNUM_0 (1U << 13)
#define ADC_CR1_DISCNUM_1 (1U << 14)
#define ADC_CR1_DISCNUM_2 (1U << 15)
#define ADC_CR1_JAWDEN (1U << 22)
#define ADC_CR1_AWDEN (1U << 23)
// Resolution codes run downwards: 0 is 12 bits, 1 is 10, 2 is 8 and 3 is 6.
#define ADC_CR1_RES_Pos 24U
#define ADC_CR1_RES (3U << 24)
#define ADC_CR1_RES_0 (1U << 24)
#define ADC_CR1_RES_1 (1U << 25)
#define ADC_CR1_OVRIE (1U << 26)

#define ADC_CR2_ADON (1U << 0)
#define ADC_CR2_CONT (1U << 1)
#define ADC_CR2_DMA (1U << 8)
// With DDS clear, DMA requests stop after the last transfer of the stream; a circular buffer needs
// it set.
#define ADC_CR2_DDS (1U << 9)
#define ADC_CR2_EOCS (1U << 10)
#define ADC_CR2_ALIGN (1U << 11)
#define ADC_CR2_JEXTSEL (0xFU << 16)
#define ADC_CR2_JEXTEN (3U << 20)
#define ADC_CR2_JSWSTART (1U << 22)
#define ADC_CR2_EXTSEL_Pos 24U
#define ADC_CR2_EXTSEL (0xFU << 24)
#define ADC_CR2_EXTSEL_0 (1U << 24)
#define ADC_CR2_EXTSEL_1 (1U << 25)
#define ADC_CR2_EXTSEL_2 (1U << 26)
#define ADC_CR2_EXTSEL_3 (1U << 27)
// EXTSEL picks the trigger, but nothing starts from it while EXTEN is 0; 1 is the rising edge, 2
// the falling and 3 both.
#define ADC_CR2_EXTEN_Pos 28U
#define ADC_CR2_EXTEN (3U << 28)
#define ADC_CR2_EXTEN_0 (1U << 28)
#define ADC_CR2_EXTEN_1 (1U << 29)
#define ADC_CR2_SWSTART (1U << 30)

#define ADC_CCR_MULTI (0x1FU << 0)
#define ADC_CCR_DELAY (0xFU << 8)
#define ADC_CCR_DDS (1U << 13)
#define ADC_CCR_DMA (3U << 14)
// The APB2 clock is divided by 2 * (code + 1), so code 1 divides by 4.
#define ADC_CCR_ADCPRE_Pos 16U
#define ADC_CCR_ADCPRE (3U << 16)
#define ADC_CCR_VBATE (1U << 22)
#define ADC_CCR_TSVREFE (1U << 23)

// Sample time codes (SMPx) and the sequence field of SQR1.
#define ADC_SQR1_L_Pos 20U
// Holds the number of regular conversions less one: four conversions are 3 << 20, and the four
// bits allow at most 16.
#define ADC_SQR1_L (0xFU << 20)

// A count, so valid channel numbers are 0 to 18.
#define ADC_CHANNELS 19U  // inputs 0 to 15, temperature, VREFINT, VBAT

#if !defined(TARLO2_TARGET)
namespace mcu {
// `number` is the converter's own number, starting at 1, not an index from 0.
ADC_TypeDef* adc_regs(int number);
ADC_Common_TypeDef* adc_common_regs();
}  // namespace mcu

// These stand in for the chip header's address casts, so ADC1->CR2 reads the same in a driver, but
// each use calls a function.
#define ADC1 (mcu::adc_regs(1))
#define ADC2 (mcu::adc_regs(2))
#define ADC3 (mcu::adc_regs(3))
#define ADC (mcu::adc_common_regs())
#endif
