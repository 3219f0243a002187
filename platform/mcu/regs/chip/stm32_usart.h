// USART1 to USART3, UART4, UART5 and USART6.
struct USART_TypeDef {
  // Reading SR and then DR clears the receive error flags, so errors must be taken from SR before
  // the data is read.
  volatile uint32_t SR;
  // One address, two registers: a read takes the received byte, a write queues one to send.
  volatile uint32_t DR;
  volatile uint32_t BRR;
  volatile uint32_t CR1;
  volatile uint32_t CR2;
  volatile uint32_t CR3;
  volatile uint32_t GTPR;
};
#define USART1 ((USART_TypeDef*)0x40011000UL)
#define USART2 ((USART_TypeDef*)0x40004400UL)
#define USART3 ((USART_TypeDef*)0x40004800UL)
#define UART4 ((USART_TypeDef*)0x40004C00UL)
#define UART5 ((USART_TypeDef*)0x40005000UL)
#define USART6 ((USART_TypeDef*)0x40011400UL)
