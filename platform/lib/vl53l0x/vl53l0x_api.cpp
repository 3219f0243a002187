/*
 * Drives a VL53L0X ranging sensor through register reads and writes, keeping the settings it needs
 * for later arithmetic in Dev->Data. VL53L0X_DataInit fills that cache with defaults and must come
 * first; VL53L0X_StaticInit then writes the sequence and limits from it and reads pulse periods
 * and timeouts back into it. The timing functions rest on those values, converting microseconds to
 * the sensor's macro periods. A measurement runs from start, through polling for data ready, to
 * reading the result, which is then checked against the cached limits. Errors from the bus
 * functions pass straight up through CHECK.
 */
#include "vl53l0x/vl53l0x_api.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Registers.
constexpr uint8_t kSysrangeStart = 0x00;
constexpr uint8_t kSequenceConfig = 0x01;
constexpr uint8_t kInterMeasurement = 0x04;
constexpr uint8_t kInterruptConfig = 0x0A;
constexpr uint8_t kInterruptClear = 0x0B;
constexpr uint8_t kInterruptStatus = 0x13;
constexpr uint8_t kResultRange = 0x14;
constexpr uint8_t kSignalLimit = 0x44;
constexpr uint8_t kMsrcTimeout = 0x46;
constexpr uint8_t kPreVcsel = 0x50;
constexpr uint8_t kPreTimeout = 0x51;
constexpr uint8_t kFinalVcsel = 0x70;
constexpr uint8_t kFinalTimeout = 0x71;
constexpr uint8_t kGpioActiveHigh = 0x84;
constexpr uint8_t kPadConfig = 0x89;
constexpr uint8_t kSpadEnables = 0xB0;
constexpr uint8_t kRefRate = 0xB6;
constexpr uint8_t kIdentity = 0xC0;
constexpr uint8_t kVhvResult = 0xCB;
constexpr uint8_t kPhaseResult = 0xEE;

// Expected contents of the first two identity bytes, not register addresses; that 0xEE is also the
// address of kPhaseResult has no bearing here.
constexpr uint8_t kModelId = 0xEE;
constexpr uint8_t kModuleType = 0xAA;

// SYSRANGE_START.
constexpr uint8_t kStartSingle = 0x01;
constexpr uint8_t kStartBackToBack = 0x02;
constexpr uint8_t kStartTimed = 0x04;

// Sequence steps.
constexpr uint8_t kStepVhv = 0x01;
constexpr uint8_t kStepPhase = 0x02;
constexpr uint8_t kStepMsrc = 0x04;
constexpr uint8_t kStepDss = 0x08;
constexpr uint8_t kStepTcc = 0x10;
constexpr uint8_t kStepPre = 0x40;
constexpr uint8_t kStepFinal = 0x80;
// DSS, pre-range and final range; TCC and MSRC add little for ranging.
constexpr uint8_t kDefaultSequence = kStepDss | kStepPre | kStepFinal;

// Serves twice: as the interrupt source written to kInterruptConfig, and as the value that
// VL53L0X_GetMeasurementDataReady expects in the low three status bits. The two uses have to stay
// equal.
constexpr uint8_t kGpioNewSampleReady = 0x04;

// The sequence's fixed costs, µs.
constexpr uint32_t kStartOverheadUs = 2000;
constexpr uint32_t kEndOverheadUs = 1000;
constexpr uint32_t kStepOverheadUs = 600;

// One enable bit per SPAD, so the map written at kSpadEnables is 48 / 8 = 6 bytes.
constexpr int kRefSpads = 48;
constexpr uint16_t kRefTargetRate = 20 * 128;  // 20 MCPS, 9.7

// Device status (bits 6:3 of RESULT_RANGE_STATUS) to RangeStatus.
uint8_t range_status(uint8_t device_status) {
  // Only device status 11 becomes VALID, and only VALID results go on to the software limit
  // checks. Codes without a case are reported as a hardware failure.
  switch (device_status) {
    case 11: return VL53L0X_RANGESTATUS_VALID;
    case 6: return VL53L0X_RANGESTATUS_SIGNAL_FAIL;
    case 8: return VL53L0X_RANGESTATUS_MIN_RANGE_FAIL;
    case 4: return VL53L0X_RANGESTATUS_PHASE_FAIL;
    case 0: return VL53L0X_RANGESTATUS_NONE;
    default: return VL53L0X_RANGESTATUS_HARDWARE_FAIL;
  }
}

// Guards the limit arrays: the id is used directly as an index into LimitChecksEnable and
// LimitChecksValue, so every limit function calls this first.
bool valid_check(uint16_t id) {
  return id == VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE || id == VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE ||
         id == VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD;
}

// Converts 16.16 to 9.7 by dropping nine fraction bits, with 0x100 added to round to nearest. For
// example 0x4000 (0.25) gives 0x4100 >> 9 = 32, which is 32 / 128. Rates of 512 and up do not fit
// in 9.7 and saturate at 0xFFFF.
uint16_t to_9_7(FixPoint1616_t v) {
  const uint32_t r = (v + 0x100) >> 9;
  return static_cast<uint16_t>(r > 0xFFFF ? 0xFFFF : r);
}
FixPoint1616_t from_9_7(uint16_t v) { return static_cast<FixPoint1616_t>(v) << 9; }

// One macro period, ns: 2304 PLL periods of 1.655 ns per VCSEL pclk.
uint32_t macro_period_ns(uint8_t pclks) { return (2304U * pclks * 1655U + 500U) / 1000U; }

// Multiplies in 64 bits, since at 14 pclks (53384 ns per period) the product passes 32 bits from
// about 80000 periods. The added 500 rounds to the nearest microsecond: 38 periods are 2028592 ns,
// so 2029 µs.
uint32_t macros_to_us(uint32_t macros, uint8_t pclks) {
  return static_cast<uint32_t>((static_cast<uint64_t>(macros) * macro_period_ns(pclks) + 500) / 1000);
}
// Inverse of macros_to_us, also rounded to nearest. The period is the divisor, so pclks must be
// non-zero; after VL53L0X_DataInit the cached pulse periods are zero until VL53L0X_StaticInit
// reads them.
uint32_t us_to_macros(uint32_t us, uint8_t pclks) {
  const uint32_t period = macro_period_ns(pclks);
  return static_cast<uint32_t>((static_cast<uint64_t>(us) * 1000 + period / 2) / period);
}

// Timeout registers hold (mantissa << exponent) + 1 macro periods.
// An exponent beyond 16 is more than any sequence holds: taken as 16.
uint32_t decode_timeout(uint16_t reg) {
  // The high byte is the exponent, the low byte the mantissa. With the exponent capped at 16 the
  // largest result is (255 << 16) + 1 = 16711681, so the shift stays within 32 bits.
  const int exponent = (reg >> 8) > 16 ? 16 : reg >> 8;
  return (static_cast<uint32_t>(reg & 0xFF) << exponent) + 1;
}
// Halves the count less one until it fits the 8-bit mantissa, counting the halvings as the
// exponent. Dropped bits round down, so the encoded timeout never exceeds the one asked for: 1000
// gives 999, 499, 249 with exponent 2, hence 0x02F9, which decodes to 997. Zero has no exact form
// and is written as 0, which decodes to 1.
uint16_t encode_timeout(uint32_t macros) {
  if (macros == 0) return 0;
  uint32_t m = macros - 1;
  uint16_t e = 0;
  while (m > 0xFF) {
    m >>= 1;
    ++e;
  }
  return static_cast<uint16_t>(e << 8 | m);
}

// The register holds half the period less one: 14 pclks are stored as 6, and vcsel_pclks turns 6
// back into 14. Odd periods cannot be represented, which is why VL53L0X_SetVcselPulsePeriod
// refuses them.
uint8_t vcsel_reg(uint8_t pclks) { return static_cast<uint8_t>(pclks / 2 - 1); }
uint8_t vcsel_pclks(uint8_t reg) { return static_cast<uint8_t>((reg + 1) * 2); }

// Returns from the enclosing function on the first error, so the statements after a failed call,
// cache updates among them, do not run. The do/while wrapper makes it a single statement, which
// the unbraced ifs below depend on.
#define CHECK(call)                                       \
  do {                                                    \
    const VL53L0X_Error status_ = (call);                 \
    if (status_ != VL53L0X_ERROR_NONE) return status_;    \
  } while (0)

// Every step except the final range, with the sequence's fixed costs.
uint32_t used_without_final(const VL53L0X_DevData_t& d) {
  // With the default sequence this comes to 3000 for start and end, 3 x 600 for the steps, plus
  // the MSRC and pre-range timeouts: 4800 µs and the two timeouts.
  uint32_t used = kStartOverheadUs + kEndOverheadUs;
  // TCC, DSS and MSRC share one timeout, so each enabled step of the three adds the same MSRC
  // duration.
  for (uint8_t step : {kStepTcc, kStepDss, kStepMsrc})
    if (d.SequenceConfig & step) used += kStepOverheadUs + d.MsrcTimeoutMicroSeconds;
  if (d.SequenceConfig & kStepPre) used += kStepOverheadUs + d.PreRangeTimeoutMicroSeconds;
  if (d.SequenceConfig & kStepFinal) used += kStepOverheadUs;
  return used;
}

// Gives the final range whatever the other steps leave of the budget. With 9829 µs used, a budget
// of 33000 leaves 23171 µs; at 10 pclks (38131 ns) that is 608 macro periods, encoded as 0x0297.
// The budget is cached only after the register write succeeds.
VL53L0X_Error apply_timing_budget(VL53L0X_DEV Dev, uint32_t budget_us) {
  VL53L0X_DevData_t& d = Dev->Data;
  const uint32_t used = used_without_final(d);
  // Rejecting a budget equal to or below the used time also keeps the unsigned subtraction below
  // from wrapping.
  if (budget_us < VL53L0X_MIN_TIMING_BUDGET_US || budget_us <= used) return VL53L0X_ERROR_INVALID_PARAMS;
  if (d.SequenceConfig & kStepFinal) {
    const uint32_t macros = us_to_macros(budget_us - used, d.FinalRangeVcselPclks);
    CHECK(VL53L0X_WrWord(Dev, kFinalTimeout, encode_timeout(macros)));
  }
  d.CurrentParameters.MeasurementTimingBudgetMicroSeconds = budget_us;
  return VL53L0X_ERROR_NONE;
}

// Polls until `done` says so, or gives up.
template <class Done>
VL53L0X_Error poll(VL53L0X_DEV Dev, Done done) {
  // The condition is tested before the first delay, so a sensor that is already done costs no
  // wait. An error from `done` ends the loop at once, whatever it stored in `finished`.
  for (int loop = 0; loop < VL53L0X_MAX_LOOP; ++loop) {
    bool finished = false;
    CHECK(done(&finished));
    if (finished) return VL53L0X_ERROR_NONE;
    CHECK(VL53L0X_PollingDelay(Dev));
  }
  return VL53L0X_ERROR_TIME_OUT;
}

VL53L0X_Error wait_data_ready(VL53L0X_DEV Dev) {
  return poll(Dev, [Dev](bool* finished) {
    uint8_t ready = 0;
    // Any error is handed back to poll, whose CHECK looks at it before the flag.
    const VL53L0X_Error s = VL53L0X_GetMeasurementDataReady(Dev, &ready);
    *finished = ready != 0;
    return s;
  });
}

// One start with the sequence given, waited for and acknowledged; the
// previous sequence is put back.
VL53L0X_Error run_sequence(VL53L0X_DEV Dev, uint8_t sequence) {
  // The order matters: the sequence must be in place before the start, and a ready flag left by an
  // earlier measurement must be cleared, or the wait would end at once on old data.
  CHECK(VL53L0X_WrByte(Dev, kSequenceConfig, sequence));
  CHECK(VL53L0X_ClearInterruptMask(Dev, 0));
  CHECK(VL53L0X_WrByte(Dev, kSysrangeStart, kStartSingle));
  CHECK(wait_data_ready(Dev));
  CHECK(VL53L0X_ClearInterruptMask(Dev, 0));
  // Restores from the cache rather than from a value read beforehand, so SequenceConfig has to
  // mirror what the register normally holds.
  return VL53L0X_WrByte(Dev, kSequenceConfig, Dev->Data.SequenceConfig);
}

VL53L0X_Error calibrate_phase(VL53L0X_DEV Dev, uint8_t* phase) {
  CHECK(run_sequence(Dev, kStepPhase));
  return VL53L0X_RdByte(Dev, kPhaseResult, phase);
}

VL53L0X_Error enable_ref_spads(VL53L0X_DEV Dev, int count) {
  uint8_t map[kRefSpads / 8] = {};
  // Sets the lowest `count` bits, filling byte by byte: 12 gives 0xFF, 0x0F and four zero bytes.
  // `count` must not exceed kRefSpads, the size of the map.
  for (int i = 0; i < count; ++i) map[i / 8] = static_cast<uint8_t>(map[i / 8] | 1U << (i % 8));
  return VL53L0X_WriteMulti(Dev, kSpadEnables, map, sizeof map);
}

VL53L0X_Error reference_rate(VL53L0X_DEV Dev, int count, uint16_t* rate) {
  // Each probe replaces the whole enable map, then runs a pre-range step alone and reads the rate
  // it produced, in 9.7 format.
  CHECK(enable_ref_spads(Dev, count));
  CHECK(run_sequence(Dev, kStepPre));
  return VL53L0X_RdWord(Dev, kRefRate, rate);
}

// The noise of a range, as the signal and ambient rates and the final
// range's integration time give it (mm).
float sigma_estimate(float signal, float ambient, uint32_t final_timeout_us) {
  // Without signal or integration time there is no estimate, and the division below would fail.
  // The large value returned instead exceeds any ordinary sigma limit and still fits 16.16 once
  // scaled.
  if (signal <= 0.0f || final_timeout_us == 0) return 65535.0f;
  // The shot term falls as the signal grows, rises with ambient light, and is scaled by the square
  // root of 20000 / timeout. It is added in quadrature to a fixed 1.5 mm, which is therefore the
  // lowest result. Signal 4, no ambient and 20000 µs give a term of 3.75 and a sigma of about 4.04
  // mm.
  const float shot = 7.5f * std::sqrt(signal + ambient) / signal;
  return std::sqrt(1.5f * 1.5f + shot * shot * (20000.0f / static_cast<float>(final_timeout_us)));
}

}  // namespace

VL53L0X_Error VL53L0X_DataInit(VL53L0X_DEV Dev) {
  VL53L0X_DevData_t& d = Dev->Data;
  // Everything cached is lost here, including pulse periods and timeouts, so VL53L0X_StaticInit
  // has to run again afterwards to read them back.
  std::memset(&d, 0, sizeof d);
  VL53L0X_DeviceParameters_t& p = d.CurrentParameters;
  p.DeviceMode = VL53L0X_DEVICEMODE_SINGLE_RANGING;
  p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE] = 1;
  // Limits are 16.16: 18 << 16 is 18 mm.
  p.LimitChecksValue[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE] = 18 << 16;
  p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE] = 1;
  p.LimitChecksValue[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE] = 0x4000;  // 0.25 MCPS
  d.LastRangeMeasure.RangeStatus = VL53L0X_RANGESTATUS_NONE;
  d.SequenceConfig = kDefaultSequence;
  // 2.8 V I/O.
  return VL53L0X_UpdateByte(Dev, kPadConfig, 0xFE, 0x01);
}

VL53L0X_Error VL53L0X_GetDeviceInfo(VL53L0X_DEV Dev, VL53L0X_DeviceInfo_t* info) {
  if (info == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  uint8_t id[3];
  CHECK(VL53L0X_ReadMulti(Dev, kIdentity, id, sizeof id));
  // Checked before `info` is touched, so a device with another identity leaves the caller's
  // structure as it was.
  if (id[0] != kModelId || id[1] != kModuleType) return VL53L0X_ERROR_NOT_SUPPORTED;
  std::memset(info, 0, sizeof *info);
  std::strcpy(info->Name, "VL53L0X");
  std::strcpy(info->Type, "VL53L0X");
  info->ProductType = id[0];
  // The revision byte packs major in the high nibble and minor in the low one: 0x10 is 1.0.
  info->ProductRevisionMajor = static_cast<uint8_t>(id[2] >> 4);
  info->ProductRevisionMinor = static_cast<uint8_t>(id[2] & 0x0F);
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_StaticInit(VL53L0X_DEV Dev) {
  VL53L0X_DevData_t& d = Dev->Data;
  CHECK(VL53L0X_WrByte(Dev, kInterruptConfig, kGpioNewSampleReady));
  CHECK(VL53L0X_UpdateByte(Dev, kGpioActiveHigh, 0xEF, 0x00));  // GPIO1 active low
  CHECK(VL53L0X_ClearInterruptMask(Dev, 0));
  // The sequence comes from the cache that VL53L0X_DataInit filled; run without it, this would
  // write whatever the structure held.
  CHECK(VL53L0X_WrByte(Dev, kSequenceConfig, d.SequenceConfig));

  uint8_t pre = 0, fin = 0, msrc = 0;
  uint16_t pre_timeout = 0, final_timeout = 0;
  CHECK(VL53L0X_RdByte(Dev, kPreVcsel, &pre));
  CHECK(VL53L0X_RdByte(Dev, kFinalVcsel, &fin));
  CHECK(VL53L0X_RdByte(Dev, kMsrcTimeout, &msrc));
  CHECK(VL53L0X_RdWord(Dev, kPreTimeout, &pre_timeout));
  CHECK(VL53L0X_RdWord(Dev, kFinalTimeout, &final_timeout));
  // The pulse periods come first because the conversions below need them. MSRC is timed in
  // pre-range macro periods, so it uses the pre-range pulse period as well.
  d.PreRangeVcselPclks = vcsel_pclks(pre);
  d.FinalRangeVcselPclks = vcsel_pclks(fin);
  // The MSRC register is a plain byte holding periods less one, without the mantissa and exponent
  // of the other two timeouts.
  d.MsrcTimeoutMicroSeconds = macros_to_us(msrc + 1U, d.PreRangeVcselPclks);
  d.PreRangeTimeoutMicroSeconds = macros_to_us(decode_timeout(pre_timeout), d.PreRangeVcselPclks);
  // The budget is derived from the device's own settings, not chosen: fixed costs and step
  // timeouts plus the final-range timeout. It needs the two cached durations set just above.
  d.CurrentParameters.MeasurementTimingBudgetMicroSeconds =
      used_without_final(d) + macros_to_us(decode_timeout(final_timeout), d.FinalRangeVcselPclks);

  const VL53L0X_DeviceParameters_t& p = d.CurrentParameters;
  const bool signal_check = p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE] != 0;
  return VL53L0X_WrWord(
      Dev, kSignalLimit,
      signal_check ? to_9_7(p.LimitChecksValue[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE]) : 0);
}

VL53L0X_Error VL53L0X_PerformRefSpadManagement(VL53L0X_DEV Dev, uint32_t* refSpadCount, uint8_t* isApertureSpads) {
  if (refSpadCount == nullptr || isApertureSpads == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  // The rate grows with every SPAD enabled: find the fewest that reach the
  // target, by halving.
  uint16_t rate = 0;
  // Probing all SPADs first settles whether the target can be met at all, and gives the search its
  // starting condition: `high` is known to reach the target.
  CHECK(reference_rate(Dev, kRefSpads, &rate));
  if (rate < kRefTargetRate) return VL53L0X_ERROR_REF_SPAD_INIT;
  int low = 1, high = kRefSpads;
  // `high` always reaches the target and every count below `low` falls short, so both meet at the
  // smallest sufficient count. If 12 are needed, the probes are 24, 12, 6, 9 and 11, ending with
  // low = high = 12.
  while (low < high) {
    const int mid = (low + high) / 2;
    CHECK(reference_rate(Dev, mid, &rate));
    if (rate >= kRefTargetRate)
      high = mid;
    else
      low = mid + 1;
  }
  // The last probe may have left another count enabled (11 in a search that ends at 12), so the
  // chosen map is written again.
  CHECK(enable_ref_spads(Dev, low));
  *refSpadCount = static_cast<uint32_t>(low);
  // The array has one kind of SPAD.
  *isApertureSpads = 0;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_PerformRefCalibration(VL53L0X_DEV Dev, uint8_t* pVhvSettings, uint8_t* pPhaseCal) {
  if (pVhvSettings == nullptr || pPhaseCal == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  // Two separate one-step runs, voltage first and phase second. Each puts the normal sequence back
  // when it completes, so ranging can follow directly.
  CHECK(run_sequence(Dev, kStepVhv));
  CHECK(VL53L0X_RdByte(Dev, kVhvResult, pVhvSettings));
  return calibrate_phase(Dev, pPhaseCal);
}

VL53L0X_Error VL53L0X_SetLimitCheckEnable(VL53L0X_DEV Dev, uint16_t id, uint8_t enable) {
  if (!valid_check(id)) return VL53L0X_ERROR_INVALID_PARAMS;
  VL53L0X_DeviceParameters_t& p = Dev->Data.CurrentParameters;
  // The signal rate is checked by the sensor itself: 0 turns its check off.
  if (id == VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE)
    CHECK(VL53L0X_WrWord(Dev, kSignalLimit, enable ? to_9_7(p.LimitChecksValue[id]) : 0));
  // Stored as 0 or 1 whatever non-zero value was passed. For the signal rate, the register write
  // above must succeed first, so the cached flag does not get ahead of the sensor.
  p.LimitChecksEnable[id] = enable ? 1 : 0;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_GetLimitCheckEnable(VL53L0X_DEV Dev, uint16_t id, uint8_t* pLimitCheckEnable) {
  if (!valid_check(id) || pLimitCheckEnable == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  *pLimitCheckEnable = Dev->Data.CurrentParameters.LimitChecksEnable[id];
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_SetLimitCheckValue(VL53L0X_DEV Dev, uint16_t id, FixPoint1616_t value) {
  if (!valid_check(id)) return VL53L0X_ERROR_INVALID_PARAMS;
  VL53L0X_DeviceParameters_t& p = Dev->Data.CurrentParameters;
  // While the signal check is off, the register must stay 0, so a new limit is only cached;
  // VL53L0X_SetLimitCheckEnable writes it when the check is turned on. The other two limits exist
  // only in the cache and take effect when a result is read.
  if (id == VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE && p.LimitChecksEnable[id])
    CHECK(VL53L0X_WrWord(Dev, kSignalLimit, to_9_7(value)));
  p.LimitChecksValue[id] = value;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_GetLimitCheckValue(VL53L0X_DEV Dev, uint16_t id, FixPoint1616_t* pLimitCheckValue) {
  if (!valid_check(id) || pLimitCheckValue == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  *pLimitCheckValue = Dev->Data.CurrentParameters.LimitChecksValue[id];
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_SetMeasurementTimingBudgetMicroSeconds(VL53L0X_DEV Dev, uint32_t budget) {
  return apply_timing_budget(Dev, budget);
}

VL53L0X_Error VL53L0X_GetMeasurementTimingBudgetMicroSeconds(VL53L0X_DEV Dev, uint32_t* budget) {
  if (budget == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  *budget = Dev->Data.CurrentParameters.MeasurementTimingBudgetMicroSeconds;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_SetVcselPulsePeriod(VL53L0X_DEV Dev, VL53L0X_VcselPeriod type, uint8_t pclks) {
  VL53L0X_DevData_t& d = Dev->Data;
  const bool pre = type == VL53L0X_VCSEL_PERIOD_PRE_RANGE;
  if (!pre && type != VL53L0X_VCSEL_PERIOD_FINAL_RANGE) return VL53L0X_ERROR_INVALID_PARAMS;
  // Accepted periods are the even values 12 to 18 for the pre-range and 8 to 14 for the final
  // range.
  const uint8_t low = pre ? 12 : 8, high = pre ? 18 : 14;
  if (pclks % 2 != 0 || pclks < low || pclks > high) return VL53L0X_ERROR_INVALID_PARAMS;

  CHECK(VL53L0X_WrByte(Dev, pre ? kPreVcsel : kFinalVcsel, vcsel_reg(pclks)));
  if (pre) {
    // Same durations in the new macro periods.
    d.PreRangeVcselPclks = pclks;
    // The timeout registers count macro periods, whose length changes with the pulse period. The
    // cached microseconds are the reference and stay unchanged, so repeated period changes do not
    // pile up rounding errors.
    const uint32_t msrc = us_to_macros(d.MsrcTimeoutMicroSeconds, pclks);
    // Periods less one, clamped to a byte: 0 and 1 both give 0, while 256 and above give 255.
    CHECK(VL53L0X_WrByte(Dev, kMsrcTimeout, static_cast<uint8_t>(msrc < 1 ? 0 : (msrc > 256 ? 255 : msrc - 1))));
    CHECK(VL53L0X_WrWord(Dev, kPreTimeout, encode_timeout(us_to_macros(d.PreRangeTimeoutMicroSeconds, pclks))));
  } else {
    d.FinalRangeVcselPclks = pclks;
  }
  // Recomputes the final-range timeout: after a final-range change its macro periods have a new
  // length, though the total budget is meant to stay the same.
  CHECK(apply_timing_budget(Dev, d.CurrentParameters.MeasurementTimingBudgetMicroSeconds));
  // The phase calibration belongs to the periods it was made with.
  uint8_t phase = 0;
  // The value read is dropped; the calibration is run for its effect on the sensor.
  return calibrate_phase(Dev, &phase);
}

VL53L0X_Error VL53L0X_GetVcselPulsePeriod(VL53L0X_DEV Dev, VL53L0X_VcselPeriod type, uint8_t* pclks) {
  if (pclks == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  if (type == VL53L0X_VCSEL_PERIOD_PRE_RANGE)
    *pclks = Dev->Data.PreRangeVcselPclks;
  else if (type == VL53L0X_VCSEL_PERIOD_FINAL_RANGE)
    *pclks = Dev->Data.FinalRangeVcselPclks;
  else
    return VL53L0X_ERROR_INVALID_PARAMS;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_SetDeviceMode(VL53L0X_DEV Dev, VL53L0X_DeviceModes mode) {
  if (mode != VL53L0X_DEVICEMODE_SINGLE_RANGING && mode != VL53L0X_DEVICEMODE_CONTINUOUS_RANGING &&
      mode != VL53L0X_DEVICEMODE_CONTINUOUS_TIMED_RANGING)
    return VL53L0X_ERROR_INVALID_PARAMS;
  // Nothing is sent to the sensor here; the mode takes effect at the next
  // VL53L0X_StartMeasurement.
  Dev->Data.CurrentParameters.DeviceMode = mode;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_GetDeviceMode(VL53L0X_DEV Dev, VL53L0X_DeviceModes* mode) {
  if (mode == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  *mode = Dev->Data.CurrentParameters.DeviceMode;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_SetInterMeasurementPeriodMilliSeconds(VL53L0X_DEV Dev, uint32_t ms) {
  // Most significant byte first, so 100 ms goes out as 00 00 00 64 (hex).
  uint8_t bytes[4] = {static_cast<uint8_t>(ms >> 24), static_cast<uint8_t>(ms >> 16), static_cast<uint8_t>(ms >> 8),
                      static_cast<uint8_t>(ms)};
  CHECK(VL53L0X_WriteMulti(Dev, kInterMeasurement, bytes, sizeof bytes));
  Dev->Data.CurrentParameters.InterMeasurementPeriodMilliSeconds = ms;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_GetInterMeasurementPeriodMilliSeconds(VL53L0X_DEV Dev, uint32_t* ms) {
  if (ms == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  CHECK(VL53L0X_RdDWord(Dev, kInterMeasurement, ms));
  // The device's value replaces the cached one, so the cache follows the register even if it was
  // changed elsewhere.
  Dev->Data.CurrentParameters.InterMeasurementPeriodMilliSeconds = *ms;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_StartMeasurement(VL53L0X_DEV Dev) {
  // Drops a ready flag left from the previous result, so the next wait sees only a new sample.
  // VL53L0X_PerformSingleMeasurement leaves that flag set and relies on this.
  CHECK(VL53L0X_ClearInterruptMask(Dev, 0));
  switch (Dev->Data.CurrentParameters.DeviceMode) {
    // The two continuous modes return right after the start write; only a single measurement waits
    // for its start bit to clear.
    case VL53L0X_DEVICEMODE_CONTINUOUS_RANGING:
      return VL53L0X_WrByte(Dev, kSysrangeStart, kStartBackToBack);
    case VL53L0X_DEVICEMODE_CONTINUOUS_TIMED_RANGING:
      return VL53L0X_WrByte(Dev, kSysrangeStart, kStartTimed);
    default:
      break;
  }
  CHECK(VL53L0X_WrByte(Dev, kSysrangeStart, kStartSingle));
  // The start bit clears once the sensor has begun.
  return poll(Dev, [Dev](bool* finished) {
    uint8_t start = 0;
    const VL53L0X_Error s = VL53L0X_RdByte(Dev, kSysrangeStart, &start);
    *finished = (start & kStartSingle) == 0;
    return s;
  });
}

VL53L0X_Error VL53L0X_StopMeasurement(VL53L0X_DEV Dev) {
  CHECK(VL53L0X_WrByte(Dev, kSysrangeStart, 0x00));
  return VL53L0X_ClearInterruptMask(Dev, 0);
}

VL53L0X_Error VL53L0X_GetMeasurementDataReady(VL53L0X_DEV Dev, uint8_t* ready) {
  if (ready == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  uint8_t status = 0;
  // Reading the status does not acknowledge it: the caller clears the interrupt with
  // VL53L0X_ClearInterruptMask once the result has been taken.
  CHECK(VL53L0X_RdByte(Dev, kInterruptStatus, &status));
  *ready = (status & 0x07) == kGpioNewSampleReady ? 1 : 0;
  return VL53L0X_ERROR_NONE;
}

VL53L0X_Error VL53L0X_ClearInterruptMask(VL53L0X_DEV Dev, uint32_t InterruptMask) {
  (void)InterruptMask;  // the range interrupt is the only one
  return VL53L0X_WrByte(Dev, kInterruptClear, 0x01);
}

// Returns once a sample is ready but does not fetch it; VL53L0X_GetRangingMeasurementData does
// that. It also leaves the cached mode at single ranging, so a continuous mode has to be set
// again.
VL53L0X_Error VL53L0X_PerformSingleMeasurement(VL53L0X_DEV Dev) {
  CHECK(VL53L0X_SetDeviceMode(Dev, VL53L0X_DEVICEMODE_SINGLE_RANGING));
  CHECK(VL53L0X_StartMeasurement(Dev));
  return wait_data_ready(Dev);
}

VL53L0X_Error VL53L0X_GetRangingMeasurementData(VL53L0X_DEV Dev, VL53L0X_RangingMeasurementData_t* out) {
  if (out == nullptr) return VL53L0X_ERROR_INVALID_PARAMS;
  uint8_t b[12];
  // One read covers status at byte 0, SPAD count at 2, signal rate at 6, ambient rate at 8 and
  // range at 10, the words being big-endian.
  CHECK(VL53L0X_ReadMulti(Dev, kResultRange, b, sizeof b));
  const VL53L0X_DevData_t& d = Dev->Data;
  const VL53L0X_DeviceParameters_t& p = d.CurrentParameters;
  auto be16 = [&b](int at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); };

  // Built in a local, so neither `out` nor LastRangeMeasure changes if the read above fails.
  VL53L0X_RangingMeasurementData_t m = {};
  m.MeasurementTimeUsec = p.MeasurementTimingBudgetMicroSeconds;
  m.EffectiveSpadRtnCount = be16(2);
  m.SignalRateRtnMegaCps = from_9_7(be16(6));
  m.AmbientRateRtnMegaCps = from_9_7(be16(8));
  m.RangeMilliMeter = be16(10);
  // Bits 6:3 hold the device status: 0x58 & 0x78, shifted down by 3, is 11, a valid range.
  m.RangeStatus = range_status(static_cast<uint8_t>((b[0] & 0x78) >> 3));

  const float signal = static_cast<float>(m.SignalRateRtnMegaCps) / 65536.0f;
  const float ambient = static_cast<float>(m.AmbientRateRtnMegaCps) / 65536.0f;
  // The final range's share of the budget, the same split as in apply_timing_budget. The
  // comparison avoids an unsigned wrap; 0 makes sigma_estimate return its large value.
  const uint32_t final_us =
      p.MeasurementTimingBudgetMicroSeconds > used_without_final(d)
          ? p.MeasurementTimingBudgetMicroSeconds - used_without_final(d)
          : 0;
  const float sigma = sigma_estimate(signal, ambient, final_us);
  m.SigmaMilliMeter = static_cast<FixPoint1616_t>(sigma * 65536.0f);

  // A failure reported by the sensor is kept. The software checks can only downgrade a valid
  // range, and the first that fails decides the status: sigma, then signal rate, then rate per
  // SPAD.
  if (m.RangeStatus == VL53L0X_RANGESTATUS_VALID) {
    // The SPAD count is in 8.8 format: 0x0800 is 8 SPADs, so a signal of 2 MCPS gives 0.25 per
    // SPAD for the ignore threshold. A count of zero skips that check, which would otherwise
    // divide by it.
    const float spads = static_cast<float>(m.EffectiveSpadRtnCount) / 256.0f;
    auto limit = [&p](int id) { return static_cast<float>(p.LimitChecksValue[id]) / 65536.0f; };
    if (p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE] &&
        sigma > limit(VL53L0X_CHECKENABLE_SIGMA_FINAL_RANGE))
      m.RangeStatus = VL53L0X_RANGESTATUS_SIGMA_FAIL;
    else if (p.LimitChecksEnable[VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE] &&
             signal < limit(VL53L0X_CHECKENABLE_SIGNAL_RATE_FINAL_RANGE))
      m.RangeStatus = VL53L0X_RANGESTATUS_SIGNAL_FAIL;
    else if (p.LimitChecksEnable[VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD] && spads > 0 &&
             signal / spads < limit(VL53L0X_CHECKENABLE_RANGE_IGNORE_THRESHOLD))
      m.RangeStatus = VL53L0X_RANGESTATUS_SIGNAL_FAIL;
  }
  *out = m;
  Dev->Data.LastRangeMeasure = m;
  return VL53L0X_ERROR_NONE;
}
