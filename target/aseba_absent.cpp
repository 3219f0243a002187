// The Aseba node in an image built without the Aseba VM (TARLO2_ASEBA_VM
// off: the VM library exists only for the host). The node's settings are
// declared as usual, so the configuration saved by a full image loads and
// saves unchanged; the node itself is absent, and selector position 0 halts
// saying so rather than pretending to run scripts.
#include "aseba_vm/aseba_can_interface.h"
#include "aseba_vm/aseba_node.h"
#include "ch.h"

AsebaVMState vmState;
parameter_t nodeId_param;

void aseba_declare_parameters(parameter_namespace_t* aseba_ns) {
  parameter_integer_declare_with_default(&nodeId_param, aseba_ns, "id", ASEBA_DEFAULT_NODE_ID);
}

void aseba_vm_init(void) {}

void aseba_can_start(AsebaVMState*) {}

void aseba_vm_start(void) { chSysHalt("no Aseba VM in this image"); }
