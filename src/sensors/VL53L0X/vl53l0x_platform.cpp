// The API core's register access, over the transfers of the I2C port.
#include "vl53l0x/vl53l0x_platform.h"

#include "sensors/VL53L0X/vl53l0x_i2c_platform.h"

namespace {

// The entries' own bound on a burst, before the write frame's.
constexpr uint32_t kMaxCount = 64;
constexpr int kPollingDelayTurns = 250;

VL53L0X_Error mapped(int32_t status) {
  return status == 0 ? VL53L0X_ERROR_NONE : VL53L0X_ERROR_CONTROL_INTERFACE;
}

}  // namespace

VL53L0X_Error VL53L0X_WriteMulti(VL53L0X_DEV Dev, uint8_t index, uint8_t* pdata, uint32_t count) {
  // Longer than the frame holds is refused before anything is sent.
  if (count >= kMaxCount || count > VL53L0X_MAX_WRITE_DATA) return VL53L0X_ERROR_INVALID_PARAMS;
  return mapped(VL53L0X_write_multi(Dev->I2cDevAddr, index, pdata, static_cast<int32_t>(count)));
}

VL53L0X_Error VL53L0X_ReadMulti(VL53L0X_DEV Dev, uint8_t index, uint8_t* pdata, uint32_t count) {
  if (count >= kMaxCount) return VL53L0X_ERROR_INVALID_PARAMS;
  return mapped(VL53L0X_read_multi(Dev->I2cDevAddr, index, pdata, static_cast<int32_t>(count)));
}

VL53L0X_Error VL53L0X_WrByte(VL53L0X_DEV Dev, uint8_t index, uint8_t data) {
  return mapped(VL53L0X_write_byte(Dev->I2cDevAddr, index, data));
}

VL53L0X_Error VL53L0X_WrWord(VL53L0X_DEV Dev, uint8_t index, uint16_t data) {
  return mapped(VL53L0X_write_word(Dev->I2cDevAddr, index, data));
}

VL53L0X_Error VL53L0X_RdByte(VL53L0X_DEV Dev, uint8_t index, uint8_t* data) {
  return mapped(VL53L0X_read_byte(Dev->I2cDevAddr, index, data));
}

VL53L0X_Error VL53L0X_RdWord(VL53L0X_DEV Dev, uint8_t index, uint16_t* data) {
  return mapped(VL53L0X_read_word(Dev->I2cDevAddr, index, data));
}

VL53L0X_Error VL53L0X_RdDWord(VL53L0X_DEV Dev, uint8_t index, uint32_t* data) {
  return mapped(VL53L0X_read_dword(Dev->I2cDevAddr, index, data));
}

VL53L0X_Error VL53L0X_UpdateByte(VL53L0X_DEV Dev, uint8_t index, uint8_t AndData, uint8_t OrData) {
  uint8_t value = 0;
  if (VL53L0X_read_byte(Dev->I2cDevAddr, index, &value) != 0) return VL53L0X_ERROR_CONTROL_INTERFACE;
  return mapped(VL53L0X_write_byte(Dev->I2cDevAddr, index, static_cast<uint8_t>((value & AndData) | OrData)));
}

// A short busy wait: every poll that follows is a transfer during which the
// caller blocks, so threads below it still run.
VL53L0X_Error VL53L0X_PollingDelay(VL53L0X_DEV Dev) {
  (void)Dev;
  volatile int turns = 0;
  while (turns < kPollingDelayTurns) turns = turns + 1;
  return VL53L0X_ERROR_NONE;
}
