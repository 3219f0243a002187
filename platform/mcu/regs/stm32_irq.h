// The STM32F407's interrupt lines (RM0090, vector table): the numbers the
// NVIC knows them by, and the vectors their handlers are (named after
// their offset in the table, the vector of line n at 0x40 + 4n).
#pragma once

typedef enum {
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  DMA1_Stream3_IRQn = 14,
  DMA1_Stream4_IRQn = 15,
  DMA1_Stream5_IRQn = 16,
  DMA1_Stream6_IRQn = 17,
  ADC_IRQn = 18,
  CAN1_TX_IRQn = 19,
  CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM1_TRG_COM_TIM11_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  OTG_FS_WKUP_IRQn = 42,
  TIM8_BRK_TIM12_IRQn = 43,
  TIM8_UP_TIM13_IRQn = 44,
  TIM8_TRG_COM_TIM14_IRQn = 45,
  TIM8_CC_IRQn = 46,
  DMA1_Stream7_IRQn = 47,
  FSMC_IRQn = 48,
  SDIO_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Stream0_IRQn = 56,
  DMA2_Stream1_IRQn = 57,
  DMA2_Stream2_IRQn = 58,
  DMA2_Stream3_IRQn = 59,
  DMA2_Stream4_IRQn = 60,
  ETH_IRQn = 61,
  ETH_WKUP_IRQn = 62,
  CAN2_TX_IRQn = 63,
  CAN2_RX0_IRQn = 64,
  CAN2_RX1_IRQn = 65,
  CAN2_SCE_IRQn = 66,
  OTG_FS_IRQn = 67,
  DMA2_Stream5_IRQn = 68,
  DMA2_Stream6_IRQn = 69,
  DMA2_Stream7_IRQn = 70,
  USART6_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  OTG_HS_EP1_OUT_IRQn = 74,
  OTG_HS_EP1_IN_IRQn = 75,
  OTG_HS_WKUP_IRQn = 76,
  OTG_HS_IRQn = 77,
  DCMI_IRQn = 78,
  CRYP_IRQn = 79,
  HASH_RNG_IRQn = 80,
  FPU_IRQn = 81,
} IRQn_Type;

#define STM32_IRQ_LINES 82

// Every vector of the table, by offset. Handlers are C functions of these
// names; a vector nobody defines halts the core.
#define STM32_VECTORS(X)                                                                            \
  X(40) X(44) X(48) X(4C) X(50) X(54) X(58) X(5C) X(60) X(64) X(68) X(6C) X(70) X(74) X(78) X(7C) \
  X(80) X(84) X(88) X(8C) X(90) X(94) X(98) X(9C) X(A0) X(A4) X(A8) X(AC) X(B0) X(B4) X(B8) X(BC) \
  X(C0) X(C4) X(C8) X(CC) X(D0) X(D4) X(D8) X(DC) X(E0) X(E4) X(E8) X(EC) X(F0) X(F4) X(F8) X(FC) \
  X(100) X(104) X(108) X(10C) X(110) X(114) X(118) X(11C) X(120) X(124) X(128) X(12C) X(130)      \
  X(134) X(138) X(13C) X(140) X(144) X(148) X(14C) X(150) X(154) X(158) X(15C) X(160) X(164)      \
  X(168) X(16C) X(170) X(174) X(178) X(17C) X(180) X(184)

#define STM32_DECLARE_VECTOR(offset) void Vector##offset(void);
extern "C" {
STM32_VECTORS(STM32_DECLARE_VECTOR)
}
#undef STM32_DECLARE_VECTOR
