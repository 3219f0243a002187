// Debian's VM library over the CAN transport: its AsebaSendBuffer and
// AsebaGetBuffer, and the check that keeps hosts' commands inside the VM's
// memory.
#pragma once

#include <cstdint>

extern "C" {
#include "vm/vm.h"
}

// Whether the VM library may act on this received packet.
bool aseba_packet_acceptable(const AsebaVMState* vm, const uint8_t* data, uint16_t length);

// The firmware's wait while the send queue is full: yields the processor.
extern void AsebaIdle(void);
