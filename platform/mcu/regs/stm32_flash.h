// The STM32F407's embedded flash memory interface (RM0090, "Embedded Flash
// memory interface"): main memory at FLASH_BASE, read through pointers and
// programmed by stores while CR.PG is set, and the interface's registers.
#pragma once

#include <cstdint>

#include "register.h"

// ---------------------------------------------------------------- memory map
inline constexpr std::uint32_t FLASH_BASE = 0x08000000u;    // main memory
inline constexpr std::uint32_t FLASH_R_BASE = 0x40023C00u;  // interface registers

// ------------------------------------------------------------ register bits
inline constexpr std::uint32_t FLASH_KEY1 = 0x45670123u;
inline constexpr std::uint32_t FLASH_KEY2 = 0xCDEF89ABu;
inline constexpr std::uint32_t FLASH_OPT_KEY1 = 0x08192A3Bu;
inline constexpr std::uint32_t FLASH_OPT_KEY2 = 0x4C5D6E7Fu;

// FLASH_ACR: access control (wait states, prefetch, caches).
inline constexpr std::uint32_t FLASH_ACR_LATENCY = 0x7u << 0;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_0WS = 0u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_1WS = 1u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_2WS = 2u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_3WS = 3u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_4WS = 4u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_5WS = 5u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_6WS = 6u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_7WS = 7u;
inline constexpr std::uint32_t FLASH_ACR_PRFTEN = 1u << 8;
inline constexpr std::uint32_t FLASH_ACR_ICEN = 1u << 9;
inline constexpr std::uint32_t FLASH_ACR_DCEN = 1u << 10;
inline constexpr std::uint32_t FLASH_ACR_ICRST = 1u << 11;
inline constexpr std::uint32_t FLASH_ACR_DCRST = 1u << 12;

// FLASH_SR: status. Error flags and EOP are cleared by writing 1.
inline constexpr std::uint32_t FLASH_SR_EOP = 1u << 0;
inline constexpr std::uint32_t FLASH_SR_OPERR = 1u << 1;
inline constexpr std::uint32_t FLASH_SR_WRPERR = 1u << 4;
inline constexpr std::uint32_t FLASH_SR_PGAERR = 1u << 5;
inline constexpr std::uint32_t FLASH_SR_PGPERR = 1u << 6;
inline constexpr std::uint32_t FLASH_SR_PGSERR = 1u << 7;
inline constexpr std::uint32_t FLASH_SR_BSY = 1u << 16;

// FLASH_CR: control. Locked (all writes ignored) from reset until the keys.
inline constexpr std::uint32_t FLASH_CR_PG = 1u << 0;
inline constexpr std::uint32_t FLASH_CR_SER = 1u << 1;
inline constexpr std::uint32_t FLASH_CR_MER = 1u << 2;
inline constexpr std::uint32_t FLASH_CR_SNB_Pos = 3;
inline constexpr std::uint32_t FLASH_CR_SNB = 0xFu << FLASH_CR_SNB_Pos;
inline constexpr std::uint32_t FLASH_CR_SNB_0 = 1u << 3;
inline constexpr std::uint32_t FLASH_CR_SNB_1 = 1u << 4;
inline constexpr std::uint32_t FLASH_CR_SNB_2 = 1u << 5;
inline constexpr std::uint32_t FLASH_CR_SNB_3 = 1u << 6;
inline constexpr std::uint32_t FLASH_CR_PSIZE_Pos = 8;
inline constexpr std::uint32_t FLASH_CR_PSIZE = 0x3u << FLASH_CR_PSIZE_Pos;
inline constexpr std::uint32_t FLASH_CR_PSIZE_0 = 1u << 8;  // x16
inline constexpr std::uint32_t FLASH_CR_PSIZE_1 = 1u << 9;  // x32
inline constexpr std::uint32_t FLASH_CR_STRT = 1u << 16;
inline constexpr std::uint32_t FLASH_CR_EOPIE = 1u << 24;
inline constexpr std::uint32_t FLASH_CR_ERRIE = 1u << 25;
inline constexpr std::uint32_t FLASH_CR_LOCK = 1u << 31;

// FLASH_OPTCR: option bytes (read protection, write protection, BOR).
inline constexpr std::uint32_t FLASH_OPTCR_OPTLOCK = 1u << 0;
inline constexpr std::uint32_t FLASH_OPTCR_OPTSTRT = 1u << 1;

#if !defined(TARLO2_TARGET)
namespace mcu {
class FlashInterface;
}

struct FLASH_TypeDef {
  explicit FLASH_TypeDef(mcu::FlashInterface* f);
  mcu::Reg32 ACR;
  mcu::Reg32 KEYR;
  mcu::Reg32 OPTKEYR;
  mcu::Reg32 SR;
  mcu::Reg32 CR;
  mcu::Reg32 OPTCR;
};
#else
#include "chip/stm32_flash.h"
#endif

#if !defined(TARLO2_TARGET)
namespace mcu {
FLASH_TypeDef* flash_regs();
}

#define FLASH (mcu::flash_regs())
#endif
