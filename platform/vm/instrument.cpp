// Every basic block of charged code (the firmware, its HAL and libraries,
// built with -fsanitize-coverage=trace-pc) lands here on entry. It runs
// billions of times: the CPU is reached through a plain pointer, set once
// it exists, rather than through cpu()'s guarded construction.
#include "cpu.h"

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  if (vm::Cpu* c = vm::detail::charged_cpu) c->charge_block();
}
