// The STM32F407's SPI controllers SPI1 to SPI3, SPI2 and SPI3 also I2S
// (RM0090, "Serial peripheral interface").
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
class Spi;
}

// One layout serves all three controllers; I2SCFGR and I2SPR matter only for SPI2 and SPI3.
struct SPI_TypeDef {
  explicit SPI_TypeDef(mcu::Spi* s);
  mcu::Reg32 CR1;
  mcu::Reg32 CR2;
  mcu::Reg32 SR;
  mcu::Reg32 DR;
  mcu::Reg32 CRCPR;
  mcu::Reg32 RXCRCR;
  mcu::Reg32 TXCRCR;
  mcu::Reg32 I2SCFGR;
  mcu::Reg32 I2SPR;
};
#else
#include "chip/stm32_spi.h"
#endif

// CPOL and CPHA together give the usual SPI mode number, CPOL * 2 + CPHA, so mode 3 sets both.
#define SPI_CR1_CPHA (1U << 0)
#define SPI_CR1_CPOL (1U << 1)
#define SPI_CR1_MSTR (1U << 2)
// The clock is divided by 2 to the power BR + 1: code 3, written as 3 << 3, divides by 16.
#define SPI_CR1_BR_Pos 3U
#define SPI_CR1_BR (7U << 3)
#define SPI_CR1_BR_0 (1U << 3)
#define SPI_CR1_BR_1 (1U << 4)
#define SPI_CR1_BR_2 (1U << 5)
#define SPI_CR1_SPE (1U << 6)
#define SPI_CR1_LSBFIRST (1U << 7)
// With SSM set, this bit takes the place of the NSS pin. A master keeps it at 1, since a low level
// there raises MODF and drops it out of master mode.
#define SPI_CR1_SSI (1U << 8)
#define SPI_CR1_SSM (1U << 9)
#define SPI_CR1_RXONLY (1U << 10)
#define SPI_CR1_DFF (1U << 11)
#define SPI_CR1_CRCNEXT (1U << 12)
#define SPI_CR1_CRCEN (1U << 13)
#define SPI_CR1_BIDIOE (1U << 14)
#define SPI_CR1_BIDIMODE (1U << 15)

#define SPI_CR2_RXDMAEN (1U << 0)
#define SPI_CR2_TXDMAEN (1U << 1)
#define SPI_CR2_SSOE (1U << 2)
#define SPI_CR2_FRF (1U << 4)
#define SPI_CR2_ERRIE (1U << 5)
// RXNEIE and TXEIE sit six bits above their flags RXNE and TXE in SR, so CR2 can't be masked with
// SR directly.
#define SPI_CR2_RXNEIE (1U << 6)
#define SPI_CR2_TXEIE (1U << 7)

#define SPI_SR_RXNE (1U << 0)
#define SPI_SR_TXE (1U << 1)
#define SPI_SR_CHSIDE (1U << 2)
#define SPI_SR_UDR (1U << 3)
#define SPI_SR_CRCERR (1U << 4)
#define SPI_SR_MODF (1U << 5)
#define SPI_SR_OVR (1U << 6)
// TXE only tells that the data register is free. The last frame may still be shifting out, so wait
// for BSY to clear before releasing chip select or turning SPE off.
#define SPI_SR_BSY (1U << 7)
#define SPI_SR_FRE (1U << 8)

#define SPI_I2SCFGR_CHLEN (1U << 0)
#define SPI_I2SCFGR_DATLEN_Pos 1U
#define SPI_I2SCFGR_DATLEN (3U << 1)
#define SPI_I2SCFGR_DATLEN_0 (1U << 1)
#define SPI_I2SCFGR_DATLEN_1 (1U << 2)
#define SPI_I2SCFGR_CKPOL (1U << 3)
#define SPI_I2SCFGR_I2SSTD_Pos 4U
#define SPI_I2SCFGR_I2SSTD (3U << 4)
#define SPI_I2SCFGR_I2SSTD_0 (1U << 4)
#define SPI_I2SCFGR_I2SSTD_1 (1U << 5)
#define SPI_I2SCFGR_PCMSYNC (1U << 7)
#define SPI_I2SCFGR_I2SCFG_Pos 8U
#define SPI_I2SCFGR_I2SCFG (3U << 8)
#define SPI_I2SCFGR_I2SCFG_0 (1U << 8)
#define SPI_I2SCFGR_I2SCFG_1 (1U << 9)
#define SPI_I2SCFGR_I2SE (1U << 10)
#define SPI_I2SCFGR_I2SMOD (1U << 11)

// The I2S divider is 2 * I2SDIV + ODD: 12 with ODD set divides by 25.
#define SPI_I2SPR_I2SDIV (0xFFU << 0)
#define SPI_I2SPR_ODD (1U << 8)
#define SPI_I2SPR_MCKOE (1U << 9)

#if !defined(TARLO2_TARGET)
namespace mcu {
// Takes the controller's number as in its name, 1 to 3, as the macros below pass it.
SPI_TypeDef* spi_regs(int number);
}

#define SPI1 (mcu::spi_regs(1))
#define SPI2 (mcu::spi_regs(2))
#define SPI3 (mcu::spi_regs(3))
#endif
