// EXT on the STM32's EXTI controller: lines 0 to 22, their edge selection
// and port selection, and the vectors that serve them.
#pragma once


#include <cstdint>

#include "hal_ext.h"

void ext_lld_start(EXTDriver* extp);
void ext_lld_stop(EXTDriver* extp);
// Port selection and edges of a channel.
void ext_lld_channel_mode(expchannel_t channel, uint32_t mode);
void ext_lld_channel_enable(expchannel_t channel);
void ext_lld_channel_disable(expchannel_t channel);
void ext_lld_clear_pending(expchannel_t channel);
