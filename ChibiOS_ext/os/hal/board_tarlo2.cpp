#include "board_tarlo2.h"

#include <array>

namespace {

enum Mode : uint32_t { kIn = 0, kOut = 1, kAlt = 2, kAnalog = 3 };
enum Pull : uint32_t { kFloat = 0, kUp = 1, kDown = 2 };

struct PinDefault {
  uint8_t port;  // 0 = A
  uint8_t pad;
  Mode mode;
  bool open_drain;
  Pull pull;
  uint8_t af;
  bool high;  // initial output latch
};

// Everything not listed is a floating input at reset.
constexpr PinDefault kPins[] = {
    // Selector: inputs with pull-down.
    {2, 13, kIn, false, kDown, 0, false},
    {2, 14, kIn, false, kDown, 0, false},
    {2, 15, kIn, false, kDown, 0, false},
    {3, 4, kIn, false, kDown, 0, false},
    // Red LEDs (lit when low) start dark; body and front LEDs (lit when high) too.
    {3, 5, kOut, false, kFloat, 0, true},
    {3, 6, kOut, false, kFloat, 0, true},
    {3, 10, kOut, false, kFloat, 0, true},
    {3, 11, kOut, false, kFloat, 0, true},
    {1, 2, kOut, false, kFloat, 0, false},
    {3, 14, kOut, false, kFloat, 0, false},
    // IR receiver with pull-up; the line on PD15 has no pull.
    {3, 3, kIn, false, kUp, 0, false},
    {3, 15, kIn, false, kFloat, 0, false},
    // Speaker output stage: disabled while high.
    {3, 7, kOut, false, kFloat, 0, true},
    // USART3 to the radio co-processor.
    {3, 8, kAlt, false, kFloat, 7, false},
    {3, 9, kAlt, false, kUp, 7, false},
    // SPI1 to the radio co-processor, chip select released.
    {0, 15, kOut, false, kFloat, 0, true},
    {1, 3, kAlt, false, kFloat, 5, false},
    {1, 4, kAlt, false, kFloat, 5, false},
    {1, 5, kAlt, false, kFloat, 5, false},
    // CAN1 to the bus connector.
    {3, 0, kAlt, false, kFloat, 9, false},
    {3, 1, kAlt, false, kFloat, 9, false},
    // I2C1, open drain.
    {1, 8, kAlt, true, kFloat, 4, false},
    {1, 9, kAlt, true, kFloat, 4, false},
    // Proximity emitters, off.
    {1, 12, kOut, false, kFloat, 0, false},
    {1, 14, kOut, false, kFloat, 0, false},
    {4, 2, kOut, false, kFloat, 0, false},
    {4, 3, kOut, false, kFloat, 0, false},
    // Stepper motor phases, off.
    {4, 8, kOut, false, kFloat, 0, false},
    {4, 9, kOut, false, kFloat, 0, false},
    {4, 10, kOut, false, kFloat, 0, false},
    {4, 11, kOut, false, kFloat, 0, false},
    {4, 12, kOut, false, kFloat, 0, false},
    {4, 13, kOut, false, kFloat, 0, false},
    {4, 14, kOut, false, kFloat, 0, false},
    {4, 15, kOut, false, kFloat, 0, false},
    // Proximity phototransistors on ADC1 inputs 8-15 (PB0, PB1, PC0-PC5).
    {1, 0, kAnalog, false, kFloat, 0, false},
    {1, 1, kAnalog, false, kFloat, 0, false},
    {2, 0, kAnalog, false, kFloat, 0, false},
    {2, 1, kAnalog, false, kFloat, 0, false},
    {2, 2, kAnalog, false, kFloat, 0, false},
    {2, 3, kAnalog, false, kFloat, 0, false},
    {2, 4, kAnalog, false, kFloat, 0, false},
    {2, 5, kAnalog, false, kFloat, 0, false},
    // Battery divider on ADC3 input 1 (PA1).
    {0, 1, kAnalog, false, kFloat, 0, false},
    // USB OTG FS data lines; VBUS sensing on PA9.
    {0, 9, kIn, false, kFloat, 0, false},
    {0, 11, kAlt, false, kFloat, 10, false},
    {0, 12, kAlt, false, kFloat, 10, false},
    // microSD card detect, low while a card is inserted.
    {4, 7, kIn, false, kUp, 0, false},
};

}  // namespace

void board_pins_init(void) {
  struct PortRegs {
    uint32_t moder = 0, otyper = 0, ospeedr = 0, pupdr = 0, odr = 0, afrl = 0, afrh = 0;
  };
  std::array<PortRegs, 9> ports{};
  for (const PinDefault& p : kPins) {
    PortRegs& r = ports[p.port];
    r.moder |= static_cast<uint32_t>(p.mode) << (2 * p.pad);
    if (p.open_drain) r.otyper |= 1U << p.pad;
    r.ospeedr |= 3U << (2 * p.pad);
    r.pupdr |= static_cast<uint32_t>(p.pull) << (2 * p.pad);
    if (p.high) r.odr |= 1U << p.pad;
    if (p.pad < 8) r.afrl |= static_cast<uint32_t>(p.af) << (4 * p.pad);
    else r.afrh |= static_cast<uint32_t>(p.af) << (4 * (p.pad - 8));
  }
  for (int i = 0; i < 9; ++i) {
    const PortRegs& r = ports[i];
    mcu::gpio(i).reset(r.moder, r.otyper, r.ospeedr, r.pupdr, r.odr, r.afrl, r.afrh);
  }
}

void boardInit(void) {}

bool sdc_lld_is_card_inserted(void*) { return palReadPad(GPIOE, GPIOE_SD_DETECT) == PAL_LOW; }

bool sdc_lld_is_write_protected(void*) { return false; }
