// Types and result codes of the VL53L0X API core.
#pragma once

#include <cstdint>

// 0 for success, negative for failure.
typedef int8_t VL53L0X_Error;

#define VL53L0X_ERROR_NONE ((VL53L0X_Error)0)
#define VL53L0X_ERROR_INVALID_PARAMS ((VL53L0X_Error)-4)
#define VL53L0X_ERROR_NOT_SUPPORTED ((VL53L0X_Error)-5)
#define VL53L0X_ERROR_TIME_OUT ((VL53L0X_Error)-7)
#define VL53L0X_ERROR_CONTROL_INTERFACE ((VL53L0X_Error)-20)
#define VL53L0X_ERROR_REF_SPAD_INIT ((VL53L0X_Error)-50)

// Unsigned 16.16 fixed point: MCPS for rates, millimetres for sigma.
typedef uint32_t FixPoint1616_t;

typedef uint8_t VL53L0X_DeviceModes;
#define VL53L0X_DEVICEMODE_SINGLE_RANGING ((VL53L0X_DeviceModes)0)
#define VL53L0X_DEVICEMODE_CONTINUOUS_RANGING ((VL53L0X_DeviceModes)1)
#define VL53L0X_DEVICEMODE_CONTINUOUS_TIMED_RANGING ((VL53L0X_DeviceModes)3)

typedef uint8_t VL53L0X_VcselPeriod;
#define VL53L0X_VCSEL_PERIOD_PRE_RANGE ((VL53L0X_VcselPeriod)0)
#define VL53L0X_VCSEL_PERIOD_FINAL_RANGE ((VL53L0X_VcselPeriod)1)

// Limit checks. Check 2 (reference signal clipping) is not offered by this
// core.
#define VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE 0
#define VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE 1
#define VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD 3
#define VL53L0X_CHECKENABLE_NUMBER_OF_CHECKS 4

// RangeStatus of a measurement.
#define VL53L0X_RANGESTATUS_VALID 0
#define VL53L0X_RANGESTATUS_SIGMA_FAIL 1
#define VL53L0X_RANGESTATUS_SIGNAL_FAIL 2
#define VL53L0X_RANGESTATUS_MIN_RANGE_FAIL 3
#define VL53L0X_RANGESTATUS_PHASE_FAIL 4
#define VL53L0X_RANGESTATUS_HARDWARE_FAIL 5
#define VL53L0X_RANGESTATUS_NONE 255

typedef struct {
  uint32_t MeasurementTimeUsec;          // the timing budget it was taken with
  uint16_t RangeMilliMeter;              // 8190 when no target was seen
  FixPoint1616_t SignalRateRtnMegaCps;   // return signal
  FixPoint1616_t AmbientRateRtnMegaCps;  // ambient light on the return array
  FixPoint1616_t SigmaMilliMeter;        // estimated noise of the range
  uint16_t EffectiveSpadRtnCount;        // 8.8 fixed point
  uint8_t RangeStatus;                   // VL53L0X_RANGESTATUS_...
} VL53L0X_RangingMeasurementData_t;

#define VL53L0X_MAX_STRING_LENGTH 32
typedef struct {
  char Name[VL53L0X_MAX_STRING_LENGTH];
  char Type[VL53L0X_MAX_STRING_LENGTH];
  uint8_t ProductType;  // the model identity, 0xEE
  uint8_t ProductRevisionMajor;
  uint8_t ProductRevisionMinor;
} VL53L0X_DeviceInfo_t;

typedef struct {
  VL53L0X_DeviceModes DeviceMode;
  uint32_t MeasurementTimingBudgetMicroSeconds;
  uint32_t InterMeasurementPeriodMilliSeconds;
  uint8_t LimitChecksEnable[VL53L0X_CHECKENABLE_NUMBER_OF_CHECKS];
  FixPoint1616_t LimitChecksValue[VL53L0X_CHECKENABLE_NUMBER_OF_CHECKS];
} VL53L0X_DeviceParameters_t;

// What the core keeps about one sensor.
typedef struct {
  VL53L0X_DeviceParameters_t CurrentParameters;
  VL53L0X_RangingMeasurementData_t LastRangeMeasure;
  uint8_t SequenceConfig;
  uint8_t PreRangeVcselPclks;
  uint8_t FinalRangeVcselPclks;
  // Kept in time rather than macro periods, so a change of VCSEL period
  // keeps the steps' durations.
  uint32_t PreRangeTimeoutMicroSeconds;
  uint32_t MsrcTimeoutMicroSeconds;
} VL53L0X_DevData_t;
