/*
 * Keeps a distance reading fresh from one background thread. VL53L0X_start brings the shared bus
 * up and creates the thread, which initialises the sensor, applies the long-range settings and
 * then alternates measurement and pause. Each result lands in dist_mm, which the getter reads
 * without touching the bus. VL53L0X_stop joins the thread, so a later start runs the whole
 * bring-up again.
 */
#include "sensors/VL53L0X/VL53L0X.h"

#include "ch.h"
#include "i2c_bus.h"
#include "sensors/proximity.h"

namespace {

// The sensor's address in the API's 8-bit form: 0x29 on the bus.
constexpr uint8_t kDeviceAddress = 0x52;
constexpr systime_t kPause = MS2ST(100);

VL53L0X_Dev_t device;
// Written by the measuring thread and read by callers of the getter; a 16-bit value is loaded in
// one access, so no lock is taken. It keeps its last value across a stop.
volatile uint16_t dist_mm = 0;
volatile bool VL53L0X_configured = false;
thread_t* distThd = nullptr;
THD_WORKING_AREA(waVL53L0XThd, 512);

THD_FUNCTION(VL53L0XThd, arg) {
  (void)arg;
  chRegSetThreadName("VL53L0x Thd");
  device.I2cDevAddr = kDeviceAddress;
  if (VL53L0X_init(&device) == VL53L0X_ERROR_NONE) {
    // Measuring goes on whatever the configuration gave.
    VL53L0X_configAccuracy(&device, VL53L0X_LONG_RANGE);
    VL53L0X_configured = true;
  }
  // Runs even after a failed bring-up: the thread then just sleeps, and VL53L0X_stop can still end
  // and join it.
  while (!chThdShouldTerminateX()) {
    if (VL53L0X_configured) {
      tof_measuring = true;
      VL53L0X_PerformSingleMeasurement(&device);
      VL53L0X_GetRangingMeasurementData(&device, &device.Data.LastRangeMeasure);
      dist_mm = device.Data.LastRangeMeasure.RangeMilliMeter;
    }
    // The pause comes on top of the measuring time: with the 33 ms budget of long range, a round
    // takes about 133 ms.
    chThdSleep(kPause);
  }
  VL53L0X_StopMeasurement(&device);
}

}  // namespace

// The steps build on one another, so a failure skips the rest. The SPAD and calibration results
// are fetched because the API wants somewhere to put them; they are not kept here.
VL53L0X_Error VL53L0X_init(VL53L0X_Dev_t* device) {
  uint32_t ref_spad_count = 0;
  uint8_t aperture_spads = 0;
  uint8_t vhv_settings = 0, phase_cal = 0;
  VL53L0X_Error status = VL53L0X_DataInit(device);
  if (status == VL53L0X_ERROR_NONE) status = VL53L0X_GetDeviceInfo(device, &device->DeviceInfo);
  if (status == VL53L0X_ERROR_NONE) status = VL53L0X_StaticInit(device);
  if (status == VL53L0X_ERROR_NONE)
    status = VL53L0X_PerformRefSpadManagement(device, &ref_spad_count, &aperture_spads);
  if (status == VL53L0X_ERROR_NONE) status = VL53L0X_PerformRefCalibration(device, &vhv_settings, &phase_cal);
  return status;
}

VL53L0X_Error VL53L0X_configAccuracy(VL53L0X_Dev_t* device, VL53L0X_AccuracyMode accuracy) {
  VL53L0X_Error status = VL53L0X_SetLimitCheckEnable(device, VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE, 1);
  // An unknown mode takes precedence over the transfer error: mode 4 gives
  // VL53L0X_ERROR_INVALID_PARAMS even if this call failed.
  if (status != VL53L0X_ERROR_NONE) return accuracy > VL53L0X_HIGH_SPEED ? VL53L0X_ERROR_INVALID_PARAMS : status;
  status = VL53L0X_SetLimitCheckEnable(device, VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE, 1);

  // The meaning of a and b depends on kind: check and on/off flag, check and limit, budget in
  // microseconds (b unused), or pulse type and period.
  struct Step {
    enum Kind { kEnable, kLimit, kBudget, kVcsel } kind;
    uint32_t a, b;
  };
  // Each mode's settings, applied in order while they succeed.
  static constexpr Step kDefault[] = {
      {Step::kEnable, VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD, 1},
      {Step::kLimit, VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD, 0x8D4},
  };
  // Limits are 16.16 fixed point: 0x4000 / 65536 is a signal rate of 0.25 MCPS, and 0x120000 /
  // 65536 a sigma of 18 mm.
  static constexpr Step kHighAccuracy[] = {
      {Step::kLimit, VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE, 0x4000},
      {Step::kLimit, VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE, 0x120000},
      {Step::kBudget, 200000, 0},
  };
  // Weaker echoes and more spread are accepted here: 0x1999 is about 0.1 MCPS and 0x3C0000 is 60
  // mm.
  static constexpr Step kLongRange[] = {
      {Step::kLimit, VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE, 0x1999},
      {Step::kLimit, VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE, 0x3C0000},
      {Step::kBudget, 33000, 0},
      {Step::kVcsel, VL53L0X_VCSEL_PERIOD_PRE_RANGE, 18},
      {Step::kVcsel, VL53L0X_VCSEL_PERIOD_FINAL_RANGE, 14},
  };
  static constexpr Step kHighSpeed[] = {
      {Step::kLimit, VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE, 0x4000},
      {Step::kLimit, VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE, 0x200000},
      {Step::kBudget, 30000, 0},
  };
  const Step* steps;
  size_t count;
  switch (accuracy) {
    case VL53L0X_DEFAULT_MODE: steps = kDefault; count = sizeof kDefault / sizeof kDefault[0]; break;
    case VL53L0X_HIGH_ACCURACY: steps = kHighAccuracy; count = sizeof kHighAccuracy / sizeof kHighAccuracy[0]; break;
    case VL53L0X_LONG_RANGE: steps = kLongRange; count = sizeof kLongRange / sizeof kLongRange[0]; break;
    case VL53L0X_HIGH_SPEED: steps = kHighSpeed; count = sizeof kHighSpeed / sizeof kHighSpeed[0]; break;
    default: return VL53L0X_ERROR_INVALID_PARAMS;
  }
  // A failure of the second limit check above is caught here too: no step runs and its status is
  // returned.
  for (size_t i = 0; i < count && status == VL53L0X_ERROR_NONE; ++i) {
    const Step& s = steps[i];
    switch (s.kind) {
      case Step::kEnable:
        status = VL53L0X_SetLimitCheckEnable(device, static_cast<uint16_t>(s.a), static_cast<uint8_t>(s.b));
        break;
      case Step::kLimit:
        status = VL53L0X_SetLimitCheckValue(device, static_cast<uint16_t>(s.a), s.b);
        break;
      case Step::kBudget:
        status = VL53L0X_SetMeasurementTimingBudgetMicroSeconds(device, s.a);
        break;
      case Step::kVcsel:
        status = VL53L0X_SetVcselPulsePeriod(device, static_cast<VL53L0X_VcselPeriod>(s.a), static_cast<uint8_t>(s.b));
        break;
    }
  }
  return status;
}

void VL53L0X_start(void) {
  // A second thread would run on the same static working area and destroy the first one's stack.
  if (distThd != nullptr) return;
  i2c_start();
  distThd = chThdCreateStatic(waVL53L0XThd, sizeof waVL53L0XThd, NORMALPRIO + 10, VL53L0XThd, nullptr);
}

void VL53L0X_stop(void) {
  if (distThd == nullptr) return;
  chThdTerminate(distThd);
  chThdWait(distThd);
  // Reset only after the join, as the thread may still set the flag during its bring-up. The bus
  // stays up for its other users.
  distThd = nullptr;
  VL53L0X_configured = false;
}

uint16_t VL53L0X_get_dist_mm(void) { return dist_mm; }
