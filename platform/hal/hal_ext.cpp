#include "hal_ext.h"

#include "hal_ext_lld.h"

EXTDriver EXTD1;

void extInit(void) {
  EXTD1.state = EXT_STOP;
  EXTD1.config = nullptr;
}

// Keeps just the pointer, so config must stay valid while the driver is active. A call in
// EXT_ACTIVE applies the new configuration over the old one.
void extStart(EXTDriver* extp, const EXTConfig* config) {
  chDbgCheck(extp != nullptr && config != nullptr);
  chSysLock();
  chDbgAssert(extp->state == EXT_STOP || extp->state == EXT_ACTIVE, "invalid state");
  extp->config = config;
  ext_lld_start(extp);
  extp->state = EXT_ACTIVE;
  chSysUnlock();
}

void extStop(EXTDriver* extp) {
  chSysLock();
  chDbgAssert(extp->state == EXT_STOP || extp->state == EXT_ACTIVE, "invalid state");
  ext_lld_stop(extp);
  extp->state = EXT_STOP;
  chSysUnlock();
}

void extChannelEnableI(EXTDriver* extp, expchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(channel < EXT_MAX_CHANNELS);
  // Enabling a line that has no edge selected is refused, as no edge could raise it.
  chDbgAssert(extp->state == EXT_ACTIVE &&
                  (extp->config->channels[channel].mode & EXT_CH_MODE_EDGES_MASK) != EXT_CH_MODE_DISABLED,
              "channel mode is disabled");
  ext_lld_channel_enable(channel);
}

void extChannelDisableI(EXTDriver* extp, expchannel_t channel) {
  chDbgCheckClassI();
  chDbgCheck(channel < EXT_MAX_CHANNELS);
  chDbgAssert(extp->state == EXT_ACTIVE, "invalid state");
  ext_lld_channel_disable(channel);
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
  ext_lld_channel_mode(channel, extcp->mode);
  // The line ends masked even if the mode has EXT_CH_MODE_AUTOSTART, so the caller enables it
  // afterwards. Clearing the pending bit last discards an edge latched by the switch of port or
  // polarity.
  ext_lld_channel_disable(channel);
  ext_lld_clear_pending(channel);
}

void extSetChannelMode(EXTDriver* extp, expchannel_t channel, const EXTChannelConfig* extcp) {
  chSysLock();
  extSetChannelModeI(extp, channel, extcp);
  chSysUnlock();
}
