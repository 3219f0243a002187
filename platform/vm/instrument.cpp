// Every basic block of charged code (the firmware, its HAL and libraries,
// built with -fsanitize-coverage=trace-pc) lands here on entry.
#include "cpu.h"

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  vm::cpu().charge_block();
}
