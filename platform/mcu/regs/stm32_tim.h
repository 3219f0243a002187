// The STM32F407's timers (RM0090: advanced TIM1 and TIM8, general-purpose
// TIM2 to TIM5 and TIM9 to TIM14, basic TIM6 and TIM7), one register block
// for all of them; a timer without a register or a channel ignores it.
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Timer;
}

// The whole set of registers is present for every timer number, so using one that a given timer
// lacks still compiles.
struct TIM_TypeDef {
  explicit TIM_TypeDef(mcu::Timer* t);
  mcu::Reg32 CR1;
  mcu::Reg32 CR2;
  mcu::Reg32 SMCR;
  mcu::Reg32 DIER;
  mcu::Reg32 SR;
  mcu::Reg32 EGR;
  mcu::Reg32 CCMR1;
  mcu::Reg32 CCMR2;
  mcu::Reg32 CCER;
  mcu::Reg32 CNT;
  mcu::Reg32 PSC;
  mcu::Reg32 ARR;
  mcu::Reg32 RCR;
  mcu::Reg32 CCR1;
  mcu::Reg32 CCR2;
  mcu::Reg32 CCR3;
  mcu::Reg32 CCR4;
  mcu::Reg32 BDTR;
  mcu::Reg32 DCR;
  mcu::Reg32 DMAR;
  mcu::Reg32 OR;
};
#else
#include "chip/stm32_tim.h"
#endif

#define TIM_CR1_CEN (1U << 0)
#define TIM_CR1_UDIS (1U << 1)
// With URS set, only a counter overflow or underflow raises UIF, so an update forced through UG
// does not look like an elapsed period.
#define TIM_CR1_URS (1U << 2)
#define TIM_CR1_OPM (1U << 3)
#define TIM_CR1_DIR (1U << 4)
#define TIM_CR1_CMS (3U << 5)
#define TIM_CR1_ARPE (1U << 7)
#define TIM_CR1_CKD (3U << 8)

#define TIM_CR2_CCPC (1U << 0)
#define TIM_CR2_CCUS (1U << 2)
#define TIM_CR2_CCDS (1U << 3)
// MMS picks what the timer sends to other peripherals as its trigger output. Codes 4 to 7 are the
// reference signals of channels 1 to 4, so channel n uses n + 3.
#define TIM_CR2_MMS_Pos 4U
#define TIM_CR2_MMS (7U << 4)
#define TIM_CR2_MMS_RESET (0U << 4)
#define TIM_CR2_MMS_ENABLE (1U << 4)
#define TIM_CR2_MMS_UPDATE (2U << 4)
#define TIM_CR2_MMS_COMPARE_PULSE (3U << 4)
#define TIM_CR2_MMS_OC1REF (4U << 4)
#define TIM_CR2_MMS_OC2REF (5U << 4)
#define TIM_CR2_MMS_OC3REF (6U << 4)
#define TIM_CR2_MMS_OC4REF (7U << 4)
#define TIM_CR2_TI1S (1U << 7)

#define TIM_SMCR_SMS (7U << 0)
#define TIM_SMCR_TS (7U << 4)
#define TIM_SMCR_MSM (1U << 7)

// Bits 0 to 7 match the SR flags they enable, and a DMA enable lies eight bits above its interrupt
// enable: CC1IE is bit 1 and CC1DE bit 9.
#define TIM_DIER_UIE (1U << 0)
#define TIM_DIER_CC1IE (1U << 1)
#define TIM_DIER_CC2IE (1U << 2)
#define TIM_DIER_CC3IE (1U << 3)
#define TIM_DIER_CC4IE (1U << 4)
#define TIM_DIER_COMIE (1U << 5)
#define TIM_DIER_TIE (1U << 6)
#define TIM_DIER_BIE (1U << 7)
#define TIM_DIER_UDE (1U << 8)
#define TIM_DIER_CC1DE (1U << 9)
#define TIM_DIER_CC2DE (1U << 10)
#define TIM_DIER_CC3DE (1U << 11)
#define TIM_DIER_CC4DE (1U << 12)
#define TIM_DIER_COMDE (1U << 13)
#define TIM_DIER_TDE (1U << 14)
// Apply this mask when combining DIER with SR. Bits 9 to 12 are DMA enables in DIER but
// overcapture flags in SR, so without it CC1DE and CC1OF would together pass for an interrupt.
#define TIM_DIER_IRQ_MASK 0xFFU

// A flag is cleared by writing 0 to it, and writing 1 leaves it alone. Writing ~TIM_SR_UIF clears
// UIF only, while a read-modify-write can lose a flag that was set in between.
#define TIM_SR_UIF (1U << 0)
#define TIM_SR_CC1IF (1U << 1)
#define TIM_SR_CC2IF (1U << 2)
#define TIM_SR_CC3IF (1U << 3)
#define TIM_SR_CC4IF (1U << 4)
#define TIM_SR_COMIF (1U << 5)
#define TIM_SR_TIF (1U << 6)
#define TIM_SR_BIF (1U << 7)
#define TIM_SR_CC1OF (1U << 9)
#define TIM_SR_CC2OF (1U << 10)
#define TIM_SR_CC3OF (1U << 11)
#define TIM_SR_CC4OF (1U << 12)

// UG forces an update, which loads a new PSC value at once instead of at the next overflow; it
// also sets UIF unless URS or UDIS prevents that.
#define TIM_EGR_UG (1U << 0)
#define TIM_EGR_CC1G (1U << 1)
#define TIM_EGR_CC2G (1U << 2)
#define TIM_EGR_CC3G (1U << 3)
#define TIM_EGR_CC4G (1U << 4)
#define TIM_EGR_COMG (1U << 5)
#define TIM_EGR_TG (1U << 6)
#define TIM_EGR_BG (1U << 7)

// CCMR1 and CCMR2 in output compare mode: channel 1 (or 3) in the low
// byte, channel 2 (or 4) in the high byte.
#define TIM_CCMR1_CC1S (3U << 0)
#define TIM_CCMR1_CC1S_0 (1U << 0)
#define TIM_CCMR1_OC1FE (1U << 2)
// With preload on, a new CCR1 value takes effect at the next update, so a pulse under way is not
// cut short.
#define TIM_CCMR1_OC1PE (1U << 3)
#define TIM_CCMR1_OC1M_Pos 4U
#define TIM_CCMR1_OC1M (7U << 4)
#define TIM_CCMR1_OC1CE (1U << 7)
#define TIM_CCMR1_CC2S (3U << 8)
#define TIM_CCMR1_OC2FE (1U << 10)
#define TIM_CCMR1_OC2PE (1U << 11)
// A mode code is shifted to its channel's place: PWM1 on channel 2 is 6 << 12 = 0x6000.
#define TIM_CCMR1_OC2M_Pos 12U
#define TIM_CCMR1_OC2M (7U << 12)
#define TIM_CCMR1_OC2CE (1U << 15)
// Channels 3 and 4 repeat the bit positions of channels 1 and 2, but in CCMR2.
#define TIM_CCMR2_CC3S (3U << 0)
#define TIM_CCMR2_OC3PE (1U << 3)
#define TIM_CCMR2_OC3M_Pos 4U
#define TIM_CCMR2_OC3M (7U << 4)
#define TIM_CCMR2_CC4S (3U << 8)
#define TIM_CCMR2_OC4PE (1U << 11)
#define TIM_CCMR2_OC4M_Pos 12U
#define TIM_CCMR2_OC4M (7U << 12)
// Output compare modes (OCxM).
#define TIM_OCM_FROZEN 0U
#define TIM_OCM_ACTIVE_ON_MATCH 1U
#define TIM_OCM_INACTIVE_ON_MATCH 2U
#define TIM_OCM_TOGGLE 3U
#define TIM_OCM_FORCE_INACTIVE 4U
#define TIM_OCM_FORCE_ACTIVE 5U
// When counting up, PWM1 is active while CNT is below CCRx: ARR 999 and CCRx 250 give 250 of 1000
// counts, or 25 %. PWM2 is the inverse.
#define TIM_OCM_PWM1 6U
#define TIM_OCM_PWM2 7U

// Each channel has four bits here, so CCxE is bit 4 * (x - 1): channel 3 starts at bit 8.
#define TIM_CCER_CC1E (1U << 0)
#define TIM_CCER_CC1P (1U << 1)
#define TIM_CCER_CC1NE (1U << 2)
#define TIM_CCER_CC1NP (1U << 3)
#define TIM_CCER_CC2E (1U << 4)
#define TIM_CCER_CC2P (1U << 5)
#define TIM_CCER_CC3E (1U << 8)
#define TIM_CCER_CC3P (1U << 9)
#define TIM_CCER_CC4E (1U << 12)
#define TIM_CCER_CC4P (1U << 13)

// The outputs of TIM1 and TIM8 stay off until this is set, even with CCxE on.
#define TIM_BDTR_MOE (1U << 15)

#if !defined(TARLO2_TARGET)
namespace mcu {
TIM_TypeDef* tim_regs(int number);
}

// The macros hide a lookup by timer number, so code reads the same in both builds.
#define TIM1 (mcu::tim_regs(1))
#define TIM2 (mcu::tim_regs(2))
#define TIM3 (mcu::tim_regs(3))
#define TIM4 (mcu::tim_regs(4))
#define TIM5 (mcu::tim_regs(5))
#define TIM6 (mcu::tim_regs(6))
#define TIM7 (mcu::tim_regs(7))
#define TIM8 (mcu::tim_regs(8))
#define TIM9 (mcu::tim_regs(9))
#define TIM10 (mcu::tim_regs(10))
#define TIM11 (mcu::tim_regs(11))
#define TIM12 (mcu::tim_regs(12))
#define TIM13 (mcu::tim_regs(13))
#define TIM14 (mcu::tim_regs(14))
#endif
