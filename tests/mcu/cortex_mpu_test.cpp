// The memory protection unit and the fault registers at their registers:
// reset values and access rules, region selection through RBAR, and the
// verdicts the unit gives the core's accesses.
#include <gtest/gtest.h>

#include "mpu_model.h"

namespace {

using mcu::Mpu;

TEST(MpuRegisters, ResetValuesAndAccessRules) {
  Mpu m;
  MPU_Type& r = *m.mpu();
  SCB_Type& s = *m.scb();
  // Reset: eight regions, everything off.
  EXPECT_EQ(0x800u, static_cast<uint32_t>(r.TYPE));
  EXPECT_EQ(0u, static_cast<uint32_t>(r.CTRL));
  EXPECT_EQ(0u, static_cast<uint32_t>(s.SHCSR));
  EXPECT_EQ(0u, static_cast<uint32_t>(s.CFSR));
  r.TYPE = 0xFFFFFFFF;
  EXPECT_EQ(0x800u, static_cast<uint32_t>(r.TYPE)) << "read-only";
  r.CTRL = 0xFFFFFFFF;
  EXPECT_EQ(7u, static_cast<uint32_t>(r.CTRL)) << "only ENABLE, HFNMIENA, PRIVDEFENA";
  r.RNR = 3;
  r.RBAR = 0x12345668;  // VALID clear: still region 3; the address keeps bits 31:5
  EXPECT_EQ(0x12345660u | 3u, static_cast<uint32_t>(r.RBAR));
  r.RBAR = 0x20000000 | MPU_RBAR_VALID_Msk | 5;  // VALID: selects region 5
  EXPECT_EQ(5u, static_cast<uint32_t>(r.RNR));
  EXPECT_EQ(0x20000005u, static_cast<uint32_t>(r.RBAR)) << "VALID reads as zero";
  r.RASR = 0xFFFFFFFF;
  EXPECT_EQ(0x173FFF3Fu, static_cast<uint32_t>(r.RASR)) << "reserved bits read as zero";
  r.RNR = 3;
  EXPECT_EQ(0u, static_cast<uint32_t>(r.RASR)) << "each region has its own attributes";
  s.SHCSR = 0xFFFFFFFF;
  EXPECT_EQ(0x70000u, static_cast<uint32_t>(s.SHCSR)) << "only the three fault enables";
}

TEST(MpuRegisters, FaultStatusIsWriteOneToClearAndKeepsTheDataAddress) {
  Mpu m;
  SCB_Type& s = *m.scb();
  m.record_fault(0x8, Mpu::Access::kRead);
  EXPECT_EQ(SCB_CFSR_DACCVIOL_Msk | SCB_CFSR_MMARVALID_Msk, static_cast<uint32_t>(s.CFSR));
  EXPECT_EQ(0x8u, static_cast<uint32_t>(s.MMFAR));
  EXPECT_EQ(SCB_HFSR_FORCED_Msk, static_cast<uint32_t>(s.HFSR)) << "the fault was disabled: escalated";
  // An instruction access leaves the address as it was.
  m.record_fault(0x20001000, Mpu::Access::kExecute);
  EXPECT_EQ(0x8u, static_cast<uint32_t>(s.MMFAR));
  EXPECT_NE(0u, static_cast<uint32_t>(s.CFSR) & SCB_CFSR_IACCVIOL_Msk);
  s.CFSR = SCB_CFSR_DACCVIOL_Msk;
  EXPECT_EQ(SCB_CFSR_IACCVIOL_Msk | SCB_CFSR_MMARVALID_Msk, static_cast<uint32_t>(s.CFSR));
}

struct Probe {
  uint32_t address;
  Mpu::Access access;
  Mpu::Verdict verdict;
};

TEST(MpuVerdicts, RegionsDecideWithTheHighestNumberWinningAndTheBackgroundMapElsewhere) {
  Mpu m;
  MPU_Type& r = *m.mpu();
  m.scb()->SHCSR = SCB_SHCSR_MEMFAULTENA_Msk;
  // The firmware's layout: SRAM read-write and never executable, the first
  // 32 bytes out of bounds; the default map for privileged code elsewhere.
  r.RBAR = 0x20000000 | MPU_RBAR_VALID_Msk | 0;
  r.RASR = MPU_RASR_XN_Msk | (3u << MPU_RASR_AP_Pos) | (28u << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk;
  r.RBAR = 0x00000000 | MPU_RBAR_VALID_Msk | 7;
  r.RASR = MPU_RASR_XN_Msk | (0u << MPU_RASR_AP_Pos) | (4u << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk;
  // A read-only region inside SRAM, numbered above it.
  r.RBAR = 0x20001000 | MPU_RBAR_VALID_Msk | 3;
  r.RASR = (6u << MPU_RASR_AP_Pos) | (9u << MPU_RASR_SIZE_Pos) | MPU_RASR_ENABLE_Msk;
  using A = Mpu::Access;
  using V = Mpu::Verdict;
  const Probe off[] = {{0x0, A::kRead, V::kAllowed}, {0x20000000, A::kExecute, V::kAllowed}};
  for (const Probe& p : off) EXPECT_EQ(p.verdict, m.check(p.address, p.access)) << "unit off " << p.address;
  r.CTRL = MPU_CTRL_ENABLE_Msk | MPU_CTRL_PRIVDEFENA_Msk;
  const Probe on[] = {
      {0x00000000, A::kRead, V::kMemManage},    {0x0000001F, A::kWrite, V::kMemManage},
      {0x00000000, A::kExecute, V::kMemManage}, {0x00000020, A::kRead, V::kAllowed},
      {0x08000000, A::kExecute, V::kAllowed},   {0x20000000, A::kWrite, V::kAllowed},
      {0x20000000, A::kExecute, V::kMemManage}, {0x3FFFFFFF, A::kRead, V::kAllowed},
      {0x20001000, A::kRead, V::kAllowed},      {0x20001000, A::kWrite, V::kMemManage},
      {0x20001000, A::kExecute, V::kAllowed},   {0x200013FF, A::kWrite, V::kMemManage},
      {0x20001400, A::kWrite, V::kAllowed},     {0x40020000, A::kExecute, V::kMemManage},
  };
  for (const Probe& p : on) EXPECT_EQ(p.verdict, m.check(p.address, p.access)) << std::hex << p.address;
  // Without the background map only the regions allow anything.
  r.CTRL = MPU_CTRL_ENABLE_Msk;
  EXPECT_EQ(V::kMemManage, m.check(0x08000000, A::kRead));
  // With the fault disabled a refusal escalates.
  m.scb()->SHCSR = 0;
  EXPECT_EQ(V::kHardFault, m.check(0x0, A::kRead));
}

}  // namespace
