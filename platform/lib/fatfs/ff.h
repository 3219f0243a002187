// FAT file system: FAT12, FAT16 and FAT32 volumes with long file names, the
// interface of the FatFs library (operations, types, result codes, mode and
// attribute bits) as the firmware's callers use it. Written here from the
// FAT format and FatFs's documented behaviour.
//
// One volume (drive 0), 512-byte sectors, no dynamic allocation: the volume
// object holds the sector window for the FAT and directories, each file
// object its own data sector. The media lies behind the disk-I/O interface
// of diskio.h; the platform also provides get_fattime() for time stamps.
//
// Paths are UTF-8, separated by '/' or '\', always from the root (an
// optional "0:" selects the only drive); names compare without regard to
// case. Every operation locks the volume, so threads may share it; an
// operation that cannot get the volume within FF_FS_TIMEOUT ms gives
// FR_TIMEOUT. See docs/fat.md.
#pragma once

#include <cstdint>

typedef unsigned int UINT;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef uint16_t WCHAR;
typedef char TCHAR;
typedef DWORD FSIZE_t;  // file sizes and offsets: FAT files end below 4 GiB
typedef DWORD LBA_t;  // sector numbers

#define FF_VOLUMES 1
#define FF_MAX_SS 512  // the only sector size
#define FF_MAX_LFN 255  // UTF-16 units of a long name
#define FF_LFN_BUF 255  // bytes of FILINFO::fname, without its terminator
#define FF_SFN_BUF 12  // bytes of FILINFO::altname ("NAME.EXT"), without its terminator
#define FF_FS_TIMEOUT 1000  // ms to wait for the volume lock

// FATFS::fs_type
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// A mounted volume. Callers read csize (sectors per cluster) and n_fatent;
// the rest is the library's.
typedef struct {
  BYTE fs_type;  // 0: not mounted (yet, or no longer)
  BYTE pdrv;  // physical drive of the disk-I/O interface
  BYTE n_fats;  // FAT copies written; 1 when FAT32 mirroring is off
  BYTE wflag;  // win holds changes not yet on the disk
  BYTE fsi_flag;  // FAT32: the FSInfo sector needs writing
  WORD id;  // changes at every mount, so stale objects are refused
  WORD n_rootdir;  // FAT12/16: entries of the fixed root directory
  WORD csize;  // sectors per cluster
  DWORD last_clst;  // last cluster allocated, where the next search starts
  DWORD free_clst;  // free clusters; 0xFFFFFFFF while unknown
  DWORD n_fatent;  // clusters + 2: valid cluster numbers are 2 .. n_fatent - 1
  DWORD fsize;  // sectors per FAT
  LBA_t n_sectors;  // sectors of the medium, from the disk-I/O layer
  LBA_t volbase;  // boot sector
  LBA_t fatbase;  // first sector of the FAT read
  LBA_t dirbase;  // FAT12/16: first root sector; FAT32: root cluster
  LBA_t database;  // first sector of cluster 2
  LBA_t fsi_sector;  // FAT32 FSInfo sector, 0 when it is not used
  LBA_t bk_sector;  // FAT32 backup boot sector, 0 when there is none
  LBA_t winsect;  // sector held in win
  BYTE win[FF_MAX_SS];  // sector window for the FAT, directories and boot sectors
} FATFS;

// What files and directories share: the volume, the mount they belong to,
// and the first cluster and size.
typedef struct {
  FATFS* fs;  // null when closed
  WORD id;  // fs->id when opened
  BYTE attr;
  DWORD sclust;  // first cluster; 0 for an empty file or the root directory
  FSIZE_t objsize;
} FFOBJID;

// An open file.
typedef struct {
  FFOBJID obj;
  BYTE flag;  // FA_READ, FA_WRITE and the library's own state bits
  BYTE err;  // a hard error that ended this file's use (FRESULT)
  FSIZE_t fptr;  // read/write pointer
  DWORD clust;  // cluster of the byte before fptr (sclust at 0)
  LBA_t sect;  // sector held in buf, 0 for none
  LBA_t dir_sect;  // the directory entry's sector
  WORD dir_ofs;  // and its offset in that sector
  BYTE buf[FF_MAX_SS];  // the file's data sector
} FIL;

// An open directory.
typedef struct {
  FFOBJID obj;
  DWORD dptr;  // byte offset of the current entry
  DWORD clust;  // its cluster, 0 in a FAT12/16 root
  LBA_t sect;  // its sector, 0 at the end
  DWORD blk_ofs;  // offset of the entry's first long-name part, 0xFFFFFFFF if none
} DIR;

// A directory entry as f_readdir and f_stat give it.
typedef struct {
  FSIZE_t fsize;
  WORD fdate;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
  WORD ftime;  // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
  BYTE fattrib;  // AM_*
  TCHAR altname[FF_SFN_BUF + 1];  // the 8.3 name as stored
  TCHAR fname[FF_LFN_BUF + 1];  // the long name, or the 8.3 name in its case;
                                // the 8.3 name when the long one does not fit
} FILINFO;

// Result codes, in FatFs's order: the firmware indexes its texts with them.
typedef enum {
  FR_OK = 0,
  FR_DISK_ERR,  // the disk-I/O layer failed, or a sector lies beyond the medium
  FR_INT_ERR,  // the FAT structure is broken (bad cluster link, chain or directory)
  FR_NOT_READY,  // the drive could not be initialised
  FR_NO_FILE,
  FR_NO_PATH,
  FR_INVALID_NAME,
  FR_DENIED,  // read-only, a directory, not empty, disk or directory full
  FR_EXIST,
  FR_INVALID_OBJECT,  // not open, or from an earlier mount
  FR_WRITE_PROTECTED,
  FR_INVALID_DRIVE,
  FR_NOT_ENABLED,  // no volume object registered with f_mount
  FR_NO_FILESYSTEM,  // no valid FAT volume on the drive
  FR_MKFS_ABORTED,
  FR_TIMEOUT,  // the volume stayed locked for FF_FS_TIMEOUT ms
  FR_LOCKED,
  FR_NOT_ENOUGH_CORE,
  FR_TOO_MANY_OPEN_FILES,
  FR_INVALID_PARAMETER,
} FRESULT;

// f_open modes.
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// Attribute bits.
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_VOL 0x08
#define AM_DIR 0x10
#define AM_ARC 0x20

// Registers `fs` for the drive of `path` ("" or "0:"), or unregisters the
// drive's volume when `fs` is null (its open objects become invalid). With
// `opt` 0 the volume is mounted at its first use; with 1 at once, giving the
// mount's result.
FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
// Writes back what is pending, then invalidates `fp`.
FRESULT f_close(FIL* fp);
// Reads up to `btr` bytes; *br < btr at the end of the file.
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
// Writes `btw` bytes; *bw < btw with FR_OK when the volume became full.
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
// Moves the pointer. Beyond the end of a file open for writing it extends
// the file to `ofs` (the new part holds whatever its clusters held); if the
// volume fills up, the pointer stops at the end of what could be allocated.
// Read-only files stop at their end.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
// Writes the file's pending data and its directory entry to the disk.
FRESULT f_sync(FIL* fp);

FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
// The next entry, without "." and ".." and the volume label; at the end
// fno->fname is empty. A null `fno` rewinds.
FRESULT f_readdir(DIR* dp, FILINFO* fno);

// The entry of `path`; the root has none (FR_INVALID_NAME).
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
// Free clusters of the volume of `path`, and that volume's object.
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_mkdir(const TCHAR* path);
// Removes a file or an empty directory. The caller makes sure the file is
// not open.
FRESULT f_unlink(const TCHAR* path);

// The volume label (UTF-8; `label` takes at least 34 bytes, 12 for an ASCII
// label; empty when there is none) and the volume serial number; either
// pointer may be null.
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
// Sets the label (at most 11 characters, upper-cased, optionally after
// "0:"), in the root directory and the boot sector; an empty one removes it.
FRESULT f_setlabel(const TCHAR* label);

// Writes the string; the number of bytes written, or -1 when not all were.
int f_puts(const TCHAR* str, FIL* fp);

// Provided by the platform: the time stamp of new and changed entries,
// (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 |
// seconds / 2.
DWORD get_fattime(void);
