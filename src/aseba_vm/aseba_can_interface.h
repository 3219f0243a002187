// The Aseba CAN transport on CAN1: 1 Mbit/s, standard data frames, the
// transport's queues of 256 frames each, and the thread that feeds it what
// the controller receives.
#pragma once

extern "C" {
#include "vm/vm.h"
}

// Starts CAN1 and the receive thread, then the transport with the node's
// identifier.
void aseba_can_start(AsebaVMState* vm_state);
