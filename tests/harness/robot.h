// A whole robot for scenario tests: the board built from options, the
// firmware booted on it, time owned by the test.
#pragma once

#include <memory>

#include "devices/board_model.h"
#include "harness/machine.h"

int tarlo2_firmware_main();

namespace harness {

class Robot {
 public:
  explicit Robot(const sim::BoardOptions& options = {});

  sim::BoardModel& board() { return *board_; }
  Machine& machine() { return machine_; }

  void run_for(Time d) { machine_.run_for(d); }
  bool run_until(const std::function<bool()>& cond, Time limit, Time step = kMillisecond) {
    return machine_.run_until(cond, limit, step);
  }
  Time now() const { return machine_.now(); }
  bool pin(int port, int pad) const { return vm::board_interface().pins.level(port, pad); }

 private:
  static std::unique_ptr<sim::BoardModel> make_board(const sim::BoardOptions& options);
  std::unique_ptr<sim::BoardModel> board_;
  Machine machine_;
};

}  // namespace harness
