// SPI1 to SPI3 (SPI2 and SPI3 with their I2S registers).
struct SPI_TypeDef {
  volatile uint32_t CR1;
  volatile uint32_t CR2;
  volatile uint32_t SR;
  volatile uint32_t DR;
  volatile uint32_t CRCPR;
  volatile uint32_t RXCRCR;
  volatile uint32_t TXCRCR;
  volatile uint32_t I2SCFGR;
  volatile uint32_t I2SPR;
};
#define SPI1 ((SPI_TypeDef*)0x40013000UL)
#define SPI2 ((SPI_TypeDef*)0x40003800UL)
#define SPI3 ((SPI_TypeDef*)0x40003C00UL)
