// The reset and clock controller at its registers: the reference manual's
// reset values, the ready flags that follow the sources switched on, the
// system clock switch that only follows a ready source, and the reset
// flags that software can only clear.
#include <gtest/gtest.h>

#include <cstdint>

#include "stm32_rcc.h"

namespace {

std::uint32_t r(const mcu::Reg32& reg) { return static_cast<std::uint32_t>(reg); }

TEST(Rcc, RegistersKeepTheirResetValuesAndAccessRules) {
  struct Case {
    const char* what;
    void (*act)();
    std::uint32_t (*read)();
    // Where a read masks the register, this holds only the bits the row is about: the PLL row
    // expects PLLON and PLLRDY although HSEON is set as well.
    std::uint32_t expected;
  };
  // The rows run in order and lean on the ones before. The first seven read a controller that
  // nobody has written to. The same switch to the PLL is then tried twice, once with the PLL off
  // and once after the rows that turn HSE and the PLL on: SW keeps the request both times, SWS
  // follows only the second time.
  static const Case cases[] = {
      {"CR at reset: HSI on and ready, its trim in the middle", [] {}, [] { return r(RCC->CR); }, 0x00000083u},
      {"PLLCFGR at reset", [] {}, [] { return r(RCC->PLLCFGR); }, 0x24003010u},
      {"CFGR at reset: HSI is the system clock", [] {}, [] { return r(RCC->CFGR); }, 0},
      {"AHB1ENR at reset: the CCM RAM's clock", [] {}, [] { return r(RCC->AHB1ENR); }, 0x00100000u},
      {"APB1LPENR at reset", [] {}, [] { return r(RCC->APB1LPENR); }, 0x36FEC9FFu},
      {"CSR at reset: power-on, pin and brown-out resets", [] {}, [] { return r(RCC->CSR); },
       RCC_CSR_PORRSTF | RCC_CSR_PINRSTF | RCC_CSR_BORRSTF},
      {"PLLI2SCFGR at reset", [] {}, [] { return r(RCC->PLLI2SCFGR); }, 0x20003000u},
      {"a switch to the PLL before it is on is not taken", [] { RCC->CFGR = RCC_CFGR_SW_PLL; },
       [] { return r(RCC->CFGR) & (RCC_CFGR_SW | RCC_CFGR_SWS); }, RCC_CFGR_SW_PLL},
      {"HSE on is ready", [] { RCC->CR = r(RCC->CR) | RCC_CR_HSEON; },
       [] { return r(RCC->CR) & (RCC_CR_HSEON | RCC_CR_HSERDY); }, RCC_CR_HSEON | RCC_CR_HSERDY},
      {"the PLL on is ready", [] { RCC->CR = r(RCC->CR) | RCC_CR_PLLON; },
       [] { return r(RCC->CR) & (RCC_CR_PLLON | RCC_CR_PLLRDY); }, RCC_CR_PLLON | RCC_CR_PLLRDY},
      {"the switch status follows a ready source", [] { RCC->CFGR = RCC_CFGR_SW_PLL; },
       [] { return r(RCC->CFGR) & (RCC_CFGR_SW | RCC_CFGR_SWS); }, RCC_CFGR_SW_PLL | RCC_CFGR_SWS_PLL},
      {"the switch status cannot be written", [] { RCC->CFGR = RCC_CFGR_SW_PLL | RCC_CFGR_SWS; },
       [] { return r(RCC->CFGR) & RCC_CFGR_SWS; }, RCC_CFGR_SWS_PLL},
      {"a ready flag cannot be written", [] { RCC->CR = RCC_CR_HSION | RCC_CR_PLLRDY; },
       [] { return r(RCC->CR) & (RCC_CR_PLLON | RCC_CR_PLLRDY); }, 0},
      {"clock enables are kept", [] { RCC->APB1ENR = RCC_APB1ENR_I2C1EN | RCC_APB1ENR_CAN1EN; },
       [] { return r(RCC->APB1ENR); }, RCC_APB1ENR_I2C1EN | RCC_APB1ENR_CAN1EN},
      {"the reset flags cannot be set by software", [] { RCC->CSR = RCC_CSR_RESET_FLAGS; },
       [] { return r(RCC->CSR) & RCC_CSR_RESET_FLAGS; }, RCC_CSR_PORRSTF | RCC_CSR_PINRSTF | RCC_CSR_BORRSTF},
      {"the LSI on is ready", [] { RCC->CSR = RCC_CSR_LSION; },
       [] { return r(RCC->CSR) & (RCC_CSR_LSION | RCC_CSR_LSIRDY); }, RCC_CSR_LSION | RCC_CSR_LSIRDY},
      {"RMVF clears the reset flags and reads 0", [] { RCC->CSR = RCC_CSR_RMVF | RCC_CSR_LSION; },
       [] { return r(RCC->CSR) & (RCC_CSR_RESET_FLAGS | RCC_CSR_RMVF); }, 0},
  };
  for (const Case& c : cases) {
    // A row may change more than its title says: the one that writes PLLRDY leaves PLLON out and
    // so switches the PLL off, and both bits read 0. The last row repeats LSION beside RMVF, since
    // a plain assignment without it would turn the LSI off. A failed row does not stop the table,
    // so one fault can show in several rows.
    c.act();
    EXPECT_EQ(c.expected, c.read()) << c.what;
  }
}

}  // namespace
