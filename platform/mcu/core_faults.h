// The core's faults: the host's faults of firmware code become the core's
// exceptions, through the memory protection unit's verdict.
#pragma once

namespace mcu {

// Installs the handling (once per process). Called at reset.
void install_core_faults();

}  // namespace mcu
