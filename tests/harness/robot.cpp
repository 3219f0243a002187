/*
 * Builds the board model from the options, then boots the firmware on it, and aborts the process
 * if the board cannot be built.
 */
#include "harness/robot.h"

#include <cstdio>
#include <cstdlib>

namespace harness {

namespace {
void firmware_reset() { tarlo2_firmware_main(); }
}  // namespace

std::unique_ptr<sim::BoardModel> Robot::make_board(const sim::BoardOptions& options) {
  std::string error;
  auto b = sim::BoardModel::build(options, &error);
  if (!b) {
    std::fprintf(stderr, "harness: %s\n", error.c_str());
    std::abort();
  }
  return b;
}

// Members are initialised in declaration order, so the board exists before the machine boots.
Robot::Robot(const sim::BoardOptions& options) : board_(make_board(options)), machine_(&firmware_reset) {}

}  // namespace harness
