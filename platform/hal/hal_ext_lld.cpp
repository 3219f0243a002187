/*
 * Programs edge, mask and port selection of the external lines and dispatches their interrupts.
 * Each handler passes its group of lines to serve, which finds the callbacks in EXTD1's
 * configuration. Mask and edge updates are read-modify-write, so they rely on the caller holding
 * the system lock.
 */
#include "hal_ext_lld.h"

#include "hal_lld.h"
#include "nvic.h"
#include "osal.h"
#include "stm32_exti.h"
#include "stm32_isr.h"

namespace {

constexpr IRQn_Type kVectors[] = {EXTI0_IRQn, EXTI1_IRQn,   EXTI2_IRQn,    EXTI3_IRQn,
                                  EXTI4_IRQn, EXTI9_5_IRQn, EXTI15_10_IRQn};

// Serves the pending lines among `lines`, lowest first: the pending bit is
// cleared before the callback runs.
void serve(uint32_t lines) {
  const EXTConfig* cfg = EXTD1.config;
  // The mask counts too, since a masked line may share its vector with an enabled one.
  const uint32_t pending = EXTI->PR & EXTI->IMR & lines;
  for (expchannel_t ch = 0; ch < EXT_MAX_CHANNELS; ++ch) {
    const uint32_t bit = 1U << ch;
    if ((pending & bit) == 0) continue;
    // Writing 1 clears this line alone. An edge during the callback sets the bit again and brings
    // the handler back.
    EXTI->PR = bit;
    if (cfg != nullptr && cfg->channels[ch].cb != nullptr) cfg->channels[ch].cb(&EXTD1, ch);
  }
}

}  // namespace

void ext_lld_channel_mode(expchannel_t ch, uint32_t mode) {
  const uint32_t bit = 1U << ch;
  if (ch < 16) {
    // An EXTICR register holds four 4-bit port fields: channel 6 with mode 0x10 puts 1 into bits 8
    // to 11 of EXTICR[1].
    const uint32_t shift = 4 * (ch % 4);
    SYSCFG->EXTICR[ch / 4] =
        (SYSCFG->EXTICR[ch / 4] & ~(0xFU << shift)) | (((mode & EXT_MODE_GPIO_MASK) >> EXT_MODE_GPIO_OFF) << shift);
  }
  if (mode & EXT_CH_MODE_RISING_EDGE) EXTI->RTSR |= bit;
  else EXTI->RTSR &= ~bit;
  if (mode & EXT_CH_MODE_FALLING_EDGE) EXTI->FTSR |= bit;
  else EXTI->FTSR &= ~bit;
}

void ext_lld_start(EXTDriver* extp) {
  for (IRQn_Type irq : kVectors) nvicEnableVector(irq, STM32_EXT_IRQ_PRIORITY);
  for (expchannel_t ch = 0; ch < EXT_MAX_CHANNELS; ++ch) {
    const uint32_t mode = extp->config->channels[ch].mode;
    ext_lld_channel_mode(ch, mode);
    if ((mode & EXT_CH_MODE_AUTOSTART) && (mode & EXT_CH_MODE_EDGES_MASK)) EXTI->IMR |= 1U << ch;
    else EXTI->IMR &= ~(1U << ch);
  }
  // Clears bits 0 to 22 (0x7FFFFF), dropping edges latched during the setup above.
  EXTI->PR = (1U << EXT_MAX_CHANNELS) - 1;
}

void ext_lld_stop(EXTDriver*) {
  for (IRQn_Type irq : kVectors) nvicDisableVector(irq);
  EXTI->IMR = 0;
  EXTI->EMR = 0;
  EXTI->RTSR = 0;
  EXTI->FTSR = 0;
  // Comes after the edge selections are cleared, so no new edge can set a bit again.
  EXTI->PR = (1U << EXT_MAX_CHANNELS) - 1;
}

void ext_lld_channel_enable(expchannel_t channel) { EXTI->IMR |= 1U << channel; }

void ext_lld_channel_disable(expchannel_t channel) { EXTI->IMR &= ~(1U << channel); }

void ext_lld_clear_pending(expchannel_t channel) { EXTI->PR = 1U << channel; }

OSAL_IRQ_HANDLER(STM32_EXTI0_HANDLER) { serve(1U << 0); }
OSAL_IRQ_HANDLER(STM32_EXTI1_HANDLER) { serve(1U << 1); }
OSAL_IRQ_HANDLER(STM32_EXTI2_HANDLER) { serve(1U << 2); }
OSAL_IRQ_HANDLER(STM32_EXTI3_HANDLER) { serve(1U << 3); }
OSAL_IRQ_HANDLER(STM32_EXTI4_HANDLER) { serve(1U << 4); }
// 0x03E0 is bits 5 to 9.
OSAL_IRQ_HANDLER(STM32_EXTI9_5_HANDLER) { serve(0x03E0U); }
// 0xFC00 is bits 10 to 15.
OSAL_IRQ_HANDLER(STM32_EXTI15_10_HANDLER) { serve(0xFC00U); }
