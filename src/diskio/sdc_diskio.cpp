// The FAT layer's disk I/O on the SD card (drive 0). A card whose CSD
// carries a write protection reports STA_PROTECT, as does the slot's
// switch; a card gone from the slot reports STA_NODISK and is let go, so
// that the next use mounts whatever card is there then.
#include "diskio.h"
#include "hal.h"
#include "sdio.h"

namespace {

constexpr unsigned kPermWriteProtect = 13, kTmpWriteProtect = 12;

bool write_protected() {
  return sdcIsWriteProtected(&SDCD1) || sdc_csd_bits(SDCD1.csd, kPermWriteProtect, kPermWriteProtect) != 0 ||
         sdc_csd_bits(SDCD1.csd, kTmpWriteProtect, kTmpWriteProtect) != 0;
}

}  // namespace

DSTATUS disk_status(BYTE pdrv) {
  if (pdrv != 0) return STA_NOINIT;
  if (!sdio_is_present()) {
    sdio_card_removed();
    return STA_NOINIT | STA_NODISK;
  }
  if (SDCD1.state != BLK_READY) return STA_NOINIT;
  return write_protected() ? STA_PROTECT : 0;
}

DSTATUS disk_initialize(BYTE pdrv) {
  if (pdrv != 0) return STA_NOINIT;
  if (sdio_is_present() && SDCD1.state != BLK_READY) (void)sdio_connect();
  return disk_status(pdrv);
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
  if (pdrv != 0 || count == 0) return RES_PARERR;
  if ((disk_status(pdrv) & STA_NOINIT) != 0) return RES_NOTRDY;
  return sdcRead(&SDCD1, sector, buff, count) == HAL_SUCCESS ? RES_OK : RES_ERROR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
  if (pdrv != 0 || count == 0) return RES_PARERR;
  const DSTATUS st = disk_status(pdrv);
  if ((st & STA_NOINIT) != 0) return RES_NOTRDY;
  if ((st & STA_PROTECT) != 0) return RES_WRPRT;
  return sdcWrite(&SDCD1, sector, buff, count) == HAL_SUCCESS ? RES_OK : RES_ERROR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (pdrv != 0) return RES_PARERR;
  if ((disk_status(pdrv) & STA_NOINIT) != 0) return RES_NOTRDY;
  switch (cmd) {
    case CTRL_SYNC: return sdcSync(&SDCD1) == HAL_SUCCESS ? RES_OK : RES_ERROR;
    case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = SDCD1.capacity; return RES_OK;
    case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
    default: return RES_PARERR;
  }
}

// The robot keeps no calendar: new entries carry a fixed date,
// 2026-01-01 00:00:00.
DWORD get_fattime(void) { return (DWORD{2026 - 1980} << 25) | (DWORD{1} << 21) | (DWORD{1} << 16); }
