#include "memory_protection.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ch.h"
#include "cortex_core.h"
#include "cortex_mpu.h"

namespace {

// The text of the last fault, where a debugger finds it.
char msg[128];

constexpr uint32_t kRegion7 = 7;
constexpr uint32_t kSize32Bytes = 4;  // size field: 2^(4 + 1) bytes

}  // namespace

void mpu_init(void) {
  MPU->CTRL = MPU_CTRL_PRIVDEFENA_Msk;
  SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA_Msk;
  MPU->RNR = kRegion7;
  MPU->RBAR = 0;
  MPU->RASR = MPU_RASR_XN_Msk | (static_cast<uint32_t>(NO_ACCESS) << MPU_RASR_AP_Pos) |
              (kSize32Bytes << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk;
  mpu_configure_region(0, reinterpret_cast<void*>(0x20000000), 29, FULL_ACCESS, false);
  MPU->CTRL |= MPU_CTRL_ENABLE_Msk;
  __DSB();
  __ISB();
}

void mpu_configure_region(int region, void* addr, size_t len, access_permission_t ap, bool executable) {
  if (len <= 4) chSysHalt("mpu_configure_region");
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(addr)) & MPU_RBAR_ADDR_Msk;
  const uint32_t rbar = base | (static_cast<uint32_t>(region) & MPU_RBAR_REGION_Msk) | MPU_RBAR_VALID_Msk;
  uint32_t rasr = (static_cast<uint32_t>(ap) << MPU_RASR_AP_Pos) | (static_cast<uint32_t>(len - 1) << MPU_RASR_SIZE_Pos) |
                  MPU_RASR_ENABLE_Msk;
  if (!executable) rasr |= MPU_RASR_XN_Msk;
  chSysLock();
  MPU->RBAR = rbar;
  MPU->RASR = rasr;
  chSysUnlock();
  __DSB();
  __ISB();
}

extern "C" void MemManage_Handler(void) {
  std::strcpy(msg, "MemManage_Handler");
  port_extctx ctx;
  std::memcpy(&ctx, reinterpret_cast<const void*>(__get_PSP()), sizeof ctx);
  const uint32_t mmfsr = SCB->CFSR & SCB_CFSR_MEMFAULTSR_Msk;
  const uintptr_t mmfar = SCB->MMFAR;
  if ((mmfsr & SCB_CFSR_DACCVIOL_Msk) != 0)
    std::snprintf(msg, sizeof msg, "Invalid access to %p (pc=%p)", reinterpret_cast<void*>(mmfar),
                  reinterpret_cast<void*>(ctx.pc));
  if ((mmfsr & SCB_CFSR_IACCVIOL_Msk) != 0)
    std::snprintf(msg, sizeof msg, "Jumped to XN region %p (lr_thd=%p)", reinterpret_cast<void*>(mmfar),
                  reinterpret_cast<void*>(ctx.lr_thd));
  chSysHalt(msg);
}
