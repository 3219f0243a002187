// The tarlo2 board outside the microcontroller, built explicitly from the
// run's options: which chips are fitted, where, and wired to which pins.
// One board per process, built before the firmware's reset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/battery.h"
#include "devices/board_microphones.h"
#include "devices/camera_sensor.h"
#include "devices/can_bus.h"
#include "devices/coprocessor_spi.h"
#include "devices/coprocessor_uart.h"
#include "devices/ground_module.h"
#include "devices/i2c_bus_model.h"
#include "devices/icm20948.h"
#include "devices/imu_physics.h"
#include "devices/mpu9250.h"
#include "devices/ov7670.h"
#include "devices/po_sensors.h"
#include "devices/proximity_sensors.h"
#include "devices/range_bearing.h"
#include "devices/rc5_remote.h"
#include "devices/sd_card.h"
#include "devices/selector.h"
#include "devices/speaker.h"
#include "devices/stepper_motors.h"
#include "devices/usb_host.h"
#include "devices/vl53l0x.h"
#include "world/world.h"

namespace sim {

// The inertial unit fitted on the I2C bus.
enum class ImuChip {
  kNone,
  kMpu9250,           // at 0x68 (AD0 low), its AK8963 behind it at 0x0C
  kMpu9250Ad0High,    // at 0x69
  kIcm20948,          // at 0x68, its AK09916 on its own auxiliary bus
};

// The camera sensor fitted on the I2C bus, clocked from PA0.
enum class CameraChip {
  kNone,
  kPo8030,  // at 0x6E
  kPo6030,  // at 0x6E
  kOv7670,  // at 0x21
};

struct BoardOptions {
  int selector = 8;
  std::uint64_t seed = 1;
  // The USB cable to a host computer is plugged in at power-on.
  bool usb_attached = true;
  // Arena file; empty for the built-in arena.
  std::string world_file;
  // Where the robot stands at power-on, instead of the arena's start.
  std::optional<world::Pose> start;
  // The optional ground-sensor module at I2C address 0x60.
  bool ground_module = true;
  // The optional range-and-bearing extension board at I2C address 0x20.
  bool range_bearing = false;
  // Faults on the I2C bus from power-on (parse_i2c_fault gives them
  // from the run option's text).
  std::vector<I2cFaultOption> i2c_faults;
  // The time-of-flight distance sensor at I2C address 0x29.
  bool tof = true;
  // The battery's open-circuit voltage at power-on.
  double battery_volts = 3.9;
  ImuChip imu = ImuChip::kMpu9250;
  // Scales the IMU's noise and zero offsets; 0 gives exact readings.
  double imu_noise = 1.0;
  // Sound files placed from the command line, besides the arena's sources.
  std::vector<SoundOption> sounds;
  CameraChip camera = CameraChip::kPo8030;
  // The microSD card: a disk image file (none: the slot is empty), its
  // write protection, and when it leaves and enters the slot.
  std::string sd_image;
  bool sd_read_only = false;
  std::optional<vm::Time> sd_eject_at;
  std::optional<vm::Time> sd_insert_at;
  // A WAV file recording the speaker.
  std::string speaker_file;
};

class BoardModel {
 public:
  // Fails (with a one-line reason in `error`) on a bad arena file or an I2C
  // fault for an address where nothing is attached.
  static std::unique_ptr<BoardModel> build(const BoardOptions& options, std::string* error);
  ~BoardModel();
  BoardModel(const BoardModel&) = delete;
  BoardModel& operator=(const BoardModel&) = delete;

  world::World& world() { return *world_; }
  Selector& selector() { return selector_; }
  CoprocessorUart& coprocessor_uart() { return uart_; }
  // The host computer at the other end of the USB cable.
  UsbHost& usb_host() { return usb_host_; }
  // The co-processor's end of SPI1: RGB LEDs, the user button.
  CoprocessorSpi& coprocessor_spi() { return spi_; }
  StepperMotors& motors() { return *motors_; }
  ProximitySensors& proximity() { return *proximity_; }
  // The I2C bus and its fault controls (ScopedI2cFault in tests).
  I2cBusModel& i2c_bus() { return i2c_; }
  GroundModule& ground_module() { return ground_; }
  RangeBearing& range_bearing() { return range_bearing_; }
  Vl53l0x& tof() { return tof_; }
  Battery& battery() { return *battery_; }
  // The RC5 remote control, seen by the receiver on PD3.
  Rc5Remote& remote() { return remote_; }
  // The fitted IMU (nullptr for the chips not fitted) and what feeds it.
  Mpu9250* mpu9250() { return mpu9250_.get(); }
  Icm20948* icm20948() { return icm20948_.get(); }
  ImuPhysics& imu_physics() { return *imu_physics_; }
  // The CAN bus on CAN1's pins, where the Aseba tools' dongle plugs in.
  CanBus& can_bus() { return can_bus_; }
  // The four microphones and the sound field they hear.
  BoardMicrophones& microphones() { return *microphones_; }
  // The fitted camera sensor, or nullptr.
  CameraSensor* camera() { return camera_.get(); }
  // The card in the slot (nullptr when the run has none) and the speaker.
  SdCard* sd_card() { return sd_card_.get(); }
  Speaker& speaker() { return *speaker_; }

 private:
  BoardModel(const BoardOptions& options, std::unique_ptr<world::World> world);
  void attach_imu(const BoardOptions& options);
  void attach_camera(const BoardOptions& options);
  bool attach_audio_and_card(const BoardOptions& options, std::string* error);

  std::unique_ptr<world::World> world_;
  Selector selector_;
  CoprocessorUart uart_;
  UsbHost usb_host_;
  CoprocessorSpi spi_;
  std::unique_ptr<StepperMotors> motors_;
  std::unique_ptr<Battery> battery_;
  std::unique_ptr<ProximitySensors> proximity_;
  GroundModule ground_;
  RangeBearing range_bearing_;
  Vl53l0x tof_;
  Rc5Remote remote_;
  std::unique_ptr<ImuPhysics> imu_physics_;
  std::unique_ptr<Mpu9250> mpu9250_;
  std::unique_ptr<Icm20948> icm20948_;
  std::unique_ptr<CameraSensor> camera_;
  std::unique_ptr<SdCard> sd_card_;
  std::unique_ptr<Speaker> speaker_;
  // After the chips it carries, so that they outlive it.
  I2cBusModel i2c_;
  CanBus can_bus_;
  std::unique_ptr<BoardMicrophones> microphones_;
};

}  // namespace sim
