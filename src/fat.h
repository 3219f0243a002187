// The SD card as a FAT volume: mounting, a recursive listing and the texts
// of the file system's result codes, for the shell and the players.
#pragma once

#include <cstdint>

#include "ff.h"
#include "hal.h"

extern FATFS SDC_FS;

bool mountSDCard(void);
bool unmountSDCard(void);
// The size of the path buffer scan_files needs: a directory whose path
// would not fit is listed but not entered.
#define SCAN_FILES_PATH_SIZE 256U

// Lists `path` and everything below it on `chp`; `path` (a buffer of
// SCAN_FILES_PATH_SIZE bytes) is extended in place for each directory and
// restored.
FRESULT scan_files(BaseSequentialStream* chp, char* path);
BYTE getSDCardClusterSize(void);
void fverbose_error(BaseSequentialStream* chp, FRESULT err);
