// The kernel's port to the Cortex-M4F, the part ch.h needs: a thread's
// saved context is its stack pointer, a kernel timer sits in the tick's
// list, and interrupt handlers end with the kernel's epilogue.
#pragma once

#include <cstdint>

struct port_context_t {
  void* r13;  // the thread's stack while it is switched out
};

// A kernel timer: fires at the tick it is armed for, from the tick
// interrupt. The same shape as the virtual CPU's timeline event.
class port_timer_t {
 public:
  using Callback = void (*)(void* arg);
  port_timer_t() = default;
  port_timer_t(const port_timer_t&) = delete;
  port_timer_t& operator=(const port_timer_t&) = delete;

  void bind(Callback fn, void* arg) {
    fn_ = fn;
    arg_ = arg;
  }
  bool armed() const { return prev_ != nullptr; }

  // The tick's list: doubly linked, in deadline order, with its head a
  // timer of its own.
  Callback fn_ = nullptr;
  void* arg_ = nullptr;
  uint64_t deadline_ = 0;
  port_timer_t* next_ = nullptr;
  port_timer_t* prev_ = nullptr;
};

#define PORT_COMPILER_NAME "GCC " __VERSION__
#define PORT_ARCHITECTURE_NAME "ARMv7E-M"
#define PORT_CORE_VARIANT_NAME "Cortex-M4F"
#define PORT_INFO "Advanced kernel mode, PendSV switch, FPU lazy stacking"

// An interrupt handler's end, for the handlers that count themselves in the
// kernel's statistics: PendSV, once every handler has returned, reschedules
// if the handler readied a thread. Leaving the kernel's lock in a handler
// does the same, so a handler without it is served as well.
extern "C" void port_irq_epilogue(void);
#define CH_IRQ_PROLOGUE()
#define CH_IRQ_EPILOGUE() port_irq_epilogue()

// The core allocator's memory (the heap under it) fills the core-coupled
// RAM: no DMA reaches it, and nothing the firmware hands to DMA comes from
// the heap.
#define PORT_CORE_MEMORY __attribute__((section(".ccm_bss")))

// What a working area holds where its stack has never been.
#define PORT_STACK_FILL 0x55
