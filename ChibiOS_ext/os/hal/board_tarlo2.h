// The tarlo2 board: clocks and the default pin configuration applied at
// reset, and the microSD card-detect input.
#pragma once

#include "hal_pal.h"

#define BOARD_NAME "tarlo2"
#define STM32_HSECLK 24000000U
#define STM32_HCLK 168000000U
#define STM32_PCLK1 42000000U
#define STM32_PCLK2 84000000U

// Pins the firmware names.
#define GPIOC_SEL_0 13U
#define GPIOC_SEL_1 14U
#define GPIOC_SEL_2 15U
#define GPIOD_SEL_3 4U
#define GPIOD_LED1 5U
#define GPIOD_LED3 6U
#define GPIOD_LED5 10U
#define GPIOD_LED7 11U
#define GPIOB_LED_BODY 2U
#define GPIOD_LED_FRONT 14U
#define GPIOD_REMOTE 3U
#define GPIOD_EXTI_15 15U
#define GPIOD_AUDIO_PWR 7U
#define GPIOA_SPI1_CS 15U
#define GPIOB_I2C1_SCL 8U
#define GPIOB_I2C1_SDA 9U
#define GPIOE_SD_DETECT 7U

// Applies the default pin table (from halInit, before the drivers).
void board_pins_init(void);
// Board start-up after the drivers are initialised.
void boardInit(void);
// The card-detect input: low while a card is inserted.
bool sdc_lld_is_card_inserted(void* sdcp);
bool sdc_lld_is_write_protected(void* sdcp);
