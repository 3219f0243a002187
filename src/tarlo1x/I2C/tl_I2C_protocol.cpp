#include "tarlo1x/I2C/tl_I2C_protocol.h"

#include <cstdint>

#include "i2c_bus.h"

namespace {
uint8_t seven_bit(char device_add) { return static_cast<uint8_t>(static_cast<uint8_t>(device_add) >> 1); }
}  // namespace

// The bus belongs to the I2C service, which starts and stops it.
void tl_i2cp_init(void) {}
void tl_i2cp_enable(void) {}
void tl_i2cp_disable(void) {}

char tl_i2cp_read(char device_add, char reg) {
  uint8_t value = 0;
  (void)read_reg(seven_bit(device_add), static_cast<uint8_t>(reg), &value);
  return static_cast<char>(value);
}

char tl_i2cp_write(char device_add, char reg, char value) {
  return write_reg(seven_bit(device_add), static_cast<uint8_t>(reg), static_cast<uint8_t>(value)) == 0 ? 1 : 0;
}
