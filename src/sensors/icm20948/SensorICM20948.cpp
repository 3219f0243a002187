/*
 * Connects the ICM-20948 driver and its motion processor to the shared I2C bus and hands out its
 * measurements in the units and axes the callers expect. SensorICM20948_init must run first: it
 * fills the one device structure, loads the DMP image and sets periods and enables. After that,
 * SensorICM20948_read polls the driver, which calls build_sensor_event_data for the events it
 * finds; that callback parks values and ready flags in statics, and the read converts and consumes
 * them. The statics have no lock, so reads belong in one thread.
 */
#include "sensors/icm20948/SensorICM20948.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ch.h"
#include "chprintf.h"
#include "hal.h"
#include "i2c_bus.h"
#include "icm20948/dmp3_image.h"
#include "icm20948/icm20948.h"
#include "icm20948/inv_sensor_types.h"
#include "usbcfg.h"

namespace {

constexpr uint8_t I2C_Address = 0x68;
constexpr uint8_t EXPECTED_WHOAMI = 0xEA;
constexpr uint8_t kCompassAddress = 0x0C;
// A transfer of the I2C module must end within its timeout of 4 ticks,
// which counts from the tick under way and so may expire after little more
// than 3 ms: at 200 kHz, about 60 bytes. The driver is told 48 and splits
// longer transfers itself.
constexpr uint32_t kMaxTransfer = 48;
constexpr float kStandardGravity = 9.80665f;
constexpr float kDegPerRad = 57.29578f;

inv_icm20948_t icm_device;
// Null until SensorICM20948_init has run; it guards against a second init and against reads that
// come too early.
inv_icm20948_t* icm20948_instance = nullptr;

constexpr float cfg_mounting_matrix[9] = {1.f, 0, 0, 0, 1.f, 0, 0, 0, 1.f};
constexpr int32_t cfg_acc_fsr = 2;    // g
constexpr int32_t cfg_gyr_fsr = 250;  // °/s

// What the event callback left for the next read.
float accel[3];  // g
// A ready flag is raised by the callback and lowered by the read that delivers the value, so a
// sample is handed out once.
bool accel_data_ready = false;
int32_t accel_raw_data[3];
bool accel_raw_data_ready = false;
float gyro[3];  // °/s
bool gyro_data_ready = false;
int32_t gyro_raw_data[3];
bool gyro_raw_data_ready = false;
float mag[3];  // µT
bool mag_data_ready = false;
float quat9[4];  // q0..q3 as delivered
bool quat9_data_ready = false;
// Raised with each new quaternion and lowered when the angles are computed from it.
bool euler9_data_ready = false;

// Indexed by the driver's own sensor number, so the order here must follow inv_icm20948_sensor
// exactly; a shifted entry would send samples to the wrong buffer.
constexpr uint8_t convert_to_generic_ids[INV_ICM20948_SENSOR_MAX] = {
    INV_SENSOR_TYPE_ACCELEROMETER,     INV_SENSOR_TYPE_GYROSCOPE,
    INV_SENSOR_TYPE_RAW_ACCELEROMETER, INV_SENSOR_TYPE_RAW_GYROSCOPE,
    INV_SENSOR_TYPE_UNCAL_MAGNETOMETER, INV_SENSOR_TYPE_UNCAL_GYROSCOPE,
    INV_SENSOR_TYPE_BAC,               INV_SENSOR_TYPE_STEP_DETECTOR,
    INV_SENSOR_TYPE_STEP_COUNTER,      INV_SENSOR_TYPE_GAME_ROTATION_VECTOR,
    INV_SENSOR_TYPE_ROTATION_VECTOR,   INV_SENSOR_TYPE_GEOMAG_ROTATION_VECTOR,
    INV_SENSOR_TYPE_MAGNETOMETER,      INV_SENSOR_TYPE_SMD,
    INV_SENSOR_TYPE_PICK_UP_GESTURE,   INV_SENSOR_TYPE_TILT_DETECTOR,
    INV_SENSOR_TYPE_GRAVITY,           INV_SENSOR_TYPE_LINEAR_ACCELERATION,
    INV_SENSOR_TYPE_ORIENTATION,       INV_SENSOR_TYPE_B2S,
};

// The console convention: print only while a host has the USB port
// configured.
bool usb_console_active(void) { return SDU1.config != nullptr && SDU1.config->usbp->state == USB_ACTIVE; }

// The port is checked on each call: without a host the text is dropped and not kept for later.
template <class... Args>
void console(const char* fmt, Args... args) {
  if (usb_console_active()) chprintf(reinterpret_cast<BaseSequentialStream*>(&SDU1), fmt, args...);
}

// Runs inside the poll that SensorICM20948_read makes. The data is copied out at once, and if
// several events of one type arrive in a poll, the last one wins.
void build_sensor_event_data(void* context, uint8_t sensortype, uint64_t timestamp, const void* data,
                             const void* arg) {
  (void)context;
  (void)timestamp;
  (void)arg;
  // Keeps the table lookup below within bounds.
  if (sensortype >= INV_ICM20948_SENSOR_MAX) return;
  switch (convert_to_generic_ids[sensortype]) {
    case INV_SENSOR_TYPE_ACCELEROMETER:
      std::memcpy(accel, data, sizeof accel);
      accel_data_ready = true;
      break;
    case INV_SENSOR_TYPE_GYROSCOPE:
      std::memcpy(gyro, data, sizeof gyro);
      gyro_data_ready = true;
      break;
    case INV_SENSOR_TYPE_MAGNETOMETER:
      std::memcpy(mag, data, sizeof mag);
      mag_data_ready = true;
      break;
    case INV_SENSOR_TYPE_RAW_ACCELEROMETER:
      std::memcpy(accel_raw_data, data, sizeof accel_raw_data);
      accel_raw_data_ready = true;
      break;
    case INV_SENSOR_TYPE_RAW_GYROSCOPE:
      std::memcpy(gyro_raw_data, data, sizeof gyro_raw_data);
      gyro_raw_data_ready = true;
      break;
    // Both vectors share one buffer, but init enables only the nine-axis one, so they do not
    // overwrite each other.
    case INV_SENSOR_TYPE_ROTATION_VECTOR:
    case INV_SENSOR_TYPE_GEOMAG_ROTATION_VECTOR:
      std::memcpy(quat9, data, sizeof quat9);
      quat9_data_ready = true;
      euler9_data_ready = true;
      break;
    default:
      break;  // none of the others is enabled
  }
}

// The steps before the DMP image is loaded; the first failure's status.
int icm20948_sensor_setup(void) {
  int rc = inv_icm20948_soft_reset(&icm_device);
  // Preset to a value that differs from the expected id, so a read that delivers nothing cannot
  // pass for a match.
  uint8_t whoami = 0xFF;
  rc |= inv_icm20948_get_whoami(&icm_device, &whoami);
  if (whoami != EXPECTED_WHOAMI) {
    console("Bad WHOAMI value = 0x%x\n", whoami);
    return rc;
  }
  inv_icm20948_init_matrix(&icm_device);
  rc = inv_icm20948_initialize(&icm_device, dmp3_image.data(), static_cast<uint32_t>(dmp3_image.size()));
  if (rc != 0) {
    console("Icm20948 Initialization failed.\n");
    return rc;
  }
  inv_icm20948_register_aux_compass(&icm_device, INV_ICM20948_COMPASS_ID_AK09916, kCompassAddress);
  // A missing compass is reported but does not fail the setup; accelerometer and gyroscope work
  // without it.
  if (inv_icm20948_initialize_auxiliary(&icm_device) == -1) console("Compass not detected...\n");
  // The identity matrix leaves the chip's axes as they are; sign changes for the callers are made
  // in SensorICM20948_read.
  for (int i = 0; i < INV_ICM20948_SENSOR_MAX; ++i)
    inv_icm20948_set_matrix(&icm_device, cfg_mounting_matrix, static_cast<inv_icm20948_sensor>(i));
  // Raw and calibrated variants get the same range, 2 g and 250 °/s, so that their samples
  // describe the same scale.
  inv_icm20948_set_fsr(&icm_device, INV_ICM20948_SENSOR_RAW_ACCELEROMETER, &cfg_acc_fsr);
  inv_icm20948_set_fsr(&icm_device, INV_ICM20948_SENSOR_ACCELEROMETER, &cfg_acc_fsr);
  inv_icm20948_set_fsr(&icm_device, INV_ICM20948_SENSOR_RAW_GYROSCOPE, &cfg_gyr_fsr);
  inv_icm20948_set_fsr(&icm_device, INV_ICM20948_SENSOR_GYROSCOPE, &cfg_gyr_fsr);
  inv_icm20948_set_fsr(&icm_device, INV_ICM20948_SENSOR_GYROSCOPE_UNCALIBRATED, &cfg_gyr_fsr);
  inv_icm20948_init_structure(&icm_device);
  return 0;
}

// Narrowed to 16 bits without wrapping round: -(-32768) is 32767, as on
// the MPU-9250's path.
int16_t saturate16(int32_t v) { return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v)); }

// Whole milliseconds, rounded down: 50 Hz gives 20 ms, but 225 Hz gives 4 ms, which is really 250
// Hz. Zero or a negative frequency gives 0, as does anything above 1000 Hz.
uint32_t period_ms(int frequency) { return frequency > 0 ? static_cast<uint32_t>(1000 / frequency) : 0; }

}  // namespace

int idd_io_hal_read_reg(void* context, uint8_t reg, uint8_t* rbuffer, uint32_t rlen) {
  (void)context;
  // Besides the time limit, this keeps the length inside the int8_t that the bus call takes.
  if (rlen > kMaxTransfer) return -1;
  return read_reg_multi(I2C_Address, reg, rbuffer, static_cast<int8_t>(rlen));
}

int idd_io_hal_write_reg(void* context, uint8_t reg, const uint8_t* wbuffer, uint32_t wlen) {
  (void)context;
  if (wlen > kMaxTransfer) return -1;
  // The cast is needed only because write_reg_multi takes a non-const pointer.
  return write_reg_multi(I2C_Address, reg, const_cast<uint8_t*>(wbuffer), static_cast<int8_t>(wlen));
}

void inv_icm20948_sleep(int ms) {
  // The kernel does not accept a sleep of zero ticks, so zero and negative delays return at once.
  if (ms > 0) chThdSleep(MS2ST(ms));
}

// Events carry no time stamps.
uint64_t inv_icm20948_get_time_us(void) { return 0; }

// Talks to the bus directly and not through icm_device, so it can be used before
// SensorICM20948_init to find out which chip is fitted. The bus must already be running. Register
// 0 holds the id only while the chip's register bank 0 is selected, as it is after a reset.
bool SensorICM20948_ping(void) {
  uint8_t id = 0;
  if (read_reg_multi(I2C_Address, 0x00, &id, 1) != 0) {
    console("ICM-20948 not answering\n");
    return false;
  }
  console("ICM-20948 id = 0x%x\n", id);
  return id == EXPECTED_WHOAMI;
}

void SensorICM20948_init(SensorICM20948Settings settings) {
  console("Initializing ICM-20948...\n");
  // There is a single device structure, so a second call halts the system before it can wipe the
  // state in use.
  if (icm20948_instance != nullptr) chSysHalt("icm20948_instance == 0");
  std::memset(&icm_device, 0, sizeof icm_device);
  // Must follow the memset, which would erase it. The fields are context, read, write, the two
  // transfer limits and a final 0 that selects I2C over SPI.
  icm_device.serif = {nullptr, idd_io_hal_read_reg, idd_io_hal_write_reg, kMaxTransfer, kMaxTransfer, 0};
  icm20948_instance = &icm_device;
  inv_icm20948_register_aux_compass(&icm_device, INV_ICM20948_COMPASS_ID_AK09916, kCompassAddress);

  const int setup = icm20948_sensor_setup();
  const int load = inv_icm20948_load(&icm_device);
  if (setup + load < 0) {
    console("ICM20948 ERROR! (%s)\n", "Error sensor_setup/DMP loading.");
    // Start-up goes no further.
    for (;;) chThdSleep(TIME_INFINITE);
  }
  inv_icm20948_set_lowpower_or_highperformance(&icm_device, static_cast<uint8_t>(settings.mode));

  // One row per driver sensor. Gyroscope and accelerometer appear twice because
  // SensorICM20948_read delivers both converted and raw values, and both follow the same setting.
  const struct {
    inv_icm20948_sensor sensor;
    int frequency;
    bool enable;
  } sensors[] = {
      {INV_ICM20948_SENSOR_GYROSCOPE, settings.gyroscope_frequency, settings.enable_gyroscope},
      {INV_ICM20948_SENSOR_RAW_GYROSCOPE, settings.gyroscope_frequency, settings.enable_gyroscope},
      {INV_ICM20948_SENSOR_ACCELEROMETER, settings.accelerometer_frequency, settings.enable_accelerometer},
      {INV_ICM20948_SENSOR_RAW_ACCELEROMETER, settings.accelerometer_frequency, settings.enable_accelerometer},
      {INV_ICM20948_SENSOR_GEOMAGNETIC_FIELD, settings.magnetometer_frequency, settings.enable_magnetometer},
      {INV_ICM20948_SENSOR_GAME_ROTATION_VECTOR, settings.quaternion6_frequency, settings.enable_quaternion6},
      {INV_ICM20948_SENSOR_ROTATION_VECTOR, settings.quaternion9_frequency, settings.enable_quaternion9},
      {INV_ICM20948_SENSOR_GRAVITY, settings.gravity_frequency, settings.enable_gravity},
      {INV_ICM20948_SENSOR_LINEAR_ACCELERATION, settings.linearAcceleration_frequency,
       settings.enable_linearAcceleration},
      {INV_ICM20948_SENSOR_ACTIVITY_CLASSIFICATON, settings.har_frequency, settings.enable_har},
      {INV_ICM20948_SENSOR_STEP_COUNTER, settings.steps_frequency, settings.enable_steps},
  };
  // The periods are set in a pass of their own, so no sensor is switched on before its rate is
  // known. The second pass also switches off explicitly what the settings leave out.
  for (const auto& s : sensors) inv_icm20948_set_sensor_period(&icm_device, s.sensor, period_ms(s.frequency));
  for (const auto& s : sensors) inv_icm20948_enable_sensor(&icm_device, s.sensor, s.enable ? 1 : 0);
}

// Outputs may be null. A null one leaves its sample waiting for a later call, and one without a
// fresh sample keeps what the caller had in it, so callers should pass arrays that hold their
// previous values. The result is 0 on both paths.
uint8_t SensorICM20948_read(float* gyro_, float* acc_, float* temp, float* magnet, int16_t* gyro_raw,
                            int16_t* acc_raw, int16_t* gyro_offset, int16_t* acc_offset, uint8_t* status,
                            int16_t* roll, int16_t* pitch, int16_t* yaw, uint8_t* acc_accur, uint8_t* gyro_accur,
                            uint8_t* mag_accur) {
  (void)gyro_offset;
  (void)acc_offset;
  if (icm20948_instance == nullptr) return 0;
  // Has to come first: it runs the callback that fills the buffers and flags tested below.
  inv_icm20948_poll_sensor(&icm_device, nullptr, build_sensor_event_data);
  if (status != nullptr) *status = 0;
  if (acc_raw != nullptr && accel_raw_data_ready) {
    // The service's axes: the raw accelerometer with the opposite sign.
    for (int i = 0; i < 3; ++i) acc_raw[i] = saturate16(-accel_raw_data[i]);
    accel_raw_data_ready = false;
  }
  if (acc_ != nullptr && accel_data_ready) {
    // From g to m/s²: 1 g becomes 9.80665. Unlike the raw values above, these keep their sign.
    for (int i = 0; i < 3; ++i) acc_[i] = accel[i] * kStandardGravity;
    accel_data_ready = false;
  }
  // No temperature is taken from this chip, so the output is a constant 0.
  if (temp != nullptr) *temp = 0;
  if (gyro_raw != nullptr && gyro_raw_data_ready) {
    // Limited and not cut off: 40000 becomes 32767, where a plain cast would turn negative.
    for (int i = 0; i < 3; ++i) gyro_raw[i] = saturate16(gyro_raw_data[i]);
    gyro_raw_data_ready = false;
  }
  if (gyro_ != nullptr && gyro_data_ready) {
    // From °/s to rad/s: 90 becomes about 1.571.
    for (int i = 0; i < 3; ++i) gyro_[i] = gyro[i] / 180.0f * 3.1415927f;
    gyro_data_ready = false;
  }
  if (magnet != nullptr && mag_data_ready) {
    for (int i = 0; i < 3; ++i) magnet[i] = mag[i];
    mag_data_ready = false;
  }
  // The angles come as a set: with one pointer null, none is written and the quaternion stays
  // pending. The accuracies are refreshed only along with new angles.
  if (roll != nullptr && pitch != nullptr && yaw != nullptr && euler9_data_ready) {
    float r, p, y;
    // Also lowers euler9_data_ready. The casts that follow drop the fraction, so -12.7 degrees is
    // delivered as -12.
    SensorICM20948_readEuler9Data(&r, &p, &y);
    *roll = static_cast<int16_t>(r);
    *pitch = static_cast<int16_t>(p);
    *yaw = static_cast<int16_t>(y);
    if (acc_accur != nullptr) *acc_accur = static_cast<uint8_t>(inv_icm20948_get_accel_accuracy(&icm_device));
    if (gyro_accur != nullptr) *gyro_accur = static_cast<uint8_t>(inv_icm20948_get_gyro_accuracy(&icm_device));
    if (mag_accur != nullptr) *mag_accur = static_cast<uint8_t>(inv_icm20948_get_mag_accuracy(&icm_device));
  }
  return 0;
}

// Converts the last quaternion, q0 being the scalar part, to degrees. Both atan2 arguments are
// half the textbook terms, which leaves the angle unchanged. Yaw is moved from -180..180 to
// 0..360: no rotation gives 180, and a quarter turn about z (q0 = q3 = 0.7071) gives atan2(0.5, 0)
// = 90, hence 270.
void SensorICM20948_readEuler9Data(float* roll, float* pitch, float* yaw) {
  const float q0 = quat9[0], q1 = quat9[1], q2 = quat9[2], q3 = quat9[3];
  *roll = std::atan2(q0 * q1 + q2 * q3, 0.5f - q1 * q1 - q2 * q2) * kDegPerRad;
  // Rounding can take a unit quaternion's term just past 1.
  const float sine = -2.0f * (q1 * q3 - q0 * q2);
  *pitch = std::asin(sine > 1.0f ? 1.0f : (sine < -1.0f ? -1.0f : sine)) * kDegPerRad;
  *yaw = std::atan2(q0 * q3 + q1 * q2, 0.5f - q2 * q2 - q3 * q3) * kDegPerRad + 180.0f;
  // A direct caller uses up the quaternion as well: the next SensorICM20948_read gives no angles
  // until another one arrives.
  euler9_data_ready = false;
}
