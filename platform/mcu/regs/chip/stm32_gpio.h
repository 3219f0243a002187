// GPIO ports A to I, 0x400 apart from 0x40020000. BSRR is one word, or its
// set and reset halves.
struct stm32_gpio_t {
  volatile uint32_t MODER;
  volatile uint32_t OTYPER;
  volatile uint32_t OSPEEDR;
  volatile uint32_t PUPDR;
  volatile uint32_t IDR;
  volatile uint32_t ODR;
  // Writing ones changes only the pins named, with no read of ODR, so an interrupt cannot spoil
  // the update. The core is little-endian, so `set` is the low half and `clear` the high one:
  // clear = 1 << 5 does the same as W = 1 << 21.
  union {
    volatile uint32_t W;
    struct {
      volatile uint16_t set;
      volatile uint16_t clear;
    } H;
  } BSRR;
  volatile uint32_t LCKR;
  volatile uint32_t AFRL;
  volatile uint32_t AFRH;
};
#define GPIO_BASE_ADDR 0x40020000UL
#define GPIO_PORT_STRIDE 0x400UL
namespace mcu {
// Ports count from 0 for A to 8 for I: port 3 gives 0x40020C00, which is GPIOD.
inline stm32_gpio_t* gpio_regs(int port) {
  return reinterpret_cast<stm32_gpio_t*>(GPIO_BASE_ADDR + GPIO_PORT_STRIDE * static_cast<unsigned>(port));
}
// The inverse of gpio_regs; the pointer must be a port's block for the index to mean anything.
inline int gpio_index(const stm32_gpio_t* port) {
  return static_cast<int>((reinterpret_cast<uintptr_t>(port) - GPIO_BASE_ADDR) / GPIO_PORT_STRIDE);
}
}  // namespace mcu
#define GPIOA ((stm32_gpio_t*)0x40020000UL)
#define GPIOB ((stm32_gpio_t*)0x40020400UL)
#define GPIOC ((stm32_gpio_t*)0x40020800UL)
#define GPIOD ((stm32_gpio_t*)0x40020C00UL)
#define GPIOE ((stm32_gpio_t*)0x40021000UL)
#define GPIOF ((stm32_gpio_t*)0x40021400UL)
#define GPIOG ((stm32_gpio_t*)0x40021800UL)
#define GPIOH ((stm32_gpio_t*)0x40021C00UL)
#define GPIOI ((stm32_gpio_t*)0x40022000UL)
