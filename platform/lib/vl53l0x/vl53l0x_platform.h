// What the VL53L0X API core needs from the system it runs on: the device
// record and the register access. The access functions are supplied by the
// firmware's port layer; every one returns VL53L0X_ERROR_NONE or a failure
// (VL53L0X_ERROR_CONTROL_INTERFACE for a failed transfer). Registers wider
// than a byte are most significant byte first.
#pragma once

#include <cstdint>

#include "vl53l0x/vl53l0x_def.h"

typedef struct {
  VL53L0X_DevData_t Data;
  VL53L0X_DeviceInfo_t DeviceInfo;
  uint8_t I2cDevAddr;  // 8-bit form: the 7-bit bus address shifted left by one
} VL53L0X_Dev_t;
typedef VL53L0X_Dev_t* VL53L0X_DEV;

VL53L0X_Error VL53L0X_WriteMulti(VL53L0X_DEV Dev, uint8_t index, uint8_t* pdata, uint32_t count);
VL53L0X_Error VL53L0X_ReadMulti(VL53L0X_DEV Dev, uint8_t index, uint8_t* pdata, uint32_t count);
VL53L0X_Error VL53L0X_WrByte(VL53L0X_DEV Dev, uint8_t index, uint8_t data);
VL53L0X_Error VL53L0X_WrWord(VL53L0X_DEV Dev, uint8_t index, uint16_t data);
VL53L0X_Error VL53L0X_RdByte(VL53L0X_DEV Dev, uint8_t index, uint8_t* data);
VL53L0X_Error VL53L0X_RdWord(VL53L0X_DEV Dev, uint8_t index, uint16_t* data);
VL53L0X_Error VL53L0X_RdDWord(VL53L0X_DEV Dev, uint8_t index, uint32_t* data);
// Register = (register AND AndData) OR OrData.
VL53L0X_Error VL53L0X_UpdateByte(VL53L0X_DEV Dev, uint8_t index, uint8_t AndData, uint8_t OrData);
// The pause between two polls of the sensor's status.
VL53L0X_Error VL53L0X_PollingDelay(VL53L0X_DEV Dev);
