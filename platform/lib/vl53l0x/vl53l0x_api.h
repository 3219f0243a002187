// The VL53L0X API core: bring-up, calibration, settings and ranging of the
// time-of-flight sensor, over the register access of vl53l0x_platform.h.
// Every operation returns VL53L0X_ERROR_NONE or the first failure met;
// blocking, thread context only (the waits poll the sensor).
//
// Bring-up in this order: DataInit, GetDeviceInfo, StaticInit,
// PerformRefSpadManagement, PerformRefCalibration. Then settings, and
// ranging: PerformSingleMeasurement followed by GetRangingMeasurementData, or
// a continuous device mode with StartMeasurement, GetMeasurementDataReady,
// GetRangingMeasurementData, ClearInterruptMask and StopMeasurement.
#pragma once

#include <cstdint>

#include "vl53l0x/vl53l0x_def.h"
#include "vl53l0x/vl53l0x_platform.h"

// Polls of the sensor before a wait gives up with VL53L0X_ERROR_TIME_OUT.
#define VL53L0X_MAX_LOOP 2000
// Shortest timing budget the sequence allows.
#define VL53L0X_MIN_TIMING_BUDGET_US 20000U

// The core's defaults for the device record (limit checks, single ranging)
// and 2.8 V I/O on the sensor.
VL53L0X_Error VL53L0X_DataInit(VL53L0X_DEV Dev);
// Identity; VL53L0X_ERROR_NOT_SUPPORTED when the part is not a VL53L0X.
VL53L0X_Error VL53L0X_GetDeviceInfo(VL53L0X_DEV Dev, VL53L0X_DeviceInfo_t* pVL53L0X_DeviceInfo);
// Interrupt on new samples, the default sequence, and the record brought in
// line with the sensor's timing registers.
VL53L0X_Error VL53L0X_StaticInit(VL53L0X_DEV Dev);
// Enables the fewest reference SPADs that give the target reference
// signal; VL53L0X_ERROR_REF_SPAD_INIT when all of them do not.
VL53L0X_Error VL53L0X_PerformRefSpadManagement(VL53L0X_DEV Dev, uint32_t* refSpadCount,
                                               uint8_t* isApertureSpads);
// The VHV and phase calibrations; their results are returned.
VL53L0X_Error VL53L0X_PerformRefCalibration(VL53L0X_DEV Dev, uint8_t* pVhvSettings, uint8_t* pPhaseCal);

// Checks 0, 1 and 3; any other id is VL53L0X_ERROR_INVALID_PARAMS.
VL53L0X_Error VL53L0X_SetLimitCheckEnable(VL53L0X_DEV Dev, uint16_t LimitCheckId, uint8_t LimitCheckEnable);
VL53L0X_Error VL53L0X_GetLimitCheckEnable(VL53L0X_DEV Dev, uint16_t LimitCheckId, uint8_t* pLimitCheckEnable);
VL53L0X_Error VL53L0X_SetLimitCheckValue(VL53L0X_DEV Dev, uint16_t LimitCheckId, FixPoint1616_t LimitCheckValue);
VL53L0X_Error VL53L0X_GetLimitCheckValue(VL53L0X_DEV Dev, uint16_t LimitCheckId, FixPoint1616_t* pLimitCheckValue);
// The whole measurement, all steps included; at least 20 ms and no less
// than the other steps take (VL53L0X_ERROR_INVALID_PARAMS otherwise).
VL53L0X_Error VL53L0X_SetMeasurementTimingBudgetMicroSeconds(VL53L0X_DEV Dev, uint32_t MeasurementTimingBudgetMicroSeconds);
VL53L0X_Error VL53L0X_GetMeasurementTimingBudgetMicroSeconds(VL53L0X_DEV Dev, uint32_t* pMeasurementTimingBudgetMicroSeconds);
// Even periods, 12 to 18 pclks for the pre-range, 8 to 14 for the final
// range. Keeps the timing budget and calibrates the phase again.
VL53L0X_Error VL53L0X_SetVcselPulsePeriod(VL53L0X_DEV Dev, VL53L0X_VcselPeriod VcselPeriodType, uint8_t VCSELPulsePeriod);
VL53L0X_Error VL53L0X_GetVcselPulsePeriod(VL53L0X_DEV Dev, VL53L0X_VcselPeriod VcselPeriodType, uint8_t* pVCSELPulsePeriod);
VL53L0X_Error VL53L0X_SetDeviceMode(VL53L0X_DEV Dev, VL53L0X_DeviceModes DeviceMode);
VL53L0X_Error VL53L0X_GetDeviceMode(VL53L0X_DEV Dev, VL53L0X_DeviceModes* pDeviceMode);
// Period of the timed continuous mode.
VL53L0X_Error VL53L0X_SetInterMeasurementPeriodMilliSeconds(VL53L0X_DEV Dev, uint32_t InterMeasurementPeriodMilliSeconds);
VL53L0X_Error VL53L0X_GetInterMeasurementPeriodMilliSeconds(VL53L0X_DEV Dev, uint32_t* pInterMeasurementPeriodMilliSeconds);

// Starts ranging in the device mode; a single measurement has started when
// this returns.
VL53L0X_Error VL53L0X_StartMeasurement(VL53L0X_DEV Dev);
// Continuous ranging ends after the measurement under way.
VL53L0X_Error VL53L0X_StopMeasurement(VL53L0X_DEV Dev);
VL53L0X_Error VL53L0X_GetMeasurementDataReady(VL53L0X_DEV Dev, uint8_t* pMeasurementDataReady);
VL53L0X_Error VL53L0X_ClearInterruptMask(VL53L0X_DEV Dev, uint32_t InterruptMask);
// One measurement in single ranging mode, waited for.
VL53L0X_Error VL53L0X_PerformSingleMeasurement(VL53L0X_DEV Dev);
// The latest result with the enabled limit checks applied; also kept in
// Dev->Data.LastRangeMeasure.
VL53L0X_Error VL53L0X_GetRangingMeasurementData(VL53L0X_DEV Dev,
                                                VL53L0X_RangingMeasurementData_t* pRangingMeasurementData);
