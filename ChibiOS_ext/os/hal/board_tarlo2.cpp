#include "board_tarlo2.h"

#include "hal.h"
#include "hal_lld.h"

namespace {

enum Mode : uint32_t { kIn = GPIO_MODER_INPUT, kOut = GPIO_MODER_OUTPUT, kAlt = GPIO_MODER_ALTERNATE, kAnalog = GPIO_MODER_ANALOG };
enum Pull : uint32_t { kFloat = GPIO_PUPDR_FLOATING, kUp = GPIO_PUPDR_PULLUP, kDown = GPIO_PUPDR_PULLDOWN };
enum Port : uint8_t { A, B, C, D, E };

struct PinDefault {
  Port port;
  uint8_t pad;
  Mode mode;
  bool open_drain;
  Pull pull;
  uint8_t af;
  bool high;  // initial output latch
};

// Everything not listed is a floating input at start-up.
constexpr PinDefault kPins[] = {
    // The debug port stays on its pins.
    {A, GPIOA_SWDIO, kAlt, false, kUp, BOARD_AF_SWD, false},
    {A, GPIOA_SWCLK, kAlt, false, kDown, BOARD_AF_SWD, false},
    // Selector: inputs with pull-down.
    {C, GPIOC_SEL_0, kIn, false, kDown, 0, false},
    {C, GPIOC_SEL_1, kIn, false, kDown, 0, false},
    {C, GPIOC_SEL_2, kIn, false, kDown, 0, false},
    {D, GPIOD_SEL_3, kIn, false, kDown, 0, false},
    // Red LEDs (lit when low) start dark; body and front LEDs (lit when high) too.
    {D, GPIOD_LED1, kOut, false, kFloat, 0, true},
    {D, GPIOD_LED3, kOut, false, kFloat, 0, true},
    {D, GPIOD_LED5, kOut, false, kFloat, 0, true},
    {D, GPIOD_LED7, kOut, false, kFloat, 0, true},
    {B, GPIOB_LED_BODY, kOut, false, kFloat, 0, false},
    {D, GPIOD_LED_FRONT, kOut, false, kFloat, 0, false},
    // IR receiver with pull-up; the line on PD15 has no pull.
    {D, GPIOD_REMOTE, kIn, false, kUp, 0, false},
    {D, GPIOD_EXTI_15, kIn, false, kFloat, 0, false},
    // Speaker: the converter's output, and the output stage (disabled while high).
    {A, GPIOA_AUDIO_OUT, kAnalog, false, kFloat, 0, false},
    {D, GPIOD_AUDIO_PWR, kOut, false, kFloat, 0, true},
    // USART3 to the radio co-processor.
    {D, GPIOD_USART3_TX, kAlt, false, kFloat, BOARD_AF_USART3, false},
    {D, GPIOD_USART3_RX, kAlt, false, kUp, BOARD_AF_USART3, false},
    // SPI1 to the radio co-processor, chip select released.
    {A, GPIOA_SPI1_CS, kOut, false, kFloat, 0, true},
    {B, GPIOB_SPI1_SCK, kAlt, false, kFloat, BOARD_AF_SPI1, false},
    {B, GPIOB_SPI1_MISO, kAlt, false, kFloat, BOARD_AF_SPI1, false},
    {B, GPIOB_SPI1_MOSI, kAlt, false, kFloat, BOARD_AF_SPI1, false},
    // CAN1 to the bus connector.
    {D, GPIOD_CAN1_RX, kAlt, false, kFloat, BOARD_AF_CAN1, false},
    {D, GPIOD_CAN1_TX, kAlt, false, kFloat, BOARD_AF_CAN1, false},
    // I2C1, open drain.
    {B, GPIOB_I2C1_SCL, kAlt, true, kFloat, BOARD_AF_I2C1, false},
    {B, GPIOB_I2C1_SDA, kAlt, true, kFloat, BOARD_AF_I2C1, false},
    // Proximity emitters, off.
    {B, GPIOB_PULSE_0, kOut, false, kFloat, 0, false},
    {B, GPIOB_PULSE_1, kOut, false, kFloat, 0, false},
    {E, GPIOE_PULSE_2, kOut, false, kFloat, 0, false},
    {E, GPIOE_PULSE_3, kOut, false, kFloat, 0, false},
    // Stepper motor phases, off.
    {E, GPIOE_MOT_L_IN2, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_L_IN1, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_L_IN4, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_L_IN3, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_R_IN2, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_R_IN1, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_R_IN3, kOut, false, kFloat, 0, false},
    {E, GPIOE_MOT_R_IN4, kOut, false, kFloat, 0, false},
    // Proximity phototransistors on ADC1 inputs 8-15.
    {B, GPIOB_PROX5, kAnalog, false, kFloat, 0, false},
    {B, GPIOB_PROX4, kAnalog, false, kFloat, 0, false},
    {C, GPIOC_PROX6, kAnalog, false, kFloat, 0, false},
    {C, GPIOC_PROX7, kAnalog, false, kFloat, 0, false},
    {C, GPIOC_PROX0, kAnalog, false, kFloat, 0, false},
    {C, GPIOC_PROX1, kAnalog, false, kFloat, 0, false},
    {C, GPIOC_PROX2, kAnalog, false, kFloat, 0, false},
    {C, GPIOC_PROX3, kAnalog, false, kFloat, 0, false},
    // Battery divider on ADC3 input 1.
    {A, GPIOA_BATTERY, kAnalog, false, kFloat, 0, false},
    // USB OTG FS data lines; VBUS sensing.
    {A, GPIOA_OTG_FS_VBUS, kIn, false, kFloat, 0, false},
    {A, GPIOA_OTG_FS_DM, kAlt, false, kFloat, BOARD_AF_OTG_FS, false},
    {A, GPIOA_OTG_FS_DP, kAlt, false, kFloat, BOARD_AF_OTG_FS, false},
    // The camera: its master clock from TIM5, its parallel bus to the DCMI.
    {A, GPIOA_CAM_CLK, kAlt, false, kFloat, BOARD_AF_TIM5, false},
    {A, GPIOA_DCMI_HSYNC, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {A, GPIOA_DCMI_PIXCLK, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {B, GPIOB_DCMI_D5, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {B, GPIOB_DCMI_VSYNC, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {C, GPIOC_DCMI_D0, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {C, GPIOC_DCMI_D1, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {E, GPIOE_DCMI_D2, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {E, GPIOE_DCMI_D3, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {E, GPIOE_DCMI_D4, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {E, GPIOE_DCMI_D6, kAlt, false, kUp, BOARD_AF_DCMI, false},
    {E, GPIOE_DCMI_D7, kAlt, false, kUp, BOARD_AF_DCMI, false},
    // microSD card detect, low while a card is inserted.
    {E, GPIOE_SD_DETECT, kIn, false, kUp, 0, false},
};

constexpr PALConfig pal_config() {
  PALConfig c{};
  for (const PinDefault& p : kPins) {
    stm32_gpio_setup_t& r = c.port[p.port];
    r.moder |= static_cast<uint32_t>(p.mode) << (2 * p.pad);
    if (p.open_drain) r.otyper |= 1U << p.pad;
    r.ospeedr |= 3U << (2 * p.pad);
    r.pupdr |= static_cast<uint32_t>(p.pull) << (2 * p.pad);
    if (p.high) r.odr |= 1U << p.pad;
    if (p.pad < 8) r.afrl |= static_cast<uint32_t>(p.af) << (4 * p.pad);
    else r.afrh |= static_cast<uint32_t>(p.af) << (4 * (p.pad - 8));
  }
  return c;
}

}  // namespace

const PALConfig pal_default_config = pal_config();

void __early_init(void) { stm32_clock_init(); }

void boardInit(void) {}

bool sdc_lld_is_card_inserted(void*) { return palReadPad(GPIOE, GPIOE_SD_DETECT) == PAL_LOW; }

bool sdc_lld_is_write_protected(void*) { return false; }
