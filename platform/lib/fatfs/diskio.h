// The disk-I/O interface under the FAT layer: what a block device driver
// (the SD card's, or a test's image file) implements for the library. One
// physical drive, numbered 0, of 512-byte sectors.
//
// The library calls disk_initialize() when it mounts (or remounts) the
// volume and disk_status() before each use of a mounted one: a status with
// STA_NOINIT, say after the card was removed, makes the next operation mount
// again and refuses objects of the earlier mount. Reads and writes are of
// whole sectors, any count, into or from buffers of any alignment; each must
// reach the medium whole or fail (RES_ERROR), never half done.
#pragma once

#include "ff.h"

// disk_initialize / disk_status bits.
typedef BYTE DSTATUS;
#define STA_NOINIT 0x01  // not initialised, or no longer
#define STA_NODISK 0x02  // no medium in the drive
#define STA_PROTECT 0x04  // write protected

typedef enum {
  RES_OK = 0,
  RES_ERROR,  // read or write failed
  RES_WRPRT,  // write protected
  RES_NOTRDY,  // not initialised
  RES_PARERR,  // bad drive number or arguments
} DRESULT;

// disk_ioctl commands the library sends.
#define CTRL_SYNC 0  // finish writes still in the driver's hands
#define GET_SECTOR_COUNT 1  // LBA_t: sectors of the medium
#define GET_SECTOR_SIZE 2  // WORD: bytes per sector (only 512 is mounted)

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);
