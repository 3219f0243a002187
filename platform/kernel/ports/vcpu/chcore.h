// The kernel's port to the virtual CPU, the part ch.h needs: a thread's
// saved context is a host fiber, a kernel timer is an event on the virtual
// timeline, and interrupts are the virtual CPU's.
#pragma once

#include "../../../vm/timeline.h"

namespace vm {
class Fiber;
}

struct port_context_t {
  vm::Fiber* fiber;
  // Where the thread's stack stood when it was last switched out, as the
  // chip's port keeps it (the shell's thread list shows it).
  void* r13;
};
typedef vm::Event port_timer_t;

#if defined(__clang__)
#define PORT_COMPILER_NAME "Clang " __clang_version__
#else
#define PORT_COMPILER_NAME "GCC " __VERSION__
#endif
#define PORT_ARCHITECTURE_NAME "Virtual CPU on x86-64"
#define PORT_CORE_VARIANT_NAME "Cortex-M4F costs at 168 MHz"
#define PORT_INFO "Fibers on virtual time"

// The virtual CPU enters and leaves interrupts itself and runs the kernel's
// epilogue in thread context.
#define CH_IRQ_PROLOGUE()
#define CH_IRQ_EPILOGUE()

// Where the core allocator's memory lives: anywhere in the host process.
#define PORT_CORE_MEMORY
