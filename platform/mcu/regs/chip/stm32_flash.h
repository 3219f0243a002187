// The flash interface registers.
struct FLASH_TypeDef {
  volatile uint32_t ACR;
  // CR stays locked until both unlock keys are written here in order.
  volatile uint32_t KEYR;
  volatile uint32_t OPTKEYR;
  volatile uint32_t SR;
  volatile uint32_t CR;
  volatile uint32_t OPTCR;
};
#define FLASH ((FLASH_TypeDef*)0x40023C00UL)
