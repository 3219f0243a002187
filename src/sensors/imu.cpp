/*
 * Runs the IMU from one reader thread: imu_start detects a chip, configures it and starts the
 * thread, which then reads that chip into imu_values, publishes a copy on the bus and advances the
 * two averaging filters. The plain getters take their values straight from imu_values, while
 * filtered reads and calibrations fill a request that the thread completes over several cycles.
 * The thread also runs when no chip is configured; it then publishes the record without reading
 * anything.
 */
#include "sensors/imu.h"

#include "ch.h"
#include "hal.h"
#include "i2c_bus.h"
#include "leds.h"
#include "messagebus/messagebus.h"
#include "sensors/icm20948/SensorICM20948.h"
#include "sensors/mpu9250.h"

extern messagebus_t bus;

static_assert(sizeof(imu_msg_t) == 128, "the topic record is 128 bytes");

namespace {

// This one counts system ticks, since it is added to a systime_t, whereas kRequestPoll is passed
// to a sleep in milliseconds. A different tick rate would change the reader's period but not the
// polling.
constexpr systime_t kPeriod = 4;
constexpr systime_t kRequestPoll = 20;
constexpr uint8_t kCalibrationSamples = 50;
// The divider lands in bits 8-15 (100 << 8 = 0x6400) and both range fields are 0. The conversion
// factors in mpu9250_read assume ±2 g and ±250 °/s, so another range here needs new factors there.
constexpr int kSetupWord = MPU9250_ACC_FULL_RANGE_2G | MPU9250_GYRO_FULL_RANGE_250DPS | MPU9250_SAMPLE_RATE_DIV(100);
constexpr float kMagSensAdjust[3] = {1.148f, 1.097f, 1.445f};
constexpr float kMagOffset[3] = {37.0f, -3.5f, 187.0f};
constexpr float kMagScale[3] = {1.43f, 0.99f, 0.77f};
// Gyroscope, accelerometer, magnetometer and the 9-axis quaternion at 50 Hz,
// high performance.
constexpr SensorICM20948Settings kIcmSettings = {
    .mode = 1,
    .enable_gyroscope = true,
    .enable_accelerometer = true,
    .enable_magnetometer = true,
    .enable_gravity = false,
    .enable_linearAcceleration = false,
    .enable_quaternion6 = false,
    .enable_quaternion9 = true,
    .enable_har = false,
    .enable_steps = false,
    .gyroscope_frequency = 50,
    .accelerometer_frequency = 50,
    .magnetometer_frequency = 50,
    .gravity_frequency = 1,
    .linearAcceleration_frequency = 1,
    .quaternion6_frequency = 50,
    .quaternion9_frequency = 50,
    .har_frequency = 50,
    .steps_frequency = 50,
};

enum : int8_t { kNoImu = -1, kMpu9250 = 0, kIcm20948 = 1 };

imu_msg_t imu_values;
// The topic has its own buffer: the reader writes imu_values outside the
// topic's lock, so readers of the topic never see a half-written record.
imu_msg_t imu_topic_value;
messagebus_topic_t imu_topic;
MUTEX_DECL(imu_topic_lock);
CONDVAR_DECL(imu_topic_condvar);
bool imu_topic_advertised = false;

int8_t imuModel = kNoImu;
volatile bool imu_configured = false;
thread_t* imuThd = nullptr;
THD_WORKING_AREA(imu_reader_thd_wa, 2048);

// A request handed to the reader thread. It only acts once in_progress is
// set, so the requester fills the rest first.
struct FilterRequest {
  volatile uint8_t in_progress;
  volatile uint8_t state;  // 0 start pending, 1 accumulating
  volatile uint8_t axis;
  volatile uint8_t size;
  volatile uint8_t calibration;
  // Wide enough for the largest request: 255 samples of -32768 add up to -8355840.
  int32_t sum;
  uint8_t samples;
};

// Each filter holds a single request, so callers must not overlap on the same one. Accelerometer
// and gyroscope requests can run side by side.
FilterRequest acc_filter = {};
FilterRequest gyro_filter = {};

// One reader cycle of a filter over `raw`, into `filtered` and, for a
// calibration, `offset`.
void filter_step(FilterRequest& f, const int16_t* raw, int16_t* filtered, int16_t* offset) {
  if (f.in_progress == 0) return;
  // The first cycle only resets and takes no sample, so a request for 10 samples needs 11 reader
  // cycles.
  if (f.state == 0) {
    f.sum = 0;
    f.samples = 0;
    offset[f.axis] = 0;
    f.state = 1;
    return;
  }
  f.sum += raw[f.axis];
  f.samples++;
  if (f.samples != f.size) return;
  // The mean of 16-bit values fits 16 bits again. The division truncates toward zero: a sum of
  // -149 over 50 samples gives -2.
  filtered[f.axis] = static_cast<int16_t>(f.sum / f.samples);
  if (f.calibration == 1) {
    f.calibration = 0;
    offset[f.axis] = filtered[f.axis];
  }
  // Cleared last, because the requester takes zero to mean that the results are in place.
  f.in_progress = 0;
}

// Hands a filter to the reader and polls until it is done. Unconfigured, or
// with no samples to take (a size of 0 would divide by zero once the count
// wrapped), the stored value comes back at once.
int16_t filtered_read(FilterRequest& f, uint8_t axis, uint8_t filter_size, const int16_t* filtered) {
  if (axis > 2) return 0;
  // The reader thread is turned away because only it can complete a request, so it would wait for
  // itself. The wait also ends once imu_configured drops, and the caller then gets the stored
  // value.
  if (imu_configured && filter_size > 0 && chThdGetSelfX() != imuThd) {
    f.axis = axis;
    f.size = filter_size;
    f.state = 0;
    f.in_progress = 1;
    while (f.in_progress != 0 && imu_configured) chThdSleepMilliseconds(kRequestPoll);
  }
  // Covers the path where no request was handed over; a calibration mark left set would turn the
  // next plain filtered read into a calibration.
  f.calibration = 0;
  return filtered[axis];
}

void calibrate(FilterRequest& f, const int16_t* filtered) {
  if (!imu_configured) return;
  // One axis at a time, as a request carries a single axis. The mark is set anew for each because
  // completing a request clears it.
  for (uint8_t axis = 0; axis < 3; ++axis) {
    f.calibration = 1;
    filtered_read(f, axis, kCalibrationSamples, filtered);
  }
}

THD_FUNCTION(imu_reader_thd, arg) {
  (void)arg;
  chRegSetThreadName("imu_reader_thd");
  // The thread is created again after a stop and start, but the topic must be initialised and put
  // on the bus only once.
  if (!imu_topic_advertised) {
    messagebus_topic_init(&imu_topic, &imu_topic_lock, &imu_topic_condvar, &imu_topic_value,
                          sizeof imu_topic_value);
    messagebus_advertise_topic(&bus, &imu_topic, "/imu");
    imu_topic_advertised = true;
  }
  // Kept in the record so that subscribers receive the corrections along with the uncorrected
  // field.
  for (int i = 0; i < 3; ++i) {
    imu_values.mag_sens_adjust[i] = kMagSensAdjust[i];
    imu_values.mag_offset[i] = kMagOffset[i];
    imu_values.mag_scale[i] = kMagScale[i];
  }

  while (!chThdShouldTerminateX()) {
    const systime_t time = chVTGetSystemTime();
    imu_msg_t& v = imu_values;
    if (imu_configured && imuModel == kMpu9250) {
      mpu9250_read(v.gyro_rate, v.acceleration, &v.temperature, v.magnetometer, v.gyro_raw, v.acc_raw,
                   v.gyro_offset, v.acc_offset, &v.status, &v.roll, &v.pitch);
      // The MPU-9250 read delivers no yaw or accuracies, so these stay at zero.
      v.yaw = 0;
      v.acc_accuracy = 0;
      v.gyro_accuracy = 0;
      v.mag_accuracy = 0;
    } else if (imu_configured && imuModel == kIcm20948) {
      // The driver's first angle is this record's pitch, its second the roll.
      SensorICM20948_read(v.gyro_rate, v.acceleration, &v.temperature, v.magnetometer, v.gyro_raw, v.acc_raw,
                          v.gyro_offset, v.acc_offset, &v.status, &v.pitch, &v.roll, &v.yaw, &v.acc_accuracy,
                          &v.gyro_accuracy, &v.mag_accuracy);
    }
    messagebus_topic_publish(&imu_topic, &imu_values, sizeof imu_values);
    // The filters run after publishing, so a mean finished in this cycle reaches the topic with
    // the next one.
    filter_step(acc_filter, imu_values.acc_raw, imu_values.acc_filtered, imu_values.acc_offset);
    filter_step(gyro_filter, imu_values.gyro_raw, imu_values.gyro_filtered, imu_values.gyro_offset);
    // A fixed time after the top of the cycle, so the transfers' duration
    // does not stretch the period.
    chThdSleepUntilWindowed(time, time + kPeriod);
  }
}

}  // namespace

int8_t imu_start(void) {
  if (imu_configured) return 0;
  int8_t status;
  chThdSleepMilliseconds(100);
  i2c_start();
  if (mpu9250_ping()) {
    imuModel = kMpu9250;
    status = mpu9250_setup(kSetupWord);
    // Set only after the set-up, since a reader left running by an earlier failed start begins
    // using the chip as soon as it sees this flag.
    imu_configured = status == 0;
  } else if (SensorICM20948_ping()) {
    imuModel = kIcm20948;
    SensorICM20948_init(kIcmSettings);
    imu_configured = true;
    // The init call returns only on success, so there is no error to pass on.
    status = 0;
  } else {
    imuModel = kNoImu;
    set_led(LED1, 1);
    set_led(LED3, 1);
    set_led(LED5, 1);
    set_led(LED7, 1);
    status = -2;
  }
  // A failed start leaves the thread running, and a later attempt must not create a second one on
  // the same working area.
  if (imuThd == nullptr)
    imuThd = chThdCreateStatic(imu_reader_thd_wa, sizeof imu_reader_thd_wa, NORMALPRIO, imu_reader_thd, nullptr);
  return status;
}

void imu_stop(void) {
  if (imuThd != nullptr) {
    chThdTerminate(imuThd);
    // The working area is static, so the thread must have ended before imu_start may use it again.
    // The last readings stay in imu_values.
    chThdWait(imuThd);
    imuThd = nullptr;
  }
  imu_configured = false;
}

int16_t get_acc(uint8_t axis) { return axis < 3 ? imu_values.acc_raw[axis] : 0; }

int16_t get_acc_filtered(uint8_t axis, uint8_t filter_size) {
  return filtered_read(acc_filter, axis, filter_size, imu_values.acc_filtered);
}

void calibrate_acc(void) { calibrate(acc_filter, imu_values.acc_filtered); }

int16_t get_acc_offset(uint8_t axis) { return axis < 3 ? imu_values.acc_offset[axis] : 0; }

float get_acceleration(uint8_t axis) { return axis < 3 ? imu_values.acceleration[axis] : 0.0f; }

int16_t get_gyro(uint8_t axis) { return axis < 3 ? imu_values.gyro_raw[axis] : 0; }

void get_gyro_all(int16_t* values) {
  if (values == nullptr) return;
  for (int i = 0; i < 3; ++i) values[i] = imu_values.gyro_raw[i];
}

int16_t get_gyro_filtered(uint8_t axis, uint8_t filter_size) {
  return filtered_read(gyro_filter, axis, filter_size, imu_values.gyro_filtered);
}

void calibrate_gyro(void) { calibrate(gyro_filter, imu_values.gyro_filtered); }

int16_t get_gyro_offset(uint8_t axis) { return axis < 3 ? imu_values.gyro_offset[axis] : 0; }

float get_gyro_rate(uint8_t axis) { return axis < 3 ? imu_values.gyro_rate[axis] : 0.0f; }

float get_temperature(void) { return imu_values.temperature; }

float get_magnetic_field(uint8_t axis) { return axis < 3 ? imu_values.magnetometer[axis] : 0.0f; }

// Sensitivity first, then offset, then scale: 50 µT on axis 0 gives (50 * 1.148 - 37) * 1.43,
// about 29.2. Before the reader first runs, the factors are zero and so is the result.
void get_mag_filtered(float* values) {
  if (values == nullptr) return;
  for (int i = 0; i < 3; ++i)
    values[i] = (imu_values.magnetometer[i] * imu_values.mag_sens_adjust[i] - imu_values.mag_offset[i]) *
                imu_values.mag_scale[i];
}

int16_t get_pitch(void) { return imu_values.pitch; }
int16_t get_roll(void) { return imu_values.roll; }
int16_t get_yaw(void) { return imu_values.yaw; }
uint8_t get_acc_accuracy(void) { return imu_values.acc_accuracy; }
uint8_t get_gyro_accuracy(void) { return imu_values.gyro_accuracy; }
uint8_t get_mag_accuracy(void) { return imu_values.mag_accuracy; }
// Tells what was detected, not whether it works: the value survives a failed MPU-9250 set-up and
// imu_stop.
int8_t get_imu_model(void) { return imuModel; }
