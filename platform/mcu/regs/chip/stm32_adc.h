// ADC1 to ADC3 and their common registers.
struct ADC_TypeDef {
  volatile uint32_t SR;
  volatile uint32_t CR1;
  volatile uint32_t CR2;
  volatile uint32_t SMPR1;
  volatile uint32_t SMPR2;
  // Index 0 is the first injected channel, so JOFR[n] and JDR[n] belong together.
  volatile uint32_t JOFR[4];
  volatile uint32_t HTR;
  volatile uint32_t LTR;
  volatile uint32_t SQR1;
  volatile uint32_t SQR2;
  volatile uint32_t SQR3;
  volatile uint32_t JSQR;
  volatile uint32_t JDR[4];
  volatile uint32_t DR;
};
struct ADC_Common_TypeDef {
  volatile uint32_t CSR;
  volatile uint32_t CCR;
  volatile uint32_t CDR;
};
#define ADC1 ((ADC_TypeDef*)0x40012000UL)
#define ADC2 ((ADC_TypeDef*)0x40012100UL)
#define ADC3 ((ADC_TypeDef*)0x40012200UL)
// The common block lies 0x300 above ADC1, past the three converters at steps of 0x100, which is
// why it needs a type of its own.
#define ADC ((ADC_Common_TypeDef*)0x40012300UL)
