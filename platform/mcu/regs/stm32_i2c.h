// The STM32F407's I2C controllers I2C1 to I2C3 (RM0090, "Inter-integrated
// circuit interface").
#pragma once

#include <cstdint>

#include "register.h"

#if !defined(TARLO2_TARGET)
namespace mcu {
// Names the three controllers' registers and bits for both builds: without TARLO2_TARGET, I2C1 to
// I2C3 expand to calls of mcu::i2c_regs() with the controller's number, counted from 1, and
// otherwise chip/stm32_i2c.h is included.
class I2c;
}

struct I2C_TypeDef {
  explicit I2C_TypeDef(mcu::I2c* i);
  mcu::Reg32 CR1;
  mcu::Reg32 CR2;
  mcu::Reg32 OAR1;
  mcu::Reg32 OAR2;
  mcu::Reg32 DR;
  mcu::Reg32 SR1;
  mcu::Reg32 SR2;
  mcu::Reg32 CCR;
  mcu::Reg32 TRISE;
  mcu::Reg32 FLTR;
};
#else
#include "chip/stm32_i2c.h"
#endif

#define I2C_CR1_PE (1U << 0)
#define I2C_CR1_SMBUS (1U << 1)
#define I2C_CR1_SMBTYPE (1U << 3)
#define I2C_CR1_ENARP (1U << 4)
#define I2C_CR1_ENPEC (1U << 5)
#define I2C_CR1_ENGC (1U << 6)
#define I2C_CR1_NOSTRETCH (1U << 7)
#define I2C_CR1_START (1U << 8)
#define I2C_CR1_STOP (1U << 9)
#define I2C_CR1_ACK (1U << 10)
#define I2C_CR1_POS (1U << 11)
#define I2C_CR1_PEC (1U << 12)
#define I2C_CR1_ALERT (1U << 13)
#define I2C_CR1_SWRST (1U << 15)

// Holds the APB1 clock in whole MHz: 42 for a PCLK1 of 42 MHz.
#define I2C_CR2_FREQ (0x3FU << 0)
#define I2C_CR2_ITERREN (1U << 8)
#define I2C_CR2_ITEVTEN (1U << 9)
#define I2C_CR2_ITBUFEN (1U << 10)
#define I2C_CR2_DMAEN (1U << 11)
#define I2C_CR2_LAST (1U << 12)

#define I2C_SR1_SB (1U << 0)
// Cleared by reading SR1 and then SR2; until then the clock line is held low, so a transfer stalls
// if the SR2 read is left out.
#define I2C_SR1_ADDR (1U << 1)
#define I2C_SR1_BTF (1U << 2)
#define I2C_SR1_ADD10 (1U << 3)
#define I2C_SR1_STOPF (1U << 4)
#define I2C_SR1_RXNE (1U << 6)
#define I2C_SR1_TXE (1U << 7)
#define I2C_SR1_BERR (1U << 8)
#define I2C_SR1_ARLO (1U << 9)
#define I2C_SR1_AF (1U << 10)
#define I2C_SR1_OVR (1U << 11)
#define I2C_SR1_PECERR (1U << 12)
#define I2C_SR1_TIMEOUT (1U << 14)
#define I2C_SR1_SMBALERT (1U << 15)

#define I2C_SR2_MSL (1U << 0)
#define I2C_SR2_BUSY (1U << 1)
#define I2C_SR2_TRA (1U << 2)
#define I2C_SR2_GENCALL (1U << 4)
#define I2C_SR2_SMBDEFAULT (1U << 5)
#define I2C_SR2_SMBHOST (1U << 6)
#define I2C_SR2_DUALF (1U << 7)

// In standard mode SCL runs at PCLK1 / (2 * CCR): 42 MHz with 210 gives 100 kHz. Write it while PE
// is clear.
#define I2C_CCR_CCR (0xFFFU << 0)
#define I2C_CCR_DUTY (1U << 14)
#define I2C_CCR_FS (1U << 15)

// The longest rise time in PCLK1 cycles, plus one: 1000 ns at 42 MHz gives 43.
#define I2C_TRISE_TRISE (0x3FU << 0)

#if !defined(TARLO2_TARGET)
namespace mcu {
I2C_TypeDef* i2c_regs(int number);
}

#define I2C1 (mcu::i2c_regs(1))
#define I2C2 (mcu::i2c_regs(2))
#define I2C3 (mcu::i2c_regs(3))
#endif
