/*
 * Writes the GPIO configuration registers, for every port at start-up from the board's table and
 * later for chosen pads from a packed iomode_t.
 */
#include "hal_lld.h"
#include "hal_pal_lld.h"

void _pal_lld_init(const PALConfig* config) {
  rccEnableAHB1((1U << STM32_GPIO_PORTS) - 1U);  // GPIOAEN to GPIOIEN
  for (int i = 0; i < STM32_GPIO_PORTS; ++i) {
    stm32_gpio_t* port = mcu::gpio_regs(i);
    const stm32_gpio_setup_t& s = config->port[i];
    port->OTYPER = s.otyper;
    port->OSPEEDR = s.ospeedr;
    port->PUPDR = s.pupdr;
    port->ODR = s.odr;
    port->AFRL = s.afrl;
    port->AFRH = s.afrh;
    // Written last so that a pad becomes an output only once its level, type and alternate
    // function are in place.
    port->MODER = s.moder;
  }
}

void _pal_lld_setgroupmode(ioportid_t port, ioportmask_t mask, iomode_t mode) {
  // PAL_MODE_ALTERNATE(5) is 0x282: moder 2, altr 5, the rest 0. On pad 9 that puts 5 in AFRH bits
  // 4 to 7 and 2 in MODER bits 18 and 19.
  const uint32_t moder = mode & PAL_STM32_MODE_MASK;
  const uint32_t otyper = (mode & PAL_STM32_OTYPE_MASK) >> 2;
  const uint32_t ospeedr = (mode & PAL_STM32_OSPEED_MASK) >> 3;
  const uint32_t pupdr = (mode & PAL_STM32_PUPDR_MASK) >> 5;
  const uint32_t altr = (mode & PAL_STM32_ALTERNATE_MASK) >> 7;
  for (uint32_t pad = 0; pad < PAL_IOPORTS_WIDTH; ++pad) {
    if ((mask & (1U << pad)) == 0) continue;
    const uint32_t m2 = 3U << (pad * 2);
    // The alternate function is chosen before the mode switches to it.
    if (pad < 8) port->AFRL = (port->AFRL & ~(15U << (pad * 4))) | (altr << (pad * 4));
    else port->AFRH = (port->AFRH & ~(15U << ((pad - 8) * 4))) | (altr << ((pad - 8) * 4));
    port->OTYPER = (port->OTYPER & ~(1U << pad)) | (otyper << pad);
    port->OSPEEDR = (port->OSPEEDR & ~m2) | (ospeedr << (pad * 2));
    port->PUPDR = (port->PUPDR & ~m2) | (pupdr << (pad * 2));
    port->MODER = (port->MODER & ~m2) | (moder << (pad * 2));
  }
}
