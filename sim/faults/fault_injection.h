// Faults injected into the firmware for tests and demonstrations: at a
// virtual time, a firmware thread named "fault" starts and commits one.
// The code that commits it runs on the core and is built as the firmware
// is (charged, with the stack guard), so the fault is met exactly as a
// firmware bug would be.
#pragma once

#include <optional>
#include <string_view>

#include "vm_time.h"

namespace sim {

enum class FaultKind {
  kNullRead,     // reads through a null pointer's small offset
  kJumpToRam,    // calls through a function pointer into a data buffer
  kStackSmash,   // writes past a local buffer over the frame's guard
  kKernelCheck,  // an I-class kernel call outside a lock
};

std::optional<FaultKind> parse_fault_kind(std::string_view name);
// The names parse_fault_kind takes, for help texts.
inline constexpr const char* kFaultKindNames = "null-read, jump-to-ram, stack-smash, kernel-check";

// Arms the fault for virtual time `at` (once per process).
void inject_fault(FaultKind kind, vm::Time at);

}  // namespace sim
