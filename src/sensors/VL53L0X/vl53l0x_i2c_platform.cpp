/*
 * Turns register reads and writes of the distance sensor into combined I2C transfers. The byte,
 * word and dword calls only pack or unpack values around the two multi-byte calls, and both of
 * those end in transfer(), the one place that touches the driver, its lock and its recovery.
 */
#include "sensors/VL53L0X/vl53l0x_i2c_platform.h"

#include <cstring>

#include "hal.h"
#include "i2c_bus.h"

namespace {

constexpr systime_t kTimeout = MS2ST(50);

// One combined transfer under the bus lock. A timeout leaves the driver
// locked: the bus is restarted (clocked free) before anyone else gets it.
int32_t transfer(uint8_t address, const uint8_t* tx, size_t txlen, uint8_t* rx, size_t rxlen) {
  // Held across the state check, the transfer and the recovery, so another thread that takes this
  // lock does not meet a half-restarted bus.
  i2cAcquireBus(&I2CD1);
  if (I2CD1.state == I2C_LOCKED) {
    // Left so by a transfer of someone else's that nobody recovered.
    i2c_stop();
    i2c_start();
  }
  // Remains the result when the driver is not ready and nothing is sent.
  msg_t status = MSG_RESET;
  if (I2CD1.state == I2C_READY) {
    // The driver wants the 7-bit address: 0x52 >> 1 is 0x29.
    status = i2cMasterTransmitTimeout(&I2CD1, static_cast<i2caddr_t>(address >> 1), tx, txlen, rx, rxlen, kTimeout);
    if (status != MSG_OK) {
      i2c_update_last_error();
      if (I2CD1.state == I2C_LOCKED) {
        i2c_stop();
        i2c_start();
      }
    }
  }
  i2cReleaseBus(&I2CD1);
  return status;
}

}  // namespace

int32_t VL53L0X_write_multi(uint8_t address, uint8_t index, uint8_t* pdata, int32_t count) {
  if (count < 0 || count > VL53L0X_MAX_WRITE_DATA || (count > 0 && pdata == nullptr)) return MSG_RESET;
  // Index and data must go out in one write, hence the copy; a count of 0 sends the index alone.
  uint8_t frame[1 + VL53L0X_MAX_WRITE_DATA];
  frame[0] = index;
  if (count > 0) std::memcpy(&frame[1], pdata, static_cast<size_t>(count));
  return transfer(address, frame, 1 + static_cast<size_t>(count), nullptr, 0);
}

int32_t VL53L0X_read_multi(uint8_t address, uint8_t index, uint8_t* pdata, int32_t count) {
  if (count <= 0 || pdata == nullptr) return MSG_RESET;
  return transfer(address, &index, 1, pdata, static_cast<size_t>(count));
}

int32_t VL53L0X_write_byte(uint8_t address, uint8_t index, uint8_t data) {
  return VL53L0X_write_multi(address, index, &data, 1);
}

int32_t VL53L0X_write_word(uint8_t address, uint8_t index, uint16_t data) {
  uint8_t bytes[2] = {static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFF)};
  return VL53L0X_write_multi(address, index, bytes, 2);
}

int32_t VL53L0X_read_byte(uint8_t address, uint8_t index, uint8_t* data) {
  return VL53L0X_read_multi(address, index, data, 1);
}

int32_t VL53L0X_read_word(uint8_t address, uint8_t index, uint16_t* data) {
  if (data == nullptr) return MSG_RESET;
  uint8_t b[2];
  const int32_t status = VL53L0X_read_multi(address, index, b, 2);
  // On failure the caller's variable is left untouched.
  if (status == MSG_OK) *data = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return status;
}

int32_t VL53L0X_read_dword(uint8_t address, uint8_t index, uint32_t* data) {
  if (data == nullptr) return MSG_RESET;
  uint8_t b[4];
  const int32_t status = VL53L0X_read_multi(address, index, b, 4);
  // Bytes 01 02 03 04 give 0x01020304. Widening first keeps a top byte of 0x80 or more out of the
  // sign bit of an int.
  if (status == MSG_OK)
    *data = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
            b[3];
  return status;
}
