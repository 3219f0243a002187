// What the robot is to the Aseba VM: its variables, the description the
// environment compiles against, its local events, its native functions and
// its settings, and the copies between the variables and the robot.
#pragma once

#include <cstdint>

extern "C" {
#include "vm/natives.h"
#include "vm/vm.h"
}

#include "parameter/parameter.h"

#define ASEBA_SETTINGS_COUNT 32
#define ASEBA_LOCAL_EVENTS_COUNT 2

struct _vmVariables {
  int16_t id;
  int16_t source;
  int16_t args[32];
  int16_t fwversion[2];
  int16_t productId;
  int16_t led1;
  int16_t led2[3];
  int16_t led3;
  int16_t led4[3];
  int16_t led5;
  int16_t led6[3];
  int16_t led7;
  int16_t led8[3];
  int16_t acc[3];
  int16_t gyro[3];
  int16_t freeSpace[256];
};

#define ASEBA_VARIABLES_SIZE 315
static_assert(sizeof(struct _vmVariables) == 2 * ASEBA_VARIABLES_SIZE, "the VM's variable memory");

extern struct _vmVariables vmVariables;
extern const AsebaVMDescription vmDescription;
extern const AsebaLocalEventDescription localEvents[];
extern const AsebaNativeFunctionDescription* const nativeFunctionsDescription[];
extern const AsebaNativeFunctionPointer nativeFunctions[];
extern const int nativeFunctions_length;
// The natives before this index are the robot's; the rest are the library's.
#define ASEBA_NODE_NATIVES_COUNT 6

// Pending local events, bit i for local event i ("new_imu", "button").
extern uint8_t events_flags;

extern parameter_t aseba_settings[ASEBA_SETTINGS_COUNT];

// Zeroes the variables, sets the firmware version and declares the 32
// settings "0" to "31" in `aseba_ns`.
void aseba_variables_init(parameter_namespace_t* aseba_ns);
// The robot into the variables, and the variables out to the robot, once
// per cycle of the VM thread.
void aseba_read_variables_from_system(AsebaVMState* vm);
void aseba_write_variables_to_system(AsebaVMState* vm);
