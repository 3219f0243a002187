// PAL: ports, pads and lines over the GPIO registers. Set and clear go
// through the atomic bit set/reset register; toggle is a read-modify-write
// of the output data register, as on the STM32.
#pragma once

#include "hal_pal_lld.h"

// Applies the board's initial set-up (from halInit).
void palInit(const PALConfig* config);

ioportmask_t palReadPort(ioportid_t port);
ioportmask_t palReadLatch(ioportid_t port);
void palWritePort(ioportid_t port, ioportmask_t bits);
void palSetPort(ioportid_t port, ioportmask_t bits);
void palClearPort(ioportid_t port, ioportmask_t bits);
void palTogglePort(ioportid_t port, ioportmask_t bits);
uint32_t palReadPad(ioportid_t port, uint32_t pad);
void palWritePad(ioportid_t port, uint32_t pad, uint32_t bit);
void palSetPad(ioportid_t port, uint32_t pad);
void palClearPad(ioportid_t port, uint32_t pad);
void palTogglePad(ioportid_t port, uint32_t pad);
void palSetGroupMode(ioportid_t port, ioportmask_t mask, uint32_t offset, iomode_t mode);
void palSetPadMode(ioportid_t port, uint32_t pad, iomode_t mode);

#define palReadLine(line) palReadPad(PAL_PORT(line), PAL_PAD(line))
#define palWriteLine(line, bit) palWritePad(PAL_PORT(line), PAL_PAD(line), bit)
#define palSetLine(line) palSetPad(PAL_PORT(line), PAL_PAD(line))
#define palClearLine(line) palClearPad(PAL_PORT(line), PAL_PAD(line))
#define palToggleLine(line) palTogglePad(PAL_PORT(line), PAL_PAD(line))
#define palSetLineMode(line, mode) palSetPadMode(PAL_PORT(line), PAL_PAD(line), mode)
