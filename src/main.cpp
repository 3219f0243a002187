// Entry point: brings the board up, starts every service in its fixed order,
// then hands over to the mode thread.
#include "aseba_vm/aseba_can_interface.h"
#include "audio/microphone.h"
#include "aseba_vm/aseba_node.h"
#include "audio/audio_thread.h"
#include "audio/play_melody.h"
#include "audio/play_sound_file.h"
#include "behaviors.h"
#include "button.h"
#include "camera/camera.h"
#include "camera/dcmi_camera.h"
#include "ch.h"
#include "config_flash_storage.h"
#include "exti.h"
#include "hal.h"
#include "ir_remote.h"
#include "leds.h"
#include "memory_protection.h"
#include "messagebus/messagebus.h"
#include "motors.h"
#include "parameter/parameter.h"
#include "selector.h"
#include "sensors/battery_level.h"
#include "sensors/ground.h"
#include "sensors/imu.h"
#include "sensors/VL53L0X/VL53L0X.h"
#include "sensors/proximity.h"
#include "sdio.h"
#include "serial_comm.h"
#include "spi_comm.h"
#include "usbcfg.h"

messagebus_t bus;
MUTEX_DECL(bus_lock);
CONDVAR_DECL(bus_condvar);

parameter_namespace_t parameter_root;
parameter_namespace_t aseba_ns;

int main(void) {
  halInit();
  chSysInit();
  mpu_init();

  messagebus_init(&bus, &bus_lock, &bus_condvar);
  parameter_namespace_declare(&parameter_root, NULL, NULL);

  clear_leds();
  set_body_led(0);
  set_front_led(0);

  usb_start();
  dcmi_start();
  cam_start();

  motors_init();
  proximity_start(0);
  battery_level_start();
  dac_start();
  exti_start();
  imu_start();
  ir_remote_start();
  spi_comm_start();
  VL53L0X_start();
  serial_start();
  mic_start(NULL);
  sdio_start();
  playMelodyStart();
  playSoundFileStart();
  ground_start();
  behaviors_start();

  parameter_namespace_declare(&aseba_ns, &parameter_root, "aseba");
  aseba_declare_parameters(&aseba_ns);
  config_load(&parameter_root, &_config_start);
  aseba_vm_init();
  aseba_can_start(&vmState);

  chThdCreateStatic(selector_thd_wa, sizeof(selector_thd_wa), NORMALPRIO, selector_thd, NULL);

  for (;;) chThdSleep(1000);
}
