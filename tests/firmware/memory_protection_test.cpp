// The firmware's protection layout as it lands in the unit's registers, and
// the region-size check.
#include <gtest/gtest.h>

#include "cortex_mpu.h"
#include "harness/machine.h"
#include "memory_protection.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

struct RegionRegs {
  uint32_t rbar, rasr;
};

// RBAR and RASR show whichever region RNR selects, so the number has to be written before either
// is read. The selection stays in place afterwards.
RegionRegs region(uint32_t n) {
  MPU->RNR = n;
  return {MPU->RBAR, MPU->RASR};
}

TEST(MemoryProtection, InitProtectsTheFirst32BytesAndForbidsExecutingFromRam) {
  Machine m = Machine::hal([] { mpu_init(); });
  m.run_for(kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  EXPECT_EQ(MPU_CTRL_ENABLE_Msk | MPU_CTRL_PRIVDEFENA_Msk, static_cast<uint32_t>(MPU->CTRL));
  EXPECT_NE(0u, static_cast<uint32_t>(SCB->SHCSR) & SCB_SHCSR_MEMFAULTENA_Msk);
  const RegionRegs r7 = region(7);
  // Base address 0, with the region number 7 read back in the low bits.
  EXPECT_EQ(0x00000007u, r7.rbar);
  // A SIZE field of n covers 2^(n+1) bytes, so 4 means 32. The access bits are zero, which denies
  // reads and writes as well as execution.
  EXPECT_EQ(MPU_RASR_XN_Msk | (4u << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk, r7.rasr);
  const RegionRegs r0 = region(0);
  EXPECT_EQ(0x20000000u, r0.rbar);
  // SIZE 28 gives 2^29 bytes, 512 MB from 0x20000000. Access 3 leaves reading and writing open, so
  // only execution is refused.
  EXPECT_EQ(MPU_RASR_XN_Msk | (3u << MPU_RASR_AP_Pos) | (28u << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk,
            r0.rasr);
}

TEST(MemoryProtection, A32ByteRegionIsTheSmallestAndAnythingSmallerHalts) {
  // Static so that the lambda, which captures nothing, can still store its reading here.
  static uint32_t rasr = 0;
  Machine ok = Machine::hal([] {
    mpu_configure_region(2, reinterpret_cast<void*>(0x20004013), 5, READ_ONLY, true);
    MPU->RNR = 2;
    rasr = MPU->RASR;
  });
  ok.run_for(kMillisecond);
  ASSERT_FALSE(ok.halted()) << ok.halt_reason();
  // The size argument 5 is a power of two, 2^5 = 32 bytes, and is stored as 4. XN is absent
  // because the last argument, true, permits execution.
  EXPECT_EQ((6u << MPU_RASR_AP_Pos) | (4u << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk, rasr);
  EXPECT_EQ(0x20004000u | 2u, static_cast<uint32_t>(MPU->RBAR)) << "base aligned down to 32 bytes";
}

TEST(MemoryProtection, ARegionUnder32BytesHalts) {
  // An exponent of 4 asks for 16 bytes, below the smallest region the unit supports.
  Machine m = Machine::hal([] { mpu_configure_region(2, reinterpret_cast<void*>(0x20004000), 4, READ_ONLY, true); });
  m.run_for(kMillisecond);
  EXPECT_TRUE(m.halted());
  EXPECT_EQ("mpu_configure_region", m.halt_reason());
}

}  // namespace
