// Bridge mode: forwarding between the CAN bus and a serial link. The
// robot never runs as a bridge, so every packet goes through the VM's
// filter.
#pragma once

bool aseba_is_bridge(void);
