// The Aseba node: the VM's state and memory, its start-up with the program
// stored in flash sector 10, its thread, and the callbacks the VM library
// needs from the node.
//
// Program record, at the start of sector 10 (0x080C0000): the bytecode's
// size in words (16 bits, little-endian), then the bytecode, two bytes per
// word, little-endian. An erased sector (size 0xFFFF) holds no program; a
// record whose event table could not fit the bytecode is not loaded.
#pragma once

#include <cstdint>

extern "C" {
#include "vm/vm.h"
}

#include "parameter/parameter.h"

#define ASEBA_BYTECODE_SIZE 1534
#define ASEBA_STACK_SIZE 128
#define ASEBA_DEFAULT_NODE_ID 42
// Flash address of the program record.
#define ASEBA_PROGRAM_ADDRESS 0x080C0000U

extern AsebaVMState vmState;
extern parameter_t nodeId_param;

// Declares "id" (default 42) in `aseba_ns`, then the variables and the
// settings.
void aseba_declare_parameters(parameter_namespace_t* aseba_ns);
// The VM with the node identifier from the settings and the stored program;
// sleeps 500 ms.
void aseba_vm_init(void);
// Starts the VM thread, which runs for the rest of the power cycle.
void aseba_vm_start(void);
