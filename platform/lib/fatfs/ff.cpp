// The FAT layer: the volume, its sector window, the FAT and cluster chains,
// directories and their long names, and the file and directory operations.
// Structures come from the medium and are never trusted: every cluster
// number is checked against the volume before it becomes a sector, every
// walk is bounded (chains by the file size or the cluster count, directories
// by the format's 65536 entries), and the disk layer is never asked for a
// sector beyond the medium.
#include "ff.h"

#include <algorithm>
#include <cstring>

#include "diskio.h"
#include "ff_names.h"
#include "ffsystem.h"

namespace {

using fatfs::Name;

constexpr UINT kSS = FF_MAX_SS;
constexpr UINT kEntry = 32;
constexpr DWORD kMaxDirBytes = 65536 * kEntry;  // the format's limit on a directory
constexpr DWORD kUnknown = 0xFFFFFFFF;  // free count not known
constexpr LBA_t kNoSector = 0xFFFFFFFF;  // the window holds nothing
constexpr DWORD kDiskError = 0xFFFFFFFF;  // get_fat / chain results besides cluster numbers
constexpr DWORD kBroken = 1;
constexpr DWORD kEndOfChain = 0x0FFFFFFF;
constexpr DWORD kNoLfn = 0xFFFFFFFF;
constexpr UINT kLfnChars = 13;
constexpr UINT kMaxLfnParts = 20;

// Boot sector.
constexpr UINT BS_JmpBoot = 0;
constexpr UINT BPB_BytsPerSec = 11;
constexpr UINT BPB_SecPerClus = 13;
constexpr UINT BPB_RsvdSecCnt = 14;
constexpr UINT BPB_NumFATs = 16;
constexpr UINT BPB_RootEntCnt = 17;
constexpr UINT BPB_TotSec16 = 19;
constexpr UINT BPB_FATSz16 = 22;
constexpr UINT BPB_TotSec32 = 32;
constexpr UINT BS_BootSig = 38;
constexpr UINT BS_VolID = 39;
constexpr UINT BS_VolLab = 43;
constexpr UINT BPB_FATSz32 = 36;
constexpr UINT BPB_ExtFlags32 = 40;
constexpr UINT BPB_FSVer32 = 42;
constexpr UINT BPB_RootClus32 = 44;
constexpr UINT BPB_FSInfo32 = 48;
constexpr UINT BPB_BkBootSec32 = 50;
constexpr UINT BS_BootSig32 = 66;
constexpr UINT BS_VolID32 = 67;
constexpr UINT BS_VolLab32 = 71;
constexpr UINT BS_55AA = 510;
constexpr UINT MBR_Table = 446;
// FSInfo sector.
constexpr UINT FSI_LeadSig = 0;
constexpr UINT FSI_StrucSig = 484;
constexpr UINT FSI_Free_Count = 488;
constexpr UINT FSI_Nxt_Free = 492;
constexpr UINT FSI_TrailSig = 508;
// Directory entry.
constexpr UINT DIR_Name = 0;
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_NTres = 12;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_WrtTime = 22;
constexpr UINT DIR_WrtDate = 24;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;
// Long-name part.
constexpr UINT LDIR_Ord = 0;
constexpr UINT LDIR_Attr = 11;
constexpr UINT LDIR_Type = 12;
constexpr UINT LDIR_Chksum = 13;
constexpr UINT LDIR_FstClusLO = 26;
constexpr BYTE kLastLfn = 0x40;
constexpr BYTE kAttrLfn = 0x0F;
constexpr BYTE kAttrMask = 0x3F;
constexpr BYTE kDeleted = 0xE5;
constexpr UINT kLfnOffsets[kLfnChars] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// FIL::flag bits besides FA_READ and FA_WRITE.
constexpr BYTE kFaSeekEnd = 0x20;
constexpr BYTE kFaModified = 0x40;  // the directory entry needs updating
constexpr BYTE kFaDirty = 0x80;  // buf holds changes not yet on the disk

constexpr BYTE kZeroSector[kSS] = {};

FATFS* g_volume[FF_VOLUMES];
WORD g_mount_id;
// Working buffers, shared under the volume lock to keep the callers'
// stacks small: the name looked up or created, and the long name of the
// entry read last.
Name g_name;
WCHAR g_lfn[kMaxLfnParts * kLfnChars + 1];
UINT g_lfn_len;

WORD ld_word(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }
DWORD ld_dword(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
void st_word(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void st_dword(BYTE* p, DWORD v) {
  st_word(p, static_cast<WORD>(v));
  st_word(p + 2, static_cast<WORD>(v >> 16));
}

class VolumeLock {
 public:
  VolumeLock() : held_(ff_lock_volume(0)) {}
  ~VolumeLock() {
    if (held_) ff_unlock_volume(0);
  }
  VolumeLock(const VolumeLock&) = delete;
  VolumeLock& operator=(const VolumeLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// ---- the medium

FRESULT read_sectors(FATFS* fs, BYTE* buf, LBA_t sect, UINT count) {
  if (sect >= fs->n_sectors || count > fs->n_sectors - sect) return FR_DISK_ERR;
  return disk_read(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT write_sectors(FATFS* fs, const BYTE* buf, LBA_t sect, UINT count) {
  if (sect >= fs->n_sectors || count > fs->n_sectors - sect) return FR_DISK_ERR;
  return disk_write(fs->pdrv, buf, sect, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---- the sector window

FRESULT sync_window(FATFS* fs) {
  if (!fs->wflag) return FR_OK;
  const LBA_t sect = fs->winsect;
  if (write_sectors(fs, fs->win, sect, 1) != FR_OK) return FR_DISK_ERR;
  fs->wflag = 0;
  if (sect - fs->fatbase < fs->fsize) {  // a FAT sector goes to every copy
    for (UINT i = 1; i < fs->n_fats; ++i) {
      if (write_sectors(fs, fs->win, sect + i * fs->fsize, 1) != FR_OK) return FR_DISK_ERR;
    }
  }
  return FR_OK;
}

FRESULT move_window(FATFS* fs, LBA_t sect) {
  if (sect == fs->winsect) return FR_OK;
  if (sync_window(fs) != FR_OK) return FR_DISK_ERR;
  if (read_sectors(fs, fs->win, sect, 1) != FR_OK) {
    fs->winsect = kNoSector;
    return FR_DISK_ERR;
  }
  fs->winsect = sect;
  return FR_OK;
}

// Everything pending reaches the medium: the window, the FSInfo sector, and
// what the driver still holds.
FRESULT sync_fs(FATFS* fs) {
  if (sync_window(fs) != FR_OK) return FR_DISK_ERR;
  if (fs->fs_type == FS_FAT32 && fs->fsi_flag && fs->fsi_sector != 0) {
    std::memset(fs->win, 0, kSS);
    st_dword(fs->win + FSI_LeadSig, 0x41615252);
    st_dword(fs->win + FSI_StrucSig, 0x61417272);
    st_dword(fs->win + FSI_Free_Count, fs->free_clst);
    st_dword(fs->win + FSI_Nxt_Free, fs->last_clst);
    st_dword(fs->win + FSI_TrailSig, 0xAA550000);
    fs->winsect = fs->fsi_sector;
    if (write_sectors(fs, fs->win, fs->fsi_sector, 1) != FR_OK) {
      fs->winsect = kNoSector;
      return FR_DISK_ERR;
    }
    fs->fsi_flag = 0;
  }
  return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---- the FAT

LBA_t clst2sect(const FATFS* fs, DWORD clst) {
  clst -= 2;
  if (clst >= fs->n_fatent - 2) return 0;
  return fs->database + clst * fs->csize;
}

bool valid_cluster(const FATFS* fs, DWORD clst) { return clst >= 2 && clst < fs->n_fatent; }

// The entry of `clst`: 0 free, another value (anything from n_fatent up
// ends a chain), kBroken for a cluster outside the volume, kDiskError.
DWORD get_fat(FATFS* fs, DWORD clst) {
  if (!valid_cluster(fs, clst)) return kBroken;
  switch (fs->fs_type) {
    case FS_FAT12: {
      UINT bc = clst + clst / 2;
      if (move_window(fs, fs->fatbase + bc / kSS) != FR_OK) return kDiskError;
      UINT wc = fs->win[bc % kSS];
      ++bc;
      if (move_window(fs, fs->fatbase + bc / kSS) != FR_OK) return kDiskError;
      wc |= fs->win[bc % kSS] << 8;
      return (clst & 1) ? wc >> 4 : wc & 0xFFF;
    }
    case FS_FAT16:
      if (move_window(fs, fs->fatbase + clst / (kSS / 2)) != FR_OK) return kDiskError;
      return ld_word(fs->win + clst * 2 % kSS);
    default:
      if (move_window(fs, fs->fatbase + clst / (kSS / 4)) != FR_OK) return kDiskError;
      return ld_dword(fs->win + clst * 4 % kSS) & 0x0FFFFFFF;
  }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
  if (!valid_cluster(fs, clst)) return FR_INT_ERR;
  switch (fs->fs_type) {
    case FS_FAT12: {
      UINT bc = clst + clst / 2;
      if (move_window(fs, fs->fatbase + bc / kSS) != FR_OK) return FR_DISK_ERR;
      BYTE* p = fs->win + bc % kSS;
      *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4)) : static_cast<BYTE>(val);
      fs->wflag = 1;
      ++bc;
      if (move_window(fs, fs->fatbase + bc / kSS) != FR_OK) return FR_DISK_ERR;
      p = fs->win + bc % kSS;
      *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
      break;
    }
    case FS_FAT16:
      if (move_window(fs, fs->fatbase + clst / (kSS / 2)) != FR_OK) return FR_DISK_ERR;
      st_word(fs->win + clst * 2 % kSS, static_cast<WORD>(val));
      break;
    default: {
      if (move_window(fs, fs->fatbase + clst / (kSS / 4)) != FR_OK) return FR_DISK_ERR;
      BYTE* p = fs->win + clst * 4 % kSS;
      st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000));  // the top bits are reserved
      break;
    }
  }
  fs->wflag = 1;
  return FR_OK;
}

void count_freed(FATFS* fs) {
  if (fs->free_clst < fs->n_fatent - 2) {
    ++fs->free_clst;
    fs->fsi_flag = 1;
  }
}

// The cluster after `clst` in its chain, extending the chain by a free
// cluster at its end (`clst` 0: a new chain). 0 when the volume is full,
// kBroken, or kDiskError. A new cluster is zeroed first when `zero` asks
// for it, so that a directory never links uncleared sectors.
DWORD create_chain(FATFS* fs, DWORD clst, bool zero = false) {
  DWORD scl = fs->last_clst;
  if (clst != 0) {
    const DWORD cs = get_fat(fs, clst);
    if (cs < 2 || cs == kDiskError) return cs == 0 ? kBroken : cs;
    if (cs < fs->n_fatent) return cs;
    scl = clst;
  }
  if (fs->free_clst == 0) return 0;
  if (!valid_cluster(fs, scl)) scl = 1;
  DWORD ncl = scl;
  for (DWORD tried = 0;; ++tried) {
    if (tried == fs->n_fatent - 2) return 0;
    if (++ncl >= fs->n_fatent) ncl = 2;
    const DWORD v = get_fat(fs, ncl);
    if (v == 0) break;
    if (v == kDiskError) return v;
  }
  if (zero) {
    const LBA_t sect = clst2sect(fs, ncl);
    for (UINT i = 0; i < fs->csize; ++i) {
      if (write_sectors(fs, kZeroSector, sect + i, 1) != FR_OK) return kDiskError;
    }
  }
  FRESULT res = put_fat(fs, ncl, kEndOfChain);
  if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
  if (res != FR_OK) return res == FR_DISK_ERR ? kDiskError : kBroken;
  fs->last_clst = ncl;
  if (fs->free_clst <= fs->n_fatent - 2) --fs->free_clst;
  fs->fsi_flag = 1;
  return ncl;
}

// Frees the chain from `clst`. A cycle ends at the first cluster already
// freed.
FRESULT remove_chain(FATFS* fs, DWORD clst) {
  if (!valid_cluster(fs, clst)) return FR_INT_ERR;
  for (DWORD n = 0; n < fs->n_fatent; ++n) {
    const DWORD nxt = get_fat(fs, clst);
    if (nxt == 0) break;
    if (nxt == kBroken) return FR_INT_ERR;
    if (nxt == kDiskError) return FR_DISK_ERR;
    if (put_fat(fs, clst, 0) != FR_OK) return FR_DISK_ERR;
    count_freed(fs);
    if (nxt >= fs->n_fatent) break;
    clst = nxt;
  }
  return FR_OK;
}

FRESULT chain_error(DWORD clst) { return clst == kDiskError ? FR_DISK_ERR : FR_INT_ERR; }

// Walks the chain from `clst` to its end, checking that every link stays
// inside the volume and that it does not loop (Brent's method: meeting the
// saved cluster again means a loop); `len` gets its length in clusters.
// Files and directories are checked so when opened, so that a broken chain
// is an error up front rather than data read twice or a listing repeated.
FRESULT check_chain(FATFS* fs, DWORD clst, DWORD* len) {
  DWORD saved = clst, power = 1, steps = 0, n = 0;
  for (;;) {
    if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    ++n;
    const DWORD nxt = get_fat(fs, clst);
    if (nxt == kDiskError) return FR_DISK_ERR;
    if (nxt >= fs->n_fatent) break;
    if (nxt < 2 || nxt == saved) return FR_INT_ERR;
    if (++steps == power) {
      saved = nxt;
      power *= 2;
      steps = 0;
    }
    clst = nxt;
  }
  *len = n;
  return FR_OK;
}

// ---- directory entries

DWORD ld_clust(const FATFS* fs, const BYTE* dir) {
  DWORD cl = ld_word(dir + DIR_FstClusLO);
  if (fs->fs_type == FS_FAT32) cl |= static_cast<DWORD>(ld_word(dir + DIR_FstClusHI)) << 16;
  return cl;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD cl) {
  st_word(dir + DIR_FstClusLO, static_cast<WORD>(cl));
  if (fs->fs_type == FS_FAT32) st_word(dir + DIR_FstClusHI, static_cast<WORD>(cl >> 16));
}

void stamp(BYTE* dir, DWORD tm, bool created) {
  if (created) st_dword(dir + DIR_CrtTime, tm);
  st_dword(dir + DIR_WrtTime, tm);
  st_word(dir + DIR_LstAccDate, static_cast<WORD>(tm >> 16));
}

BYTE* entry_of(DIR* dp) { return dp->obj.fs->win + dp->dptr % kSS; }

// Puts `dp` at byte offset `ofs` of its directory (sclust 0: the root).
FRESULT dir_sdi(DIR* dp, DWORD ofs) {
  FATFS* fs = dp->obj.fs;
  if (ofs >= kMaxDirBytes || ofs % kEntry) return FR_INT_ERR;
  dp->dptr = ofs;
  DWORD clst = dp->obj.sclust;
  if (clst == 0 && fs->fs_type == FS_FAT32) clst = fs->dirbase;
  LBA_t sect;
  if (clst == 0) {  // the fixed root of FAT12/16
    if (ofs / kEntry >= fs->n_rootdir) return FR_INT_ERR;
    sect = fs->dirbase;
  } else {
    const DWORD csz = static_cast<DWORD>(fs->csize) * kSS;
    for (; ofs >= csz; ofs -= csz) {
      clst = get_fat(fs, clst);
      if (clst == kDiskError) return FR_DISK_ERR;
      if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    }
    sect = clst2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
  }
  dp->clust = clst;
  dp->sect = sect + ofs / kSS;
  return FR_OK;
}

// The next entry; FR_NO_FILE past the end, unless `stretch` adds a cleared
// cluster there (FR_DENIED when none is free or the directory is at its
// limit).
FRESULT dir_next(DIR* dp, bool stretch) {
  FATFS* fs = dp->obj.fs;
  const DWORD ofs = dp->dptr + kEntry;
  if (dp->sect == 0) return FR_NO_FILE;
  if (ofs >= kMaxDirBytes) {
    dp->sect = 0;
    return stretch ? FR_DENIED : FR_NO_FILE;
  }
  if (ofs % kSS == 0) {
    ++dp->sect;
    if (dp->clust == 0) {
      if (ofs / kEntry >= fs->n_rootdir) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
      }
    } else if ((ofs / kSS & (fs->csize - 1U)) == 0) {
      DWORD clst = get_fat(fs, dp->clust);
      if (clst <= 1) return FR_INT_ERR;
      if (clst == kDiskError) return FR_DISK_ERR;
      if (clst >= fs->n_fatent) {
        if (!stretch) {
          dp->sect = 0;
          return FR_NO_FILE;
        }
        clst = create_chain(fs, dp->clust, true);
        if (clst == 0) return FR_DENIED;
        if (clst == kBroken || clst == kDiskError) return chain_error(clst);
      }
      dp->clust = clst;
      dp->sect = clst2sect(fs, clst);
    }
  }
  dp->dptr = ofs;
  return FR_OK;
}

// Finds `n` consecutive free entries, stretching the directory if need be;
// `dp` ends at the last of them.
FRESULT dir_alloc(DIR* dp, UINT n) {
  FATFS* fs = dp->obj.fs;
  FRESULT res = dir_sdi(dp, 0);
  UINT run = 0;
  while (res == FR_OK) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    const BYTE c = entry_of(dp)[DIR_Name];
    if (c == kDeleted || c == 0) {
      if (++run == n) break;
    } else {
      run = 0;
    }
    res = dir_next(dp, true);
  }
  return res == FR_NO_FILE ? FR_DENIED : res;
}

// Takes the characters of a long-name part into g_lfn; false if the part
// is malformed. The part with the last-part flag sets the length.
bool pick_lfn(const BYTE* dir) {
  if (ld_word(dir + LDIR_FstClusLO) != 0) return false;
  const UINT ord = dir[LDIR_Ord] & ~kLastLfn;
  const bool last = (dir[LDIR_Ord] & kLastLfn) != 0;
  UINT i = (ord - 1) * kLfnChars;
  if (last) g_lfn_len = i + kLfnChars;
  for (UINT k = 0; k < kLfnChars; ++k, ++i) {
    const WCHAR wc = ld_word(dir + kLfnOffsets[k]);
    if (wc == 0) {
      if (!last) return false;  // only the last part may end early
      g_lfn_len = i;
      break;
    }
    g_lfn[i] = wc;
  }
  return true;
}

// From the current entry on, the next file or directory entry (or, with
// `label`, the volume label), collecting its long name; FR_NO_FILE at the
// end. Free entries, "." and ".." are skipped.
FRESULT dir_read(DIR* dp, bool label) {
  FATFS* fs = dp->obj.fs;
  BYTE ord = 0xFF, sum = 0xFF;  // ord: the part expected next; 0 once a long name is whole
  FRESULT res = FR_NO_FILE;
  while (dp->sect != 0) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    const BYTE* dir = entry_of(dp);
    const BYTE c = dir[DIR_Name];
    if (c == 0) {
      res = FR_NO_FILE;
      break;
    }
    const BYTE a = dir[DIR_Attr] & kAttrMask;
    if (label) {
      if (c != kDeleted && c != '.' && a != kAttrLfn && (a & ~AM_ARC) == AM_VOL) break;
    } else if (a == kAttrLfn) {
      const BYTE n = c & ~kLastLfn;
      if (c == kDeleted || n == 0 || n > kMaxLfnParts) {
        ord = 0xFF;
      } else if (c & kLastLfn) {
        sum = dir[LDIR_Chksum];
        dp->blk_ofs = dp->dptr;
        ord = pick_lfn(dir) ? static_cast<BYTE>(n - 1) : 0xFF;
      } else if (n == ord && dir[LDIR_Chksum] == sum && pick_lfn(dir)) {
        --ord;
      } else {
        ord = 0xFF;
      }
    } else if (c == kDeleted || c == '.' || (a & AM_VOL)) {
      ord = 0xFF;
    } else {
      if (ord != 0 || sum != fatfs::sfn_checksum(dir) || g_lfn_len == 0 || g_lfn_len > FF_MAX_LFN) {
        dp->blk_ofs = kNoLfn;
        g_lfn_len = 0;
      }
      break;
    }
    res = dir_next(dp, false);
    if (res != FR_OK) break;
  }
  if (res != FR_OK) dp->sect = 0;
  return res;
}

// Looks up g_name in the directory, by its long name or its 8.3 name.
FRESULT dir_find(DIR* dp) {
  FRESULT res = dir_sdi(dp, 0);
  while (res == FR_OK) {
    res = dir_read(dp, false);
    if (res != FR_OK) break;
    const BYTE* dir = entry_of(dp);
    if (g_lfn_len != 0 && fatfs::names_equal(g_lfn, g_lfn_len, g_name.lfn, g_name.len)) break;
    WCHAR sfn[12];
    const UINT n = fatfs::sfn_to_units(dir, 0, sfn);
    if (fatfs::names_equal(sfn, n, g_name.lfn, g_name.len)) break;
    res = dir_next(dp, false);
  }
  return res;
}

// Whether any entry has the 8.3 name `sfn`.
FRESULT dir_has_sfn(DIR* dp, const BYTE* sfn, bool* found) {
  FATFS* fs = dp->obj.fs;
  *found = false;
  FRESULT res = dir_sdi(dp, 0);
  while (res == FR_OK) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    const BYTE* dir = entry_of(dp);
    if (dir[DIR_Name] == 0) break;
    if (dir[DIR_Name] != kDeleted && (dir[DIR_Attr] & kAttrMask) != kAttrLfn && std::memcmp(dir, sfn, 11) == 0) {
      *found = true;
      break;
    }
    res = dir_next(dp, false);
  }
  return res == FR_NO_FILE ? FR_OK : res;
}

void put_lfn_part(BYTE* dir, UINT ord, bool last, BYTE sum) {
  dir[LDIR_Ord] = static_cast<BYTE>(ord | (last ? kLastLfn : 0));
  dir[LDIR_Attr] = kAttrLfn;
  dir[LDIR_Type] = 0;
  dir[LDIR_Chksum] = sum;
  st_word(dir + LDIR_FstClusLO, 0);
  UINT i = (ord - 1) * kLfnChars;
  for (UINT k = 0; k < kLfnChars; ++k, ++i) {
    const WCHAR wc = i < g_name.len ? g_name.lfn[i] : (i == g_name.len ? 0 : 0xFFFF);
    st_word(dir + kLfnOffsets[k], wc);
  }
}

// Creates an entry for g_name in the directory: its long-name parts if it
// needs them and a blank 8.3 entry, where `dp` ends.
FRESULT dir_register(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  BYTE sfn[11];
  std::memcpy(sfn, g_name.sfn, sizeof sfn);
  if (g_name.lossy) {
    constexpr UINT kTries = 100;
    UINT seq = 1;
    for (;; ++seq) {
      if (seq > kTries) return FR_DENIED;
      fatfs::numbered_sfn(g_name, seq, sfn);
      bool taken;
      const FRESULT res = dir_has_sfn(dp, sfn, &taken);
      if (res != FR_OK) return res;
      if (!taken) break;
    }
  }
  const UINT parts = g_name.need_lfn ? (g_name.len + kLfnChars - 1) / kLfnChars : 0;
  FRESULT res = dir_alloc(dp, parts + 1);
  if (res == FR_OK && parts != 0) {
    res = dir_sdi(dp, dp->dptr - parts * kEntry);
    const BYTE sum = fatfs::sfn_checksum(sfn);
    for (UINT ord = parts; res == FR_OK && ord >= 1; --ord) {
      res = move_window(fs, dp->sect);
      if (res != FR_OK) break;
      put_lfn_part(entry_of(dp), ord, ord == parts, sum);
      fs->wflag = 1;
      res = dir_next(dp, false);
    }
  }
  if (res == FR_OK) res = move_window(fs, dp->sect);
  if (res == FR_OK) {
    BYTE* dir = entry_of(dp);
    std::memset(dir, 0, kEntry);
    std::memcpy(dir + DIR_Name, sfn, 11);
    dir[DIR_NTres] = g_name.nt_case;
    fs->wflag = 1;
  }
  return res;
}

// Frees the entry at `dp` and the long-name parts before it.
FRESULT dir_remove(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  const DWORD last = dp->dptr;
  FRESULT res = dp->blk_ofs == kNoLfn ? FR_OK : dir_sdi(dp, dp->blk_ofs);
  while (res == FR_OK) {
    res = move_window(fs, dp->sect);
    if (res != FR_OK) break;
    entry_of(dp)[DIR_Name] = kDeleted;
    fs->wflag = 1;
    if (dp->dptr >= last) break;
    res = dir_next(dp, false);
  }
  return res == FR_NO_FILE ? FR_INT_ERR : res;
}

bool is_dot_entry(const BYTE* dir, bool dotdot) {
  return std::memcmp(dir, dotdot ? "..         " : ".          ", 11) == 0 && (dir[DIR_Attr] & AM_DIR);
}

// Makes `dp` the subdirectory at cluster `clst`, after checking that its
// "." and ".." name it and its parent. That catches a directory entry
// pointing at a cluster that is no directory, and a tree that loops back on
// itself, which would have a recursive walk go on for ever.
FRESULT enter_dir(DIR* dp, DWORD clst) {
  FATFS* fs = dp->obj.fs;
  if (!valid_cluster(fs, clst)) return FR_INT_ERR;
  const LBA_t sect = clst2sect(fs, clst);
  if (move_window(fs, sect) != FR_OK) return FR_DISK_ERR;
  const BYTE* dot = fs->win;
  const DWORD parent = dp->obj.sclust;
  const DWORD up = ld_clust(fs, dot + kEntry);
  const bool parent_ok = up == parent || (parent == 0 && fs->fs_type == FS_FAT32 && up == fs->dirbase);
  if (!is_dot_entry(dot, false) || ld_clust(fs, dot) != clst || !is_dot_entry(dot + kEntry, true) || !parent_ok)
    return FR_INT_ERR;
  DWORD len;
  const FRESULT res = check_chain(fs, clst, &len);
  if (res == FR_OK) dp->obj.sclust = clst;
  return res;
}

// Makes `dp` the root directory, checking FAT32's root chain.
FRESULT enter_root(DIR* dp) {
  FATFS* fs = dp->obj.fs;
  dp->obj.sclust = 0;
  dp->blk_ofs = kNoLfn;
  DWORD len;
  return fs->fs_type == FS_FAT32 ? check_chain(fs, fs->dirbase, &len) : FR_OK;
}

// Walks `path` from the root. On FR_OK `dp` is at the entry of the last
// segment, or, with `origin` set, the path named the root itself. On
// FR_NO_FILE `dp` is in the directory where the last segment would be.
FRESULT follow_path(DIR* dp, const TCHAR* path, bool* origin) {
  while (*path == '/' || *path == '\\') ++path;
  FRESULT res = enter_root(dp);
  if (res != FR_OK) return res;
  *origin = *path == 0;
  if (*origin) return dir_sdi(dp, 0);
  for (;;) {
    bool last;
    res = fatfs::parse_segment(&path, &g_name, &last);
    if (res != FR_OK) return res;
    res = dir_find(dp);
    if (res == FR_NO_FILE) return last ? FR_NO_FILE : FR_NO_PATH;
    if (res != FR_OK || last) return res;
    const BYTE* dir = entry_of(dp);
    if (!(dir[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
    res = enter_dir(dp, ld_clust(dp->obj.fs, dir));
    if (res != FR_OK) return res;
  }
}

void get_fileinfo(DIR* dp, FILINFO* fno) {
  const BYTE* dir = entry_of(dp);
  WCHAR sfn[12];
  UINT n = fatfs::sfn_to_units(dir, 0, sfn);
  if (!fatfs::utf16_to_utf8(sfn, n, fno->altname, sizeof fno->altname)) {
    for (UINT i = 0; i < n; ++i) fno->altname[i] = sfn[i] < 0x80 ? static_cast<TCHAR>(sfn[i]) : '?';
    fno->altname[n] = 0;
  }
  if (g_lfn_len == 0 || !fatfs::utf16_to_utf8(g_lfn, g_lfn_len, fno->fname, sizeof fno->fname)) {
    n = fatfs::sfn_to_units(dir, dir[DIR_NTres], sfn);
    fatfs::utf16_to_utf8(sfn, n, fno->fname, sizeof fno->fname);  // 12 units fit
  }
  fno->fattrib = dir[DIR_Attr] & kAttrMask;
  fno->fsize = ld_dword(dir + DIR_FileSize);
  fno->ftime = ld_word(dir + DIR_WrtTime);
  fno->fdate = ld_word(dir + DIR_WrtDate);
}

// ---- volumes

// The drive named at the start of *path ("0:"), moving *path past it; the
// default drive without one; -1 for a drive that does not exist.
int get_ldnumber(const TCHAR** path) {
  const TCHAR* p = *path;
  const TCHAR* tt = p;
  while (*tt != 0 && *tt != ':' && *tt != '/' && *tt != '\\') ++tt;
  if (*tt != ':') return 0;
  *path = tt + 1;
  if (tt - p == 1 && p[0] >= '0' && p[0] < '0' + FF_VOLUMES) return p[0] - '0';
  return -1;
}

// Reads `sect` into the window and tells whether it looks like a FAT boot
// sector; parse_bpb checks it fully.
FRESULT read_boot(FATFS* fs, LBA_t sect, bool* fat) {
  if (move_window(fs, sect) != FR_OK) return FR_DISK_ERR;
  const BYTE* w = fs->win;
  const BYTE jmp = w[BS_JmpBoot];
  const WORD bps = ld_word(w + BPB_BytsPerSec);
  const BYTE spc = w[BPB_SecPerClus];
  *fat = (jmp == 0xEB || jmp == 0xE9 || jmp == 0xE8) && bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0 &&
         spc != 0 && (spc & (spc - 1)) == 0 && ld_word(w + BPB_RsvdSecCnt) != 0 &&
         (w[BPB_NumFATs] == 1 || w[BPB_NumFATs] == 2);
  return FR_OK;
}

// Checks the boot sector in the window, at `bsect`, against the FAT format
// and the medium, and takes the volume's geometry from it.
FRESULT parse_bpb(FATFS* fs, LBA_t bsect) {
  const BYTE* w = fs->win;
  if (ld_word(w + BPB_BytsPerSec) != kSS) return FR_NO_FILESYSTEM;
  DWORD fasize = ld_word(w + BPB_FATSz16);
  if (fasize == 0) fasize = ld_dword(w + BPB_FATSz32);
  const BYTE n_fats = w[BPB_NumFATs];
  const WORD csize = w[BPB_SecPerClus];
  const WORD n_rootdir = ld_word(w + BPB_RootEntCnt);
  DWORD tsect = ld_word(w + BPB_TotSec16);
  if (tsect == 0) tsect = ld_dword(w + BPB_TotSec32);
  const WORD nrsv = ld_word(w + BPB_RsvdSecCnt);
  if (fasize == 0 || n_rootdir % (kSS / kEntry) != 0) return FR_NO_FILESYSTEM;
  const QWORD sysect = nrsv + static_cast<QWORD>(fasize) * n_fats + n_rootdir / (kSS / kEntry);
  if (tsect < sysect || static_cast<QWORD>(bsect) + tsect > 0xFFFFFFFFu) return FR_NO_FILESYSTEM;
  const DWORD nclst = static_cast<DWORD>((tsect - sysect) / csize);
  if (nclst == 0 || nclst > 0x0FFFFFF5) return FR_NO_FILESYSTEM;
  // The cluster count alone decides the FAT type.
  const BYTE fmt_type = nclst < 4085 ? FS_FAT12 : nclst < 65525 ? FS_FAT16 : FS_FAT32;
  const DWORD n_fatent = nclst + 2;
  QWORD fat_bytes;
  DWORD dirbase;
  BYTE fats_written = n_fats;
  LBA_t fatbase = bsect + nrsv;
  LBA_t fsi_sector = 0, bk_sector = 0;
  if (fmt_type == FS_FAT32) {
    if (n_rootdir != 0 || ld_word(w + BPB_FSVer32) != 0) return FR_NO_FILESYSTEM;
    dirbase = ld_dword(w + BPB_RootClus32);
    if (dirbase < 2 || dirbase >= n_fatent) return FR_NO_FILESYSTEM;
    fat_bytes = static_cast<QWORD>(n_fatent) * 4;
    const WORD flags = ld_word(w + BPB_ExtFlags32);
    if (flags & 0x80) {  // mirroring off: only the active FAT is used
      if ((flags & 0x0F) >= n_fats) return FR_NO_FILESYSTEM;
      fatbase += (flags & 0x0F) * fasize;
      fats_written = 1;
    }
    const WORD fsi = ld_word(w + BPB_FSInfo32);
    const WORD bk = ld_word(w + BPB_BkBootSec32);
    if (fsi >= 1 && fsi < nrsv) fsi_sector = bsect + fsi;
    if (bk >= 1 && bk < nrsv && bk != fsi) bk_sector = bsect + bk;
  } else {
    if (n_rootdir == 0) return FR_NO_FILESYSTEM;
    dirbase = bsect + nrsv + fasize * n_fats;
    fat_bytes = fmt_type == FS_FAT16 ? static_cast<QWORD>(n_fatent) * 2 : (static_cast<QWORD>(n_fatent) * 3 + 1) / 2;
  }
  if (fasize < (fat_bytes + kSS - 1) / kSS) return FR_NO_FILESYSTEM;
  // A medium shorter than its FATs and root is no volume to work on; data
  // clusters beyond its end only fail when used.
  if (bsect + sysect > fs->n_sectors) return FR_NO_FILESYSTEM;

  fs->volbase = bsect;
  fs->fatbase = fatbase;
  fs->dirbase = dirbase;
  fs->database = bsect + static_cast<LBA_t>(sysect);
  fs->fsize = fasize;
  fs->n_fats = fats_written;
  fs->csize = csize;
  fs->n_rootdir = n_rootdir;
  fs->n_fatent = n_fatent;
  fs->bk_sector = bk_sector;
  fs->fsi_sector = 0;
  fs->free_clst = kUnknown;
  fs->last_clst = kUnknown;
  fs->fsi_flag = 0;
  fs->fs_type = fmt_type;
  // FSInfo's counts are hints: taken when they are plausible.
  if (fsi_sector != 0 && move_window(fs, fsi_sector) == FR_OK && ld_dword(fs->win + FSI_LeadSig) == 0x41615252 &&
      ld_dword(fs->win + FSI_StrucSig) == 0x61417272 && ld_dword(fs->win + FSI_TrailSig) == 0xAA550000) {
    fs->fsi_sector = fsi_sector;
    const DWORD nfree = ld_dword(fs->win + FSI_Free_Count);
    const DWORD next = ld_dword(fs->win + FSI_Nxt_Free);
    if (nfree <= nclst) fs->free_clst = nfree;
    if (valid_cluster(fs, next)) fs->last_clst = next;
  }
  return FR_OK;
}

// Finds the volume: a FAT boot sector in the first sector, or else in the
// first primary partition that holds one.
FRESULT read_bpb(FATFS* fs) {
  bool fat;
  if (read_boot(fs, 0, &fat) != FR_OK) return FR_DISK_ERR;
  if (fat && parse_bpb(fs, 0) == FR_OK) return FR_OK;
  if (move_window(fs, 0) != FR_OK) return FR_DISK_ERR;
  if (ld_word(fs->win + BS_55AA) != 0xAA55) return FR_NO_FILESYSTEM;
  LBA_t starts[4];
  for (UINT i = 0; i < 4; ++i) {
    const BYTE* pte = fs->win + MBR_Table + i * 16;
    starts[i] = pte[4] != 0 ? ld_dword(pte + 8) : 0;
  }
  for (LBA_t start : starts) {
    if (start == 0 || start >= fs->n_sectors) continue;
    if (read_boot(fs, start, &fat) != FR_OK) return FR_DISK_ERR;
    if (fat && parse_bpb(fs, start) == FR_OK) return FR_OK;
  }
  return FR_NO_FILESYSTEM;
}

// The registered volume of *path, mounted if it is not (or no longer: the
// disk layer reports it uninitialised). `write` asks for a writable one.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, bool write) {
  const int vol = get_ldnumber(path);
  if (vol < 0) return FR_INVALID_DRIVE;
  FATFS* fs = g_volume[vol];
  if (fs == nullptr) return FR_NOT_ENABLED;
  *rfs = fs;
  if (fs->fs_type != 0) {
    const DSTATUS st = disk_status(fs->pdrv);
    if (!(st & STA_NOINIT)) return write && (st & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
  }
  fs->fs_type = 0;
  const DSTATUS st = disk_initialize(fs->pdrv);
  if (st & STA_NOINIT) return FR_NOT_READY;
  if (write && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
  WORD ss = 0;
  LBA_t n = 0;
  if (disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ss) != RES_OK || ss != kSS) return FR_DISK_ERR;
  if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &n) != RES_OK || n == 0) return FR_DISK_ERR;
  fs->n_sectors = n;
  fs->winsect = kNoSector;
  fs->wflag = 0;
  const FRESULT res = read_bpb(fs);
  if (res != FR_OK) {
    fs->fs_type = 0;
    return res;
  }
  if (++g_mount_id == 0) ++g_mount_id;
  fs->id = g_mount_id;
  return FR_OK;
}

// An open object's volume, if the object belongs to its current mount.
FRESULT validate(const FFOBJID* obj, FATFS** rfs) {
  if (obj == nullptr || obj->fs == nullptr) return FR_INVALID_OBJECT;
  FATFS* fs = nullptr;
  for (FATFS* v : g_volume) {
    if (v == obj->fs) fs = v;
  }
  if (fs == nullptr || fs->fs_type == 0 || obj->id != fs->id || (disk_status(fs->pdrv) & STA_NOINIT))
    return FR_INVALID_OBJECT;
  *rfs = fs;
  return FR_OK;
}

// ---- files

FRESULT flush_buf(FATFS* fs, FIL* fp) {
  if (!(fp->flag & kFaDirty)) return FR_OK;
  if (write_sectors(fs, fp->buf, fp->sect, 1) != FR_OK) return FR_DISK_ERR;
  fp->flag &= static_cast<BYTE>(~kFaDirty);
  return FR_OK;
}

FRESULT abort_file(FIL* fp, FRESULT res) {
  fp->err = static_cast<BYTE>(res);
  return res;
}

FRESULT sync_file(FATFS* fs, FIL* fp) {
  if (!(fp->flag & kFaModified)) return FR_OK;
  if (flush_buf(fs, fp) != FR_OK) return FR_DISK_ERR;
  if (move_window(fs, fp->dir_sect) != FR_OK) return FR_DISK_ERR;
  BYTE* dir = fs->win + fp->dir_ofs;
  dir[DIR_Attr] |= AM_ARC;
  st_clust(fs, dir, fp->obj.sclust);
  st_dword(dir + DIR_FileSize, fp->obj.objsize);
  stamp(dir, get_fattime(), false);
  fs->wflag = 1;
  const FRESULT res = sync_fs(fs);
  if (res == FR_OK) fp->flag &= static_cast<BYTE>(~kFaModified);
  return res;
}

// Brings a new or truncated entry to an empty archive file stamped now,
// freeing the clusters it had.
FRESULT reset_entry(FATFS* fs, DIR* dj) {
  BYTE* dir = entry_of(dj);
  stamp(dir, get_fattime(), true);
  dir[DIR_Attr] = AM_ARC;
  const DWORD cl = ld_clust(fs, dir);
  st_clust(fs, dir, 0);
  st_dword(dir + DIR_FileSize, 0);
  fs->wflag = 1;
  // A cluster outside the volume has nothing to free: the entry can still
  // be reused.
  if (!valid_cluster(fs, cl)) return FR_OK;
  FRESULT res = remove_chain(fs, cl);
  if (res == FR_OK) {
    fs->last_clst = cl - 1;
    res = move_window(fs, dj->sect);
  }
  return res;
}

}  // namespace

// ---- the operations

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  const TCHAR* rp = path != nullptr ? path : "";
  const int vol = get_ldnumber(&rp);
  if (vol < 0) return FR_INVALID_DRIVE;
  if (FATFS* cfs = g_volume[vol]) cfs->fs_type = 0;
  if (fs != nullptr) {
    fs->fs_type = 0;
    fs->pdrv = static_cast<BYTE>(vol);
  }
  g_volume[vol] = fs;
  if (fs == nullptr || opt != 1) return FR_OK;
  FATFS* mounted;
  return mount_volume(&rp, &mounted, false);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
  if (fp == nullptr) return FR_INVALID_OBJECT;
  fp->obj.fs = nullptr;
  if (path == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_APPEND;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, (mode & ~FA_READ) != 0);
  if (res != FR_OK) return res;
  DIR dj;
  dj.obj.fs = fs;
  bool origin;
  res = follow_path(&dj, path, &origin);
  if (res == FR_OK && origin) res = FR_INVALID_NAME;
  if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
    if (res == FR_NO_FILE) {
      res = dir_register(&dj);
      mode |= FA_CREATE_ALWAYS;  // a new entry is set up as a truncated one
    } else if (res == FR_OK) {
      const BYTE attr = entry_of(&dj)[DIR_Attr];
      if (attr & (AM_RDO | AM_DIR)) {
        res = FR_DENIED;
      } else if (mode & FA_CREATE_NEW) {
        res = FR_EXIST;
      }
    }
    if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
      res = reset_entry(fs, &dj);
      mode |= kFaModified;
    }
  } else if (res == FR_OK) {
    const BYTE attr = entry_of(&dj)[DIR_Attr];
    if (attr & AM_DIR) {
      res = FR_NO_FILE;
    } else if ((mode & FA_WRITE) && (attr & AM_RDO)) {
      res = FR_DENIED;
    }
  }
  if (res != FR_OK) return res;

  const BYTE* dir = entry_of(&dj);
  const DWORD sclust = ld_clust(fs, dir);
  const FSIZE_t size = ld_dword(dir + DIR_FileSize);
  const BYTE attr = dir[DIR_Attr];
  // An entry whose chain is broken or too short for its size is refused
  // here rather than at some later read.
  if (sclust == 0 && size != 0) return FR_INT_ERR;
  if (sclust != 0) {
    DWORD len;
    res = check_chain(fs, sclust, &len);
    if (res != FR_OK) return res;
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSS;
    if (len < size / bcs + (size % bcs != 0)) return FR_INT_ERR;
  }
  fp->dir_sect = dj.sect;
  fp->dir_ofs = static_cast<WORD>(dj.dptr % kSS);
  fp->obj.attr = attr;
  fp->obj.sclust = sclust;
  fp->obj.objsize = size;
  fp->obj.id = fs->id;
  fp->flag = static_cast<BYTE>(mode & (FA_READ | FA_WRITE | kFaModified));
  fp->err = 0;
  fp->fptr = 0;
  fp->clust = sclust;
  fp->sect = 0;
  std::memset(fp->buf, 0, sizeof fp->buf);
  if ((mode & kFaSeekEnd) && size > 0) {
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSS;
    DWORD clst = sclust;
    FSIZE_t ofs = size;
    for (; ofs > bcs; ofs -= bcs) {
      clst = get_fat(fs, clst);
      if (clst == kDiskError) return FR_DISK_ERR;
      if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    }
    fp->clust = clst;
    fp->fptr = size;
    if (ofs % kSS) {
      const LBA_t sect = clst2sect(fs, clst) + ofs / kSS;
      if (read_sectors(fs, fp->buf, sect, 1) != FR_OK) return FR_DISK_ERR;
      fp->sect = sect;
    }
  }
  fp->obj.fs = fs;
  return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
  if (br == nullptr || (buff == nullptr && btr > 0)) return FR_INVALID_PARAMETER;
  *br = 0;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_READ)) return FR_DENIED;
  btr = std::min<FSIZE_t>(btr, fp->obj.objsize - std::min(fp->fptr, fp->obj.objsize));
  auto* rbuff = static_cast<BYTE*>(buff);
  while (btr > 0) {
    UINT rcnt;
    if (fp->fptr % kSS == 0) {
      const UINT csect = (fp->fptr / kSS) & (fs->csize - 1U);
      if (csect == 0) {
        const DWORD clst = fp->fptr == 0 ? fp->obj.sclust : get_fat(fs, fp->clust);
        if (clst == kDiskError) return abort_file(fp, FR_DISK_ERR);
        if (clst < 2) return abort_file(fp, FR_INT_ERR);
        fp->clust = clst;
      }
      LBA_t sect = clst2sect(fs, fp->clust);
      if (sect == 0) return abort_file(fp, FR_INT_ERR);
      sect += csect;
      UINT cc = btr / kSS;
      if (cc > 0) {  // whole sectors straight into the caller's buffer
        cc = std::min(cc, fs->csize - csect);
        if (read_sectors(fs, rbuff, sect, cc) != FR_OK) return abort_file(fp, FR_DISK_ERR);
        if ((fp->flag & kFaDirty) && fp->sect - sect < cc) std::memcpy(rbuff + (fp->sect - sect) * kSS, fp->buf, kSS);
        rcnt = kSS * cc;
        rbuff += rcnt, fp->fptr += rcnt, *br += rcnt, btr -= rcnt;
        continue;
      }
      if (fp->sect != sect) {
        if (flush_buf(fs, fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
        if (read_sectors(fs, fp->buf, sect, 1) != FR_OK) return abort_file(fp, FR_DISK_ERR);
      }
      fp->sect = sect;
    }
    rcnt = std::min<UINT>(kSS - fp->fptr % kSS, btr);
    std::memcpy(rbuff, fp->buf + fp->fptr % kSS, rcnt);
    rbuff += rcnt, fp->fptr += rcnt, *br += rcnt, btr -= rcnt;
  }
  return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
  if (bw == nullptr || (buff == nullptr && btw > 0)) return FR_INVALID_PARAMETER;
  *bw = 0;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
  if (!(fp->flag & FA_WRITE)) return FR_DENIED;
  btw = std::min<FSIZE_t>(btw, 0xFFFFFFFF - fp->fptr);  // a FAT file ends below 4 GiB
  const auto* wbuff = static_cast<const BYTE*>(buff);
  while (btw > 0) {
    UINT wcnt;
    if (fp->fptr % kSS == 0) {
      const UINT csect = (fp->fptr / kSS) & (fs->csize - 1U);
      if (csect == 0) {
        DWORD clst;
        if (fp->fptr == 0) {
          clst = fp->obj.sclust;
          if (clst == 0) clst = create_chain(fs, 0);
        } else {
          clst = create_chain(fs, fp->clust);
        }
        if (clst == 0) break;  // the volume is full
        if (clst == kBroken || clst == kDiskError) return abort_file(fp, chain_error(clst));
        fp->clust = clst;
        if (fp->obj.sclust == 0) fp->obj.sclust = clst;
      }
      if (flush_buf(fs, fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
      LBA_t sect = clst2sect(fs, fp->clust);
      if (sect == 0) return abort_file(fp, FR_INT_ERR);
      sect += csect;
      UINT cc = btw / kSS;
      if (cc > 0) {  // whole sectors straight from the caller's buffer
        cc = std::min(cc, fs->csize - csect);
        if (write_sectors(fs, wbuff, sect, cc) != FR_OK) return abort_file(fp, FR_DISK_ERR);
        if (fp->sect - sect < cc) {  // the buffered sector was overwritten
          std::memcpy(fp->buf, wbuff + (fp->sect - sect) * kSS, kSS);
        }
        wcnt = kSS * cc;
        wbuff += wcnt, fp->fptr += wcnt, *bw += wcnt, btw -= wcnt;
        fp->obj.objsize = std::max(fp->obj.objsize, fp->fptr);
        fp->flag |= kFaModified;
        continue;
      }
      // A partial sector keeps the bytes of the file around it.
      if (fp->sect != sect && fp->fptr < fp->obj.objsize && read_sectors(fs, fp->buf, sect, 1) != FR_OK)
        return abort_file(fp, FR_DISK_ERR);
      fp->sect = sect;
    }
    wcnt = std::min<UINT>(kSS - fp->fptr % kSS, btw);
    std::memcpy(fp->buf + fp->fptr % kSS, wbuff, wcnt);
    fp->flag |= kFaDirty | kFaModified;
    wbuff += wcnt, fp->fptr += wcnt, *bw += wcnt, btw -= wcnt;
    fp->obj.objsize = std::max(fp->obj.objsize, fp->fptr);
  }
  return FR_OK;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
  if (res != FR_OK) return res;
  if (fp->err != FR_OK) return static_cast<FRESULT>(fp->err);
  if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
  const FSIZE_t ifptr = fp->fptr;
  fp->fptr = 0;
  LBA_t nsect = 0;
  if (ofs > 0) {
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSS;
    DWORD clst;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {  // not before the current cluster: go on from there
      fp->fptr = (ifptr - 1) & ~(bcs - 1);
      ofs -= fp->fptr;
      clst = fp->clust;
    } else {
      clst = fp->obj.sclust;
      if (clst == 0) {  // an empty file opened for writing: its first cluster
        clst = create_chain(fs, 0);
        if (clst == kBroken || clst == kDiskError) return abort_file(fp, chain_error(clst));
        fp->obj.sclust = clst;
      }
      fp->clust = clst;
    }
    if (clst != 0) {
      while (ofs > bcs) {
        ofs -= bcs;
        fp->fptr += bcs;
        if (fp->flag & FA_WRITE) {
          clst = create_chain(fs, clst);
          if (clst == 0) {  // full: stop at the end of what is allocated
            ofs = 0;
            break;
          }
        } else {
          clst = get_fat(fs, clst);
        }
        if (clst == kDiskError) return abort_file(fp, FR_DISK_ERR);
        if (!valid_cluster(fs, clst)) return abort_file(fp, FR_INT_ERR);
        fp->clust = clst;
      }
      fp->fptr += ofs;
      if (ofs % kSS) {
        nsect = clst2sect(fs, clst);
        if (nsect == 0) return abort_file(fp, FR_INT_ERR);
        nsect += ofs / kSS;
      }
    }
  }
  if (fp->fptr > fp->obj.objsize) {
    fp->obj.objsize = fp->fptr;
    fp->flag |= kFaModified;
  }
  if (fp->fptr % kSS && nsect != fp->sect) {
    if (flush_buf(fs, fp) != FR_OK) return abort_file(fp, FR_DISK_ERR);
    if (read_sectors(fs, fp->buf, nsect, 1) != FR_OK) return abort_file(fp, FR_DISK_ERR);
    fp->sect = nsect;
  }
  return FR_OK;
}

FRESULT f_sync(FIL* fp) {
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  const FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
  return res != FR_OK ? res : sync_file(fs, fp);
}

FRESULT f_close(FIL* fp) {
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
  if (res == FR_OK) res = sync_file(fs, fp);
  if (res == FR_OK) fp->obj.fs = nullptr;
  return res;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
  if (dp == nullptr) return FR_INVALID_OBJECT;
  dp->obj.fs = nullptr;
  if (path == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, false);
  if (res != FR_OK) return res;
  dp->obj.fs = fs;
  bool origin;
  res = follow_path(dp, path, &origin);
  if (res == FR_OK && !origin) {
    const BYTE* dir = entry_of(dp);
    res = (dir[DIR_Attr] & AM_DIR) ? enter_dir(dp, ld_clust(fs, dir)) : FR_NO_PATH;
  }
  if (res == FR_OK) {
    dp->obj.id = fs->id;
    res = dir_sdi(dp, 0);
  }
  if (res == FR_NO_FILE) res = FR_NO_PATH;
  if (res != FR_OK) dp->obj.fs = nullptr;
  return res;
}

FRESULT f_closedir(DIR* dp) {
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  const FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
  if (res == FR_OK) dp->obj.fs = nullptr;
  return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
  if (res != FR_OK) return res;
  if (fno == nullptr) return dir_sdi(dp, 0);
  res = dir_read(dp, false);
  if (res == FR_NO_FILE) {
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    return FR_OK;
  }
  if (res != FR_OK) return res;
  get_fileinfo(dp, fno);
  res = dir_next(dp, false);
  return res == FR_NO_FILE ? FR_OK : res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
  if (path == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, false);
  if (res != FR_OK) return res;
  DIR dj;
  dj.obj.fs = fs;
  bool origin;
  res = follow_path(&dj, path, &origin);
  if (res == FR_OK && origin) res = FR_INVALID_NAME;
  if (res == FR_OK && fno != nullptr) get_fileinfo(&dj, fno);
  return res;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
  if (path == nullptr) return FR_INVALID_NAME;
  if (nclst == nullptr || fatfs == nullptr) return FR_INVALID_PARAMETER;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, false);
  if (res != FR_OK) return res;
  if (fs->free_clst > fs->n_fatent - 2) {  // not known: count
    DWORD n = 0;
    if (fs->fs_type == FS_FAT12) {
      for (DWORD c = 2; c < fs->n_fatent; ++c) {
        const DWORD v = get_fat(fs, c);
        if (v == kDiskError) return FR_DISK_ERR;
        if (v == 0) ++n;
      }
    } else {
      const UINT es = fs->fs_type == FS_FAT16 ? 2 : 4;
      for (DWORD c = 2; c < fs->n_fatent; ++c) {
        const DWORD byte = c * es;
        if (byte % kSS == 0 || c == 2) {
          if (move_window(fs, fs->fatbase + byte / kSS) != FR_OK) return FR_DISK_ERR;
        }
        const BYTE* p = fs->win + byte % kSS;
        if ((es == 2 ? ld_word(p) : ld_dword(p) & 0x0FFFFFFF) == 0) ++n;
      }
    }
    fs->free_clst = n;
    fs->fsi_flag = 1;
  }
  *nclst = fs->free_clst;
  *fatfs = fs;
  return FR_OK;
}

FRESULT f_mkdir(const TCHAR* path) {
  if (path == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, true);
  if (res != FR_OK) return res;
  DIR dj;
  dj.obj.fs = fs;
  bool origin;
  res = follow_path(&dj, path, &origin);
  if (res == FR_OK) return origin ? FR_INVALID_NAME : FR_EXIST;
  if (res != FR_NO_FILE) return res;
  const DWORD dcl = create_chain(fs, 0, true);
  if (dcl == 0) return FR_DENIED;
  if (dcl == kBroken || dcl == kDiskError) return chain_error(dcl);
  const DWORD tm = get_fattime();
  // "." and ".." in the first sector, built in the window.
  res = sync_window(fs);
  if (res == FR_OK) {
    BYTE* w = fs->win;
    std::memset(w, 0, kSS);
    std::memset(w + DIR_Name, ' ', 11);
    w[DIR_Name] = '.';
    w[DIR_Attr] = AM_DIR;
    stamp(w, tm, true);
    st_clust(fs, w, dcl);
    std::memcpy(w + kEntry, w, kEntry);
    w[kEntry + 1] = '.';
    st_clust(fs, w + kEntry, dj.obj.sclust);  // 0 for the root, also on FAT32
    fs->winsect = clst2sect(fs, dcl);
    fs->wflag = 1;
    res = dir_register(&dj);
  }
  if (res == FR_OK) {
    BYTE* dir = entry_of(&dj);
    dir[DIR_Attr] = AM_DIR;
    stamp(dir, tm, true);
    st_clust(fs, dir, dcl);
    fs->wflag = 1;
    return sync_fs(fs);
  }
  remove_chain(fs, dcl);  // undo what it can; the first error is the one to report
  return res;
}

FRESULT f_unlink(const TCHAR* path) {
  if (path == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, true);
  if (res != FR_OK) return res;
  DIR dj;
  dj.obj.fs = fs;
  bool origin;
  res = follow_path(&dj, path, &origin);
  if (res == FR_OK && origin) res = FR_INVALID_NAME;
  if (res != FR_OK) return res;
  const BYTE* dir = entry_of(&dj);
  const BYTE attr = dir[DIR_Attr];
  const DWORD dclst = ld_clust(fs, dir);
  if (attr & AM_RDO) return FR_DENIED;
  // Only an empty directory; one pointing outside the volume holds nothing
  // and its entry can go, as a file's can.
  if ((attr & AM_DIR) && valid_cluster(fs, dclst)) {
    DIR sdj;
    sdj.obj.fs = fs;
    sdj.obj.sclust = dclst;
    res = dir_sdi(&sdj, 0);
    if (res == FR_OK) res = dir_read(&sdj, false);
    if (res == FR_OK) return FR_DENIED;
    if (res != FR_NO_FILE) return res;
  }
  res = dir_remove(&dj);
  if (res == FR_OK && valid_cluster(fs, dclst)) res = remove_chain(fs, dclst);
  return res == FR_OK ? sync_fs(fs) : res;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
  if (path == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&path, &fs, false);
  if (res != FR_OK) return res;
  if (label != nullptr) {
    DIR dj;
    dj.obj.fs = fs;
    res = enter_root(&dj);
    if (res == FR_OK) res = dir_sdi(&dj, 0);
    if (res == FR_OK) res = dir_read(&dj, true);
    if (res == FR_OK) {
      const BYTE* dir = entry_of(&dj);
      WCHAR units[11];
      UINT n = 11;
      while (n > 0 && dir[n - 1] == ' ') --n;
      for (UINT i = 0; i < n; ++i) units[i] = fatfs::oem_unit(dir[i]);
      fatfs::utf16_to_utf8(units, n, label, 34);  // 11 units of at most 3 bytes
    } else if (res == FR_NO_FILE) {
      label[0] = 0;
      res = FR_OK;
    }
  }
  if (res == FR_OK && vsn != nullptr) {
    res = move_window(fs, fs->volbase);
    if (res == FR_OK) {
      const bool fat32 = fs->fs_type == FS_FAT32;
      const BYTE sig = fs->win[fat32 ? BS_BootSig32 : BS_BootSig];
      *vsn = (sig == 0x29 || sig == 0x28) ? ld_dword(fs->win + (fat32 ? BS_VolID32 : BS_VolID)) : 0;
    }
  }
  return res;
}

FRESULT f_setlabel(const TCHAR* label) {
  if (label == nullptr) return FR_INVALID_NAME;
  VolumeLock lock;
  if (!lock.held()) return FR_TIMEOUT;
  FATFS* fs;
  FRESULT res = mount_volume(&label, &fs, true);
  if (res != FR_OK) return res;
  BYTE name[11];
  std::memset(name, ' ', sizeof name);
  UINT di = 0;
  while (*label != 0) {
    DWORD c = fatfs::next_code_point(&label);
    if (c >= 'a' && c <= 'z') c -= 0x20;
    // Labels hold what an 8.3 name does, and spaces; only ASCII is taken.
    if (c == fatfs::kBadCodePoint || c >= 0x7F || c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]|", static_cast<int>(c)) ||
        di == sizeof name)
      return FR_INVALID_NAME;
    name[di++] = static_cast<BYTE>(c);
  }
  while (di > 0 && name[di - 1] == ' ') --di;
  if (di > 0 && name[0] == ' ') return FR_INVALID_NAME;

  DIR dj;
  dj.obj.fs = fs;
  res = enter_root(&dj);
  if (res == FR_OK) res = dir_sdi(&dj, 0);
  if (res == FR_OK) res = dir_read(&dj, true);
  if (res == FR_OK) {
    BYTE* dir = entry_of(&dj);
    if (di > 0) {
      std::memcpy(dir, name, sizeof name);
      stamp(dir, get_fattime(), false);
    } else {
      dir[DIR_Name] = kDeleted;
    }
    fs->wflag = 1;
  } else if (res == FR_NO_FILE) {
    res = FR_OK;
    if (di > 0) {
      res = dir_alloc(&dj, 1);
      if (res == FR_OK) res = move_window(fs, dj.sect);
      if (res == FR_OK) {
        BYTE* dir = entry_of(&dj);
        std::memset(dir, 0, kEntry);
        std::memcpy(dir, name, sizeof name);
        dir[DIR_Attr] = AM_VOL;
        stamp(dir, get_fattime(), true);
        fs->wflag = 1;
      }
    }
  }
  // The boot sector (and FAT32's backup) carries the label too; tools that
  // compare the two find them equal.
  const LBA_t boots[2] = {fs->volbase, fs->bk_sector};
  for (UINT i = 0; i < 2 && res == FR_OK; ++i) {
    if (i == 1 && fs->bk_sector == 0) break;
    res = move_window(fs, boots[i]);
    const bool fat32 = fs->fs_type == FS_FAT32;
    if (res == FR_OK && fs->win[fat32 ? BS_BootSig32 : BS_BootSig] == 0x29 && ld_word(fs->win + BS_55AA) == 0xAA55) {
      std::memcpy(fs->win + (fat32 ? BS_VolLab32 : BS_VolLab), di > 0 ? name : reinterpret_cast<const BYTE*>("NO NAME    "), 11);
      fs->wflag = 1;
    }
  }
  return res == FR_OK ? sync_fs(fs) : res;
}

int f_puts(const TCHAR* str, FIL* fp) {
  if (str == nullptr) return -1;
  const UINT n = static_cast<UINT>(std::strlen(str));
  UINT bw;
  return f_write(fp, str, n, &bw) == FR_OK && bw == n ? static_cast<int>(n) : -1;
}
