// EXT: external interrupt lines, callbacks in interrupt context.
#pragma once

#include <cstdint>

#include "ch.h"

// The channel number is also the line's bit position in the EXTI registers.
#define EXT_MAX_CHANNELS 23U
// Each edge has its own bit, so both edges are 1 | 2 = 3 and neither means disabled.
#define EXT_CH_MODE_EDGES_MASK 3U
#define EXT_CH_MODE_DISABLED 0U
#define EXT_CH_MODE_RISING_EDGE 1U
#define EXT_CH_MODE_FALLING_EDGE 2U
#define EXT_CH_MODE_BOTH_EDGES 3U
// Lets extStart unmask the line, provided an edge is selected; without it the line waits for
// extChannelEnable.
#define EXT_CH_MODE_AUTOSTART 4U
// The port sits in bits 4 to 7: EXT_MODE_GPIOC is 0x20, and shifting right by EXT_MODE_GPIO_OFF
// gives port code 2.
#define EXT_MODE_GPIO_MASK 0xF0U
#define EXT_MODE_GPIO_OFF 4U
#define EXT_MODE_GPIOA 0x00U
#define EXT_MODE_GPIOB 0x10U
#define EXT_MODE_GPIOC 0x20U
#define EXT_MODE_GPIOD 0x30U
#define EXT_MODE_GPIOE 0x40U
#define EXT_MODE_GPIOF 0x50U
#define EXT_MODE_GPIOG 0x60U
#define EXT_MODE_GPIOH 0x70U
#define EXT_MODE_GPIOI 0x80U

typedef uint32_t expchannel_t;
typedef struct EXTDriver EXTDriver;
typedef void (*extcallback_t)(EXTDriver* extp, expchannel_t channel);

typedef struct {
  uint32_t mode;
  // May be null: the pending line is then cleared without a call.
  extcallback_t cb;
} EXTChannelConfig;

typedef struct {
  EXTChannelConfig channels[EXT_MAX_CHANNELS];
} EXTConfig;

typedef enum { EXT_UNINIT = 0, EXT_STOP = 1, EXT_ACTIVE = 2 } extstate_t;

struct EXTDriver {
  extstate_t state;
  // Borrowed from the caller; extSetChannelModeI writes into it.
  const EXTConfig* config;
};

extern EXTDriver EXTD1;

void extInit(void);
void extStart(EXTDriver* extp, const EXTConfig* config);
void extStop(EXTDriver* extp);
void extChannelEnable(EXTDriver* extp, expchannel_t channel);
void extChannelDisable(EXTDriver* extp, expchannel_t channel);
void extChannelEnableI(EXTDriver* extp, expchannel_t channel);
void extChannelDisableI(EXTDriver* extp, expchannel_t channel);
void extSetChannelModeI(EXTDriver* extp, expchannel_t channel, const EXTChannelConfig* extcp);
void extSetChannelMode(EXTDriver* extp, expchannel_t channel, const EXTChannelConfig* extcp);
