// The Aseba node in an image built without the Aseba VM (TARLO2_ASEBA_VM
// off: the VM library exists only for the host). The node's settings are
// declared as usual, so the configuration saved by a full image loads and
// saves unchanged; the node itself is absent, and selector position 0 halts
// saying so rather than pretending to run scripts.
#include "aseba_vm/aseba_can_interface.h"
#include "aseba_vm/aseba_node.h"
#include <cmath>
#include <cstdint>

#include "ch.h"

AsebaVMState vmState;
parameter_t nodeId_param;

void aseba_declare_parameters(parameter_namespace_t* aseba_ns) {
  parameter_integer_declare_with_default(&nodeId_param, aseba_ns, "id", ASEBA_DEFAULT_NODE_ID);
}

void aseba_vm_init(void) {}

void aseba_can_start(AsebaVMState*) {}

void aseba_vm_start(void) { chSysHalt("no Aseba VM in this image"); }

// The library's integer mathematics that the shell's sqrt and atan2 offer
// beside the C library's, computed here: the floor of the square root, and
// the angle on the scale where 32768 is half a turn.
extern "C" int16_t aseba_sqrt(int16_t num) {
  if (num <= 0) return 0;
  int32_t r = 0;
  while ((r + 1) * (r + 1) <= num) ++r;
  return static_cast<int16_t>(r);
}

extern "C" int16_t aseba_atan2(int16_t y, int16_t x) {
  const float a = atan2f(static_cast<float>(y), static_cast<float>(x)) * 32768.0f / 3.14159265f;
  return static_cast<int16_t>(a >= 32767.0f ? 32767 : a);
}
