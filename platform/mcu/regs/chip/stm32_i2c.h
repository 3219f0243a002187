// I2C1 to I2C3.
struct I2C_TypeDef {
  volatile uint32_t CR1;
  volatile uint32_t CR2;
  volatile uint32_t OAR1;
  volatile uint32_t OAR2;
  volatile uint32_t DR;
  // Reading SR1 and then SR2 clears the address flag, so the order matters and a stray read can
  // lose an event.
  volatile uint32_t SR1;
  volatile uint32_t SR2;
  volatile uint32_t CCR;
  volatile uint32_t TRISE;
  volatile uint32_t FLTR;
};
#define I2C1 ((I2C_TypeDef*)0x40005400UL)
#define I2C2 ((I2C_TypeDef*)0x40005800UL)
#define I2C3 ((I2C_TypeDef*)0x40005C00UL)
