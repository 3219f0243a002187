// The buffer interface of Debian's VM library (transport/buffer/vm-buffer.h)
// over the CAN transport.
//
// Sending waits for room in the queue while the bus takes frames; a queue
// that has not moved for kSendStall (nobody acknowledges, the mailboxes
// stay full) drops the packet, and every later one at once until a frame
// leaves again, so the VM thread never waits for ever.
//
// Receiving refuses what the library would act on beyond the VM's memory:
// commands to this node shorter than their fields, bytecode or variables
// past the end, a variables reply too long for one packet, a breakpoint
// outside the bytecode. The library, built with assertions, would call
// AsebaAssert and go on.
#include "aseba/can_buffer.h"

#include "aseba/can_net.h"
#include "ch.h"

extern "C" {
#include "common/consts.h"
#include "transport/buffer/vm-buffer.h"
}

namespace {

constexpr systime_t kSendStall = MS2ST(100);
// Words of a Variables reply: the start address, then the values.
constexpr unsigned kMaxVariablesReply = ASEBA_MAX_EVENT_ARG_COUNT - 1;

bool g_stalled = false;
uint32_t g_sent_at_stall = 0;

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool aseba_packet_acceptable(const AsebaVMState* vm, const uint8_t* data, uint16_t length) {
  if (length < 2) return false;
  const uint16_t type = word(data);
  if (type < ASEBA_MESSAGE_SET_BYTECODE || type > ASEBA_MESSAGE_GET_NODE_DESCRIPTION) {
    // User events are cut to the arguments' size by the library;
    // GetDescription and ListNodes carry a version it reads only if present.
    return true;
  }
  const uint8_t* payload = data + 2;
  const unsigned bytes = length - 2u;
  if (bytes < 2) return false;  // no destination
  if (word(payload) != vm->nodeId) return true;  // ignored by the VM
  const unsigned words = bytes / 2;
  switch (type) {
    case ASEBA_MESSAGE_SET_BYTECODE:
      // The event table's size (word 0) is searched by the VM: it must fit.
      if (words >= 3 && word(payload + 2) == 0 && word(payload + 4) > vm->bytecodeSize) return false;
      return words >= 2 && word(payload + 2) + (words - 2) <= vm->bytecodeSize;
    case ASEBA_MESSAGE_BREAKPOINT_SET:
    case ASEBA_MESSAGE_BREAKPOINT_CLEAR:
      return words >= 2 && word(payload + 2) < vm->bytecodeSize;
    case ASEBA_MESSAGE_GET_VARIABLES:
      return words >= 3 && word(payload + 4) <= kMaxVariablesReply &&
             word(payload + 2) + word(payload + 4) <= vm->variablesSize;
    case ASEBA_MESSAGE_SET_VARIABLES:
      return words >= 2 && word(payload + 2) + (words - 2) <= vm->variablesSize;
    default:
      return true;
  }
}

void AsebaSendBuffer(AsebaVMState* vm, const uint8_t* data, uint16_t length) {
  (void)vm;
  if (length == 0 || length > ASEBA_MAX_INNER_PACKET_SIZE) return;
  if (g_stalled) {
    if (AsebaCanFramesSent() == g_sent_at_stall) {
      (void)AsebaCanSend(data, length);  // queued if there is room, else dropped
      return;
    }
    g_stalled = false;
  }
  uint32_t sent = AsebaCanFramesSent();
  systime_t moved_at = chVTGetSystemTime();
  while (!AsebaCanSend(data, length)) {
    if (AsebaCanFramesSent() != sent) {
      sent = AsebaCanFramesSent();
      moved_at = chVTGetSystemTime();
    } else if (chVTTimeElapsedSinceX(moved_at) >= kSendStall) {
      g_stalled = true;
      g_sent_at_stall = sent;
      return;
    }
    AsebaIdle();
  }
}

uint16_t AsebaGetBuffer(AsebaVMState* vm, uint8_t* data, uint16_t maxLength, uint16_t* source) {
  for (;;) {
    const uint16_t n = AsebaCanRecv(data, maxLength, source);
    if (n == 0 || aseba_packet_acceptable(vm, data, n)) return n;
  }
}
