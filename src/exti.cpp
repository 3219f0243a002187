#include "exti.h"

#include "board_tarlo2.h"

event_source_t exti_events;

void gpio_exti_callback(EXTDriver* extp, expchannel_t channel) {
  (void)extp;
  chSysLockFromISR();
  if (channel == GPIOD_REMOTE) chEvtBroadcastFlagsI(&exti_events, EXTI_EVENT_REMOTE_INT);
  else if (channel == GPIOD_EXTI_15) chEvtBroadcastFlagsI(&exti_events, EXTI_EVENT_IMU_INT);
  chSysUnlockFromISR();
}

static constexpr EXTConfig make_extcfg() {
  EXTConfig cfg{};
  cfg.channels[GPIOD_REMOTE] = {EXT_CH_MODE_BOTH_EDGES | EXT_CH_MODE_AUTOSTART | EXT_MODE_GPIOD, gpio_exti_callback};
  cfg.channels[GPIOD_EXTI_15] = {EXT_CH_MODE_RISING_EDGE | EXT_CH_MODE_AUTOSTART | EXT_MODE_GPIOD, gpio_exti_callback};
  return cfg;
}

// Not const: the driver may rewrite channel modes in place.
static EXTConfig extcfg = make_extcfg();

void exti_start(void) {
  chEvtObjectInit(&exti_events);
  extStart(&EXTD1, &extcfg);
}
