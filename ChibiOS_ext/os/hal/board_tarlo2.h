// The tarlo2 board: what is wired to each pin of the STM32F407, the default
// pin configuration applied at start-up, and the microSD card-detect input.
// The clock tree is in stm32_clock_tree.h.
#pragma once

#include "hal_pal.h"

#define BOARD_NAME "tarlo2"

// Port A.
#define GPIOA_CAM_CLK 0U  // TIM5_CH1: the camera's 21 MHz master clock
#define GPIOA_BATTERY 1U  // ADC123_IN1, the battery divider
#define GPIOA_DCMI_HSYNC 4U
#define GPIOA_DCMI_PIXCLK 6U
#define GPIOA_OTG_FS_VBUS 9U
#define GPIOA_OTG_FS_DM 11U
#define GPIOA_OTG_FS_DP 12U
#define GPIOA_SWDIO 13U
#define GPIOA_SWCLK 14U
#define GPIOA_SPI1_CS 15U
// Port B.
#define GPIOB_PROX5 0U  // ADC12_IN8
#define GPIOB_PROX4 1U  // ADC12_IN9
#define GPIOB_LED_BODY 2U
#define GPIOB_SPI1_SCK 3U
#define GPIOB_SPI1_MISO 4U
#define GPIOB_SPI1_MOSI 5U
#define GPIOB_DCMI_D5 6U
#define GPIOB_DCMI_VSYNC 7U
#define GPIOB_I2C1_SCL 8U
#define GPIOB_I2C1_SDA 9U
#define GPIOB_PULSE_0 12U  // emitters of proximity sensors 0 and 4
#define GPIOB_PULSE_1 14U  // emitters of proximity sensors 1 and 5
// Port C.
#define GPIOC_PROX6 0U  // ADC123_IN10
#define GPIOC_PROX7 1U  // ADC123_IN11
#define GPIOC_PROX0 2U  // ADC123_IN12
#define GPIOC_PROX1 3U  // ADC123_IN13
#define GPIOC_PROX2 4U  // ADC12_IN14
#define GPIOC_PROX3 5U  // ADC12_IN15
#define GPIOC_DCMI_D0 6U
#define GPIOC_DCMI_D1 7U
#define GPIOC_SEL_0 13U
#define GPIOC_SEL_1 14U
#define GPIOC_SEL_2 15U
// Port A's converter output to the speaker amplifier (DAC_OUT2).
#define GPIOA_AUDIO_OUT 5U
// Port D.
#define GPIOD_CAN1_RX 0U
#define GPIOD_CAN1_TX 1U
#define GPIOD_REMOTE 3U
#define GPIOD_SEL_3 4U
#define GPIOD_LED1 5U
#define GPIOD_LED3 6U
#define GPIOD_AUDIO_PWR 7U
#define GPIOD_USART3_TX 8U
#define GPIOD_USART3_RX 9U
#define GPIOD_LED5 10U
#define GPIOD_LED7 11U
#define GPIOD_LED_FRONT 14U
#define GPIOD_EXTI_15 15U
// Port E.
#define GPIOE_DCMI_D2 0U
#define GPIOE_DCMI_D3 1U
#define GPIOE_DCMI_D4 4U
#define GPIOE_DCMI_D6 5U
#define GPIOE_DCMI_D7 6U
#define GPIOE_PULSE_2 2U  // emitters of proximity sensors 2 and 6
#define GPIOE_PULSE_3 3U  // emitters of proximity sensors 3 and 7
#define GPIOE_SD_DETECT 7U
#define GPIOE_MOT_L_IN2 8U   // left motor, phase 1
#define GPIOE_MOT_L_IN1 9U   // left motor, phase 0
#define GPIOE_MOT_L_IN4 10U  // left motor, phase 3
#define GPIOE_MOT_L_IN3 11U  // left motor, phase 2
#define GPIOE_MOT_R_IN2 12U  // right motor, phase 1
#define GPIOE_MOT_R_IN1 13U  // right motor, phase 0
#define GPIOE_MOT_R_IN3 14U  // right motor, phase 2
#define GPIOE_MOT_R_IN4 15U  // right motor, phase 3

// The alternate functions the board uses.
#define BOARD_AF_SWD 0U
#define BOARD_AF_TIM5 2U
#define BOARD_AF_I2C1 4U
#define BOARD_AF_SPI1 5U
#define BOARD_AF_USART3 7U
#define BOARD_AF_CAN1 9U
#define BOARD_AF_OTG_FS 10U
#define BOARD_AF_DCMI 13U

// The card-detect input: low while a card is inserted.
bool sdc_lld_is_card_inserted(void* sdcp);
bool sdc_lld_is_write_protected(void* sdcp);
