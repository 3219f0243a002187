/*
 * Maps port and pad calls onto the pal_lld register operations; a pad number becomes a one-bit
 * port mask, so pad 5 is written as 0x20.
 */
#include "hal_pal.h"

void palInit(const PALConfig* config) { _pal_lld_init(config); }

ioportmask_t palReadPort(ioportid_t port) { return pal_lld_readport(port); }

ioportmask_t palReadLatch(ioportid_t port) { return pal_lld_readlatch(port); }

void palWritePort(ioportid_t port, ioportmask_t bits) { pal_lld_writeport(port, bits); }

void palSetPort(ioportid_t port, ioportmask_t bits) { pal_lld_setport(port, bits); }

void palClearPort(ioportid_t port, ioportmask_t bits) { pal_lld_clearport(port, bits); }

void palTogglePort(ioportid_t port, ioportmask_t bits) { pal_lld_toggleport(port, bits); }

uint32_t palReadPad(ioportid_t port, uint32_t pad) { return (pal_lld_readport(port) >> pad) & 1U; }

// Only bit 0 of the value counts: 3 drives the pad high, 2 drives it low.
void palWritePad(ioportid_t port, uint32_t pad, uint32_t bit) {
  if (bit & 1U) pal_lld_setport(port, 1U << pad);
  else pal_lld_clearport(port, 1U << pad);
}

void palSetPad(ioportid_t port, uint32_t pad) { pal_lld_setport(port, 1U << pad); }

void palClearPad(ioportid_t port, uint32_t pad) { pal_lld_clearport(port, 1U << pad); }

void palTogglePad(ioportid_t port, uint32_t pad) { pal_lld_toggleport(port, 1U << pad); }

// The mask is relative to offset: mask 3 at offset 4 becomes 0x30 and configures pads 4 and 5.
void palSetGroupMode(ioportid_t port, ioportmask_t mask, uint32_t offset, iomode_t mode) {
  _pal_lld_setgroupmode(port, mask << offset, mode);
}

void palSetPadMode(ioportid_t port, uint32_t pad, iomode_t mode) { palSetGroupMode(port, 1U, pad, mode); }
