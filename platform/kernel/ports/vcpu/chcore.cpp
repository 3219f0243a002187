// The kernel's port to the virtual CPU: threads on host fibers.
#include "ch_internal.h"
#include "core_faults.h"
#include "fiber.h"
#include "trace.h"

namespace chk {

namespace {

constexpr std::size_t kFiberStack = 256 * 1024;

// What an exited thread leaves behind, released by the next thread to run
// (a fiber cannot free the stack it runs on).
vm::Fiber* g_dead_fiber = nullptr;

void reap_dead_fiber() {
  if (g_dead_fiber != nullptr && g_dead_fiber != cpu().current_fiber()) {
    delete g_dead_fiber;
    g_dead_fiber = nullptr;
  }
  reap_dead_thread();
}

}  // namespace

void port_init(void (*irq_epilogue)(), void (*irq_entered)(uint32_t), void (*tick)(),
               const char* (*current_thread_name)()) {
  // Faults reach the core's vectors.
  mcu::install_core_faults();
  vm::KernelHooks hooks;
  hooks.irq_epilogue = irq_epilogue;
  hooks.irq_entered = irq_entered;
  hooks.tick = tick;
  hooks.current_thread_name = current_thread_name;
  hooks.halt = &chSysHalt;
  cpu().set_kernel_hooks(hooks);
}

void port_init_main_thread(thread_t* mp) {
  mp->p_ctx.fiber = cpu().current_fiber();
  mp->p_ctx.r13 = nullptr;
}

void port_create_thread(thread_t* tp, void (*start)(void*)) {
  tp->p_ctx.fiber = new vm::Fiber(start, tp, kFiberStack);
  tp->p_ctx.r13 = nullptr;
}

void port_switch(thread_t* ntp, thread_t* otp) {
  otp->p_ctx.r13 = __builtin_frame_address(0);
  cpu().switch_fiber(*otp->p_ctx.fiber, *ntp->p_ctx.fiber);
  reap_dead_fiber();
}

void port_exit_switch(thread_t* ntp, thread_t* otp) {
  vm::Fiber* fiber = otp->p_ctx.fiber;
  if (otp != &ch.mainthread) g_dead_fiber = fiber;
  cpu().exit_fiber(*fiber, *ntp->p_ctx.fiber);
}

void port_thread_entered() { reap_dead_fiber(); }

// SysTick: the kernel's 1 ms tick interrupt.
void port_start_tick() { cpu().start_tick(kPortTick); }

void port_trace_thread(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vm::trace().vline("thread", fmt, ap);
  va_end(ap);
}

}  // namespace chk
