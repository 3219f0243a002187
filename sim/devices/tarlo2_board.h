// The tarlo2 board outside the microcontroller, built explicitly from the
// run's options: which chips are fitted, where, and wired to which pins.
// One board per process, built before the firmware's reset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/coprocessor_uart.h"
#include "devices/proximity_sensors.h"
#include "devices/selector.h"
#include "devices/stepper_motors.h"
#include "world/world.h"

namespace sim {

struct BoardOptions {
  int selector = 8;
  std::uint64_t seed = 1;
  // Arena file; empty for the built-in arena.
  std::string world_file;
};

class Tarlo2Board {
 public:
  // Fails (with a one-line reason in `error`) only on a bad arena file.
  static std::unique_ptr<Tarlo2Board> build(const BoardOptions& options, std::string* error);

  world::World& world() { return *world_; }
  Selector& selector() { return selector_; }
  CoprocessorUart& coprocessor_uart() { return uart_; }
  StepperMotors& motors() { return *motors_; }
  ProximitySensors& proximity() { return *proximity_; }

 private:
  Tarlo2Board(const BoardOptions& options, std::unique_ptr<world::World> world);

  std::unique_ptr<world::World> world_;
  Selector selector_;
  CoprocessorUart uart_;
  std::unique_ptr<StepperMotors> motors_;
  std::unique_ptr<ProximitySensors> proximity_;
};

}  // namespace sim
