#include "ffsystem.h"

#include "ch.h"
#include "ff.h"

namespace {

// Counting semaphores rather than mutexes: the kernel's mutexes cannot time
// out, and a timed wait is what FR_TIMEOUT reports.
semaphore_t g_volume_lock[FF_VOLUMES] = {_SEMAPHORE_DATA(g_volume_lock[0], 1)};

}  // namespace

bool ff_lock_volume(int vol) { return chSemWaitTimeout(&g_volume_lock[vol], MS2ST(FF_FS_TIMEOUT)) == MSG_OK; }

void ff_unlock_volume(int vol) { chSemSignal(&g_volume_lock[vol]); }
