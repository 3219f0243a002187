// Real faults of the firmware's accesses. The firmware's memory is the
// host's: a read through a null pointer or a jump into data faults in the
// host (SIGSEGV), and the virtual CPU turns that into the exception the core
// would take, in the thread that faulted. A fault anywhere else (a model,
// the runner) is a bug of the simulator and ends the run with a report.
#pragma once

#include <cstdint>

namespace vm {

struct MemoryFault {
  std::uintptr_t address;  // what was accessed (the target, for a fetch)
  std::uintptr_t pc;       // the faulting instruction
  std::uintptr_t lr;       // for a fetch: the return address of the call that jumped
  bool write;
  bool execute;
  void* context;  // the interrupted machine context (a ucontext_t)
};

// The core's side: runs in the faulting guest context after the signal
// handler has returned, and never returns.
using CoreFaultEntry = void (*)(const MemoryFault& fault);

// A model backing memory with protected pages handles its own faults
// first: it returns true when the access may be retried, or when it has
// changed the context to carry the access out itself.
using PageTrap = bool (*)(const MemoryFault& fault);

// Installs the signal handlers (once per process) and the core's entry.
void install_fault_handling(CoreFaultEntry core);
void add_page_trap(PageTrap trap);

// Exit status of a run that ends on a fault of the simulator itself.
inline constexpr int kSimulatorFaultStatus = 4;

}  // namespace vm
