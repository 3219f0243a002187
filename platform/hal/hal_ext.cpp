#include "hal_ext.h"

#include "cpu.h"
#include "stm32_exti.h"

EXTDriver EXTD1;

namespace {

void program_channel(expchannel_t ch, uint32_t mode) {
  const uint32_t bit = 1U << ch;
  if (ch < 16) {
    const uint32_t shift = 4 * (ch % 4);
    SYSCFG->EXTICR[ch / 4] =
        (SYSCFG->EXTICR[ch / 4] & ~(0xFU << shift)) | (((mode & EXT_MODE_GPIO_MASK) >> EXT_MODE_GPIO_OFF) << shift);
  }
  if (mode & EXT_CH_MODE_RISING_EDGE) EXTI->RTSR |= bit;
  else EXTI->RTSR &= ~bit;
  if (mode & EXT_CH_MODE_FALLING_EDGE) EXTI->FTSR |= bit;
  else EXTI->FTSR &= ~bit;
}

// The EXTI vectors: pending lines are served lowest number first.
void serve() {
  const EXTConfig* cfg = EXTD1.config;
  const uint32_t pending = EXTI->PR & EXTI->IMR;
  for (expchannel_t ch = 0; ch < EXT_MAX_CHANNELS; ++ch) {
    const uint32_t bit = 1U << ch;
    if ((pending & bit) == 0) continue;
    EXTI->PR = bit;
    if (cfg != nullptr && cfg->channels[ch].cb != nullptr) cfg->channels[ch].cb(&EXTD1, ch);
  }
}

}  // namespace

void extInit(void) {
  EXTD1.state = EXT_STOP;
  EXTD1.config = nullptr;
  mcu::exti().set_handler(&serve);
}

void extStart(EXTDriver* extp, const EXTConfig* config) {
  chDbgCheck(extp != nullptr && config != nullptr);
  chSysLock();
  chDbgAssert(extp->state == EXT_STOP || extp->state == EXT_ACTIVE, "invalid state");
  extp->config = config;
  for (expchannel_t ch = 0; ch < EXT_MAX_CHANNELS; ++ch) {
    const uint32_t mode = config->channels[ch].mode;
    program_channel(ch, mode);
    if ((mode & EXT_CH_MODE_AUTOSTART) && (mode & EXT_CH_MODE_EDGES_MASK)) EXTI->IMR |= 1U << ch;
    else EXTI->IMR &= ~(1U << ch);
  }
  EXTI->PR = (1U << EXT_MAX_CHANNELS) - 1;
  extp->state = EXT_ACTIVE;
  chSysUnlock();
}

void extStop(EXTDriver* extp) {
  chSysLock();
  chDbgAssert(extp->state == EXT_STOP || extp->state == EXT_ACTIVE, "invalid state");
  EXTI->IMR = 0;
  EXTI->RTSR = 0;
  EXTI->FTSR = 0;
  EXTI->PR = (1U << EXT_MAX_CHANNELS) - 1;
  extp->state = EXT_STOP;
  chSysUnlock();
}

void extChannelEnableI(EXTDriver* extp, expchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(channel < EXT_MAX_CHANNELS);
  chDbgAssert(extp->state == EXT_ACTIVE &&
                  (extp->config->channels[channel].mode & EXT_CH_MODE_EDGES_MASK) != EXT_CH_MODE_DISABLED,
              "channel mode is disabled");
  EXTI->IMR |= 1U << channel;
}

void extChannelDisableI(EXTDriver* extp, expchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(channel < EXT_MAX_CHANNELS);
  chDbgAssert(extp->state == EXT_ACTIVE, "invalid state");
  EXTI->IMR &= ~(1U << channel);
}

void extChannelEnable(EXTDriver* extp, expchannel_t channel) {
  chSysLock();
  extChannelEnableI(extp, channel);
  chSysUnlock();
}

void extChannelDisable(EXTDriver* extp, expchannel_t channel) {
  chSysLock();
  extChannelDisableI(extp, channel);
  chSysUnlock();
}

void extSetChannelModeI(EXTDriver* extp, expchannel_t channel, const EXTChannelConfig* extcp) {
  chDbgCheckClassI();
  chDbgCheck(channel < EXT_MAX_CHANNELS && extcp != nullptr);
  chDbgAssert(extp->state == EXT_ACTIVE, "invalid state");
  // The configuration is written in place, as the driver does on the target.
  auto* cfg = const_cast<EXTConfig*>(extp->config);
  cfg->channels[channel] = *extcp;
  program_channel(channel, extcp->mode);
  EXTI->IMR &= ~(1U << channel);
  EXTI->PR = 1U << channel;
}

void extSetChannelMode(EXTDriver* extp, expchannel_t channel, const EXTChannelConfig* extcp) {
  chSysLock();
  extSetChannelModeI(extp, channel, extcp);
  chSysUnlock();
}
