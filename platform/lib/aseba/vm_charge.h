// Debian's VM library on the core's time. The library is prebuilt, not
// compiled for the virtual CPU's per-block charge, so these run it and
// charge what the Cortex-M4 at 168 MHz spends on it; on the chip they are
// the library's own calls.
//
// An instruction costs 70 cycles: ten basic blocks at the cost table's
// seven cycles (the run loop's test and call, the fetch and its range
// check, the table branch on the opcode, the operation with the assertion
// build's checks of stack and variable indices, the pc update and the
// return). A native of the library costs its call and, per element it
// works on, what its inner loop spends (ASEBA_NATIVE_* below).
#pragma once

#include <cstdint>

extern "C" {
#include "vm/natives.h"
#include "vm/vm.h"
}

#define ASEBA_INSTRUCTION_CYCLES 70U
// Popping the arguments and the call through the table.
#define ASEBA_NATIVE_CALL_CYCLES 30U

// AsebaVMRun with each instruction charged as it runs. Breakpoints, the
// step limit and the flags behave as in the library.
uint16_t aseba_vm_run(AsebaVMState* vm, uint16_t stepsLimit);

// Charges the instructions aseba_vm_run has run and not charged yet: a
// check of the library that abandons the run (AsebaAssert) calls it first.
void aseba_vm_settle_charge(void);

// Runs one of the library's standard natives (`d` its description),
// charged by the elements its template arguments give.
void aseba_vm_native(AsebaVMState* vm, AsebaNativeFunctionPointer f, const AsebaNativeFunctionDescription* d);
