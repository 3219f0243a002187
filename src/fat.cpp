/*
 * Mounts and unmounts the SD card as one FAT volume, prints a recursive listing and turns result
 * codes into text. A mounted flag ties the first two together: repeated calls return at once, and
 * it changes only after both the card step and the file system step have succeeded. The listing
 * walks depth first inside the caller's path buffer.
 */
#include "fat.h"

#include <cstring>

#include "chprintf.h"
#include "sdio.h"

FATFS SDC_FS;

namespace {

bool sd_card_mounted = false;

// Indexed by FRESULT.
const char* const kErrorTexts[] = {
    "Succeeded",
    "A hard error occurred in the low level disk I/O layer",
    "Assertion failed",
    "The physical drive cannot work",
    "Could not find the file",
    "Could not find the path",
    "The path name format is invalid",
    "Access denied due to prohibited access or directory full",
    "Access denied due to prohibited access",
    "The file/directory object is invalid",
    "The physical drive is write protected",
    "The logical drive number is invalid",
    "The volume has no work area",
    "There is no valid FAT volume",
    "The f_mkfs() aborted due to any parameter error",
    "Could not get a grant to access the volume within defined period",
    "The operation is rejected according to the file sharing policy",
    "LFN working buffer could not be allocated",
    "Number of open files > _FS_SHARE",
    "Given parameter is invalid",
};

}  // namespace

bool mountSDCard(void) {
  if (sd_card_mounted) return true;
  if (sdio_connect() != 0) return false;
  // Option 0 only registers the work area. FatFs reads the volume on first access, so true does
  // not prove that the card holds a FAT volume.
  if (f_mount(&SDC_FS, "", 0) != FR_OK) return false;
  sd_card_mounted = true;
  return true;
}

bool unmountSDCard(void) {
  if (!sd_card_mounted) return true;
  // Both steps run whatever the first returns; if either fails the flag stays set and a later call
  // tries again.
  const bool disconnected = sdio_disconnect() == 0;
  const bool unregistered = f_mount(nullptr, "", 0) == FR_OK;
  if (!disconnected || !unregistered) return false;
  sd_card_mounted = false;
  return true;
}

FRESULT scan_files(BaseSequentialStream* chp, char* path) {
  DIR dir;
  FRESULT res = f_opendir(&dir, path);
  if (res != FR_OK) {
    chprintf(chp, "FS: f_opendir() failed\r\n");
    return res;
  }
  const size_t len = strlen(path);
  for (;;) {
    FILINFO fno;
    res = f_readdir(&dir, &fno);
    if (res != FR_OK || fno.fname[0] == 0) break;
    if (fno.fname[0] == '.') continue;
    // FAT packs the date in 7, 4 and 5 bits: 0x5A21 gives 45 + 1980, 1 and 1, so 2025-01-01.
    // Seconds count in twos.
    chprintf(chp, "%4d-%02d-%02d %02d:%02d:%02d ", (fno.fdate >> 9) + 1980, (fno.fdate >> 5) & 15, fno.fdate & 31,
             fno.ftime >> 11, (fno.ftime >> 5) & 63, (fno.ftime & 31) * 2);
    if ((fno.fattrib & AM_DIR) != 0) {
      // Leaves room for slash and terminator: with len 250, a 4-character name gives 255 and fits,
      // 5 characters give 256 and are only listed.
      if (len + 1 + strlen(fno.fname) >= SCAN_FILES_PATH_SIZE) {
        chprintf(chp, "<DIR> %s/%s/\r\n", path, fno.fname);
        continue;
      }
      path[len] = '/';
      strcpy(path + len + 1, fno.fname);
      chprintf(chp, "<DIR> %s/\r\n", path);
      res = scan_files(chp, path);
      // Cut back before the result is checked, so the path is restored on failure too.
      path[len] = 0;
      if (res != FR_OK) break;
    } else {
      chprintf(chp, "      %s/%s\r\n", path, fno.fname);
    }
  }
  f_closedir(&dir);
  return res;
}

BYTE getSDCardClusterSize(void) { return static_cast<BYTE>(SDC_FS.csize); }

void fverbose_error(BaseSequentialStream* chp, FRESULT err) {
  const unsigned code = static_cast<unsigned>(err);
  chprintf(chp, "\t%s.\r\n", code < sizeof kErrorTexts / sizeof kErrorTexts[0] ? kErrorTexts[code] : "Unknown");
}
