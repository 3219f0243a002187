// DMA1 and DMA2: the interrupt status and clear registers, then eight
// streams of six registers from offset 0x10.
struct DMA_Stream_TypeDef {
  volatile uint32_t CR;
  volatile uint32_t NDTR;
  volatile uint32_t PAR;
  volatile uint32_t M0AR;
  // The second buffer address matters only in double-buffer mode, where the stream alternates
  // between M0AR and M1AR.
  volatile uint32_t M1AR;
  volatile uint32_t FCR;
};
struct DMA_TypeDef {
  // The low registers carry the flags of streams 0 to 3, the high ones those of streams 4 to 7.
  // Flags are cleared by writing ones to LIFCR or HIFCR, not by writing the status registers.
  volatile uint32_t LISR;
  volatile uint32_t HISR;
  volatile uint32_t LIFCR;
  volatile uint32_t HIFCR;
};
#define DMA1_BASE 0x40026000UL
#define DMA2_BASE 0x40026400UL
#define DMA1 ((DMA_TypeDef*)DMA1_BASE)
#define DMA2 ((DMA_TypeDef*)DMA2_BASE)
// Adds up in integers before the cast, so the offset counts bytes. Stream 3 of DMA2 is 0x40026400
// + 0x10 + 0x48 = 0x40026458.
#define DMA_STREAM_AT(base, n) ((DMA_Stream_TypeDef*)((base) + 0x10UL + 0x18UL * (n)))
#define DMA1_Stream0 DMA_STREAM_AT(DMA1_BASE, 0)
#define DMA1_Stream1 DMA_STREAM_AT(DMA1_BASE, 1)
#define DMA1_Stream2 DMA_STREAM_AT(DMA1_BASE, 2)
#define DMA1_Stream3 DMA_STREAM_AT(DMA1_BASE, 3)
#define DMA1_Stream4 DMA_STREAM_AT(DMA1_BASE, 4)
#define DMA1_Stream5 DMA_STREAM_AT(DMA1_BASE, 5)
#define DMA1_Stream6 DMA_STREAM_AT(DMA1_BASE, 6)
#define DMA1_Stream7 DMA_STREAM_AT(DMA1_BASE, 7)
#define DMA2_Stream0 DMA_STREAM_AT(DMA2_BASE, 0)
#define DMA2_Stream1 DMA_STREAM_AT(DMA2_BASE, 1)
#define DMA2_Stream2 DMA_STREAM_AT(DMA2_BASE, 2)
#define DMA2_Stream3 DMA_STREAM_AT(DMA2_BASE, 3)
#define DMA2_Stream4 DMA_STREAM_AT(DMA2_BASE, 4)
#define DMA2_Stream5 DMA_STREAM_AT(DMA2_BASE, 5)
#define DMA2_Stream6 DMA_STREAM_AT(DMA2_BASE, 6)
#define DMA2_Stream7 DMA_STREAM_AT(DMA2_BASE, 7)
