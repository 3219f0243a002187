// The tarlo2 board's nets: what each microcontroller pin is wired to, for
// the trace ("PE2 IR_GROUP2 1").
#pragma once

#include <string_view>

namespace runner {

struct Net {
  std::string_view pin;
  std::string_view name;
};

inline constexpr Net kBoardNets[] = {
    {"PA9", "USB_VBUS"},     {"PA11", "USB_DM"},      {"PA12", "USB_DP"},      {"PA15", "SPI1_CS"},
    {"PB2", "LED_BODY"},     {"PB3", "SPI1_SCK"},     {"PB4", "SPI1_MISO"},    {"PB5", "SPI1_MOSI"},
    {"PB8", "I2C1_SCL"},     {"PB9", "I2C1_SDA"},     {"PB12", "IR_GROUP0"},   {"PB14", "IR_GROUP1"},
    {"PC13", "SEL0"},        {"PC14", "SEL1"},        {"PC15", "SEL2"},        {"PD3", "REMOTE"},
    {"PD4", "SEL3"},         {"PD5", "LED1"},         {"PD6", "LED3"},         {"PD7", "AUDIO_PWR"},
    {"PD8", "USART3_TX"},    {"PD9", "USART3_RX"},    {"PD10", "LED5"},        {"PD11", "LED7"},
    {"PD14", "LED_FRONT"},   {"PD15", "EXTI_15"},     {"PE2", "IR_GROUP2"},    {"PE3", "IR_GROUP3"},
    {"PE7", "SD_DETECT"},    {"PE8", "MOT_L_PH1"},    {"PE9", "MOT_L_PH0"},    {"PE10", "MOT_L_PH3"},
    {"PE11", "MOT_L_PH2"},   {"PE12", "MOT_R_PH1"},   {"PE13", "MOT_R_PH0"},   {"PE14", "MOT_R_PH2"},
    {"PE15", "MOT_R_PH3"},
};

// The net on `pin` ("PE2"), empty for a pin the board leaves unconnected.
constexpr std::string_view net_of(std::string_view pin) {
  for (const Net& n : kBoardNets)
    if (n.pin == pin) return n.name;
  return {};
}

}  // namespace runner
