#include "selector.h"

#include "aseba_vm/aseba_node.h"
#include "board_tarlo2.h"
#include "camera/camera.h"
#include "camera/dcmi_camera.h"
#include "cmd.h"
#include "hal.h"
#include "i2c_bus.h"
#include "ircom/transceiver.h"
#include "leds.h"
#include "messagebus/messagebus.h"
#include "sensors/VL53L0X/VL53L0X.h"
#include "sensors/imu.h"
#include "sensors/mpu9250.h"
#include "sensors/proximity.h"
#include "serial_comm.h"
#include "spi_comm.h"
#include "tarlo1x/Vuduvor2.h"

extern messagebus_t bus;

THD_WORKING_AREA(selector_thd_wa, 2048);

int get_selector(void) {
  return static_cast<int>(palReadPad(GPIOC, GPIOC_SEL_0) + 2 * palReadPad(GPIOC, GPIOC_SEL_1) +
                          4 * palReadPad(GPIOC, GPIOC_SEL_2) + 8 * palReadPad(GPIOD, GPIOD_SEL_3));
}

namespace {

enum class Kind { kLoop, kEnd, kForever, kSetupThenEnd };

struct Position {
  Kind kind;
  systime_t period;  // of a looping position
};

// What each position does with the loop; bodies run inside the frame.
constexpr Position kPositions[16] = {
    {Kind::kEnd, 0},           // 0: Aseba node
    {Kind::kEnd, 0},           // 1: debug shell
    {Kind::kLoop, 100},        // 2: proximity display
    {Kind::kEnd, 0},           // 3: remote control over the co-processor UART
    {Kind::kLoop, 100},        // 4: range-and-bearing test
    {Kind::kLoop, 20},         // 5: range-and-bearing with obstacle avoidance
    {Kind::kForever, 0},       // 6: back and forth
    {Kind::kLoop, 20},         // 7: WAV playback
    {Kind::kEnd, 0},           // 8: remote control over USB
    {Kind::kEnd, 0},           // 9: infrared communication
    {Kind::kEnd, 0},           // 10: I2C bus released
    {Kind::kLoop, 10},         // 11: proximity wandering
    {Kind::kLoop, 50},         // 12: hardware test
    {Kind::kLoop, 50},         // 13: orientation display
    {Kind::kLoop, 125},        // 14: compass
    {Kind::kSetupThenEnd, 0},  // 15: remote control with camera images
};
static_assert(sizeof kPositions / sizeof kPositions[0] == 16);

// The bodies, as far as their services exist.
void run_body(int position) {
  switch (position) {
    case 0:
      aseba_vm_start();
      break;
    case 1:
      shell_start();
      break;
    case 3:
    case 8:
      spi_image_transfer_disable();
      run_vuduvor2();
      break;
    case 9:
      proximity_stop();
      startTransceiver();
      break;
    case 10:
      imu_stop();
      VL53L0X_stop();
      i2c_stop();
      break;
    default:
      break;
  }
}

// Position 15's set-up pass: a 160 x 120 colour image of the whole array,
// a fixed exposure, one-shot captures streamed over the SPI link.
void camera_images_setup(void) {
  if (cam_advanced_config(FORMAT_COLOR, 0, 0, 640, 480, SUBSAMPLING_X4, SUBSAMPLING_X4) != 0) set_led(LED1, 1);
  (void)cam_set_exposure(512, 0);
  dcmi_set_capture_mode(CAPTURE_ONE_SHOT);
  if (dcmi_prepare() < 0) set_led(LED5, 1);
  spi_image_transfer_enable();
  if (get_imu_model() == 0) (void)mpu9250_magnetometer_setup();
  // Whatever the co-processor sent meanwhile is not a command.
  while (sdGetTimeout(&SD3, 1) >= 0) chThdSleep(1);
}

}  // namespace

void selector_thd(void* arg) {
  (void)arg;
  chRegSetThreadName("selector_thd");

  messagebus_find_topic_blocking(&bus, "/proximity");
  messagebus_find_topic_blocking(&bus, "/imu");

  calibrate_acc();
  calibrate_gyro();
  calibrate_ir();

  uint8_t stop_loop = 0;
  bool camera_set_up = false;

  while (stop_loop == 0) {
    const systime_t time = chVTGetSystemTime();
    const int position = get_selector();
    const Position& p = kPositions[position];
    run_body(position);
    switch (p.kind) {
      case Kind::kLoop:
        chThdSleepUntilWindowed(time, time + p.period);
        break;
      case Kind::kEnd:
        stop_loop = 1;
        break;
      case Kind::kForever:
        for (;;) chThdSleepMilliseconds(1000);
      case Kind::kSetupThenEnd:
        // The first pass only sets up and goes back to the top at once.
        if (!camera_set_up) {
          camera_images_setup();
          camera_set_up = true;
        } else {
          run_vuduvor2();
          stop_loop = 1;
        }
        break;
    }
  }
}
