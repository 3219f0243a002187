// EXTI and SYSCFG (the external-interrupt line selection).
struct EXTI_TypeDef {
  volatile uint32_t IMR;
  volatile uint32_t EMR;
  volatile uint32_t RTSR;
  volatile uint32_t FTSR;
  volatile uint32_t SWIER;
  volatile uint32_t PR;
};
struct SYSCFG_TypeDef {
  volatile uint32_t MEMRMP;
  volatile uint32_t PMC;
  volatile uint32_t EXTICR[4];
  uint32_t RESERVED[2];
  volatile uint32_t CMPCR;
};
#define EXTI ((EXTI_TypeDef*)0x40013C00UL)
#define SYSCFG ((SYSCFG_TypeDef*)0x40013800UL)
