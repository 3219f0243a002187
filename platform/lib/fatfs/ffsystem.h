// The FAT layer's one dependency on the kernel: a lock per volume, held for
// the whole of each operation so that threads sharing a volume never see
// one another's half-updated sector window or FAT.
#pragma once

// False when the volume stayed locked for FF_FS_TIMEOUT ms.
bool ff_lock_volume(int vol);
void ff_unlock_volume(int vol);
