// The memory protection unit as the firmware sets it: no access to the
// first 32 bytes (null pointers and small offsets from them) and no
// execution from RAM; everything else as the default memory map.
#pragma once

#include <cstddef>

// Access permission of a region, as its attribute register encodes it.
typedef enum {
  NO_ACCESS = 0,
  PRIVILEGED_READ_WRITE = 1,
  UNPRIVILEGED_READ_ONLY = 2,
  FULL_ACCESS = 3,
  PRIVILEGED_READ_ONLY = 5,
  READ_ONLY = 6,
} access_permission_t;

void mpu_init(void);

// `len` is the base-2 logarithm of the region's size; regions under 32
// bytes halt.
void mpu_configure_region(int region, void* addr, size_t len, access_permission_t ap, bool executable);

// The memory-management fault: builds its text and halts.
extern "C" void MemManage_Handler(void);
