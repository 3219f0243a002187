// The camera interface on AHB2.
struct DCMI_TypeDef {
  volatile uint32_t CR;
  volatile uint32_t SR;
  // RISR shows the raw flags and MISR those that IER lets through; ones written to ICR clear them.
  volatile uint32_t RISR;
  volatile uint32_t IER;
  volatile uint32_t MISR;
  volatile uint32_t ICR;
  volatile uint32_t ESCR;
  volatile uint32_t ESUR;
  volatile uint32_t CWSTRTR;
  volatile uint32_t CWSIZER;
  volatile uint32_t DR;
};
#define DCMI ((DCMI_TypeDef*)0x50050000UL)
