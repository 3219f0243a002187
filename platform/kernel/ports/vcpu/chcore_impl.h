// The kernel's port to the virtual CPU, the part the kernel's own files use:
// locks, clocks, timers, context switches and costs on the virtual CPU.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ch.h"
#include "cortex_dwt.h"
#include "cpu.h"

namespace chk {

inline vm::Cpu& cpu() { return vm::cpu(); }
// Costs of the kernel's code on the core: an API entry, a scheduler
// operation (a queue insertion or removal, a timer arm), an X-class getter.
inline void charge() { vm::cpu().charge(vm::cpu().costs().kernel_call); }
inline void charge_op() { vm::cpu().charge(vm::cpu().costs().kernel_op); }
inline void charge_x() { vm::cpu().charge(vm::cpu().costs().x_call); }
inline void port_charge_lock() { cpu().charge(cpu().costs().lock); }
inline void port_charge_unlock() { cpu().charge(cpu().costs().unlock); }
inline void port_charge_switch() { cpu().charge(cpu().costs().context_switch); }

inline bool port_locked() { return cpu().locked(); }
inline bool port_in_isr() { return cpu().in_isr(); }
inline bool port_in_guest() { return cpu().in_guest(); }
inline bool port_halted() { return cpu().halted(); }
inline void port_set_locked(bool locked) { cpu().set_locked(locked); }
inline void port_run_pending_interrupts() { cpu().run_pending_interrupts(); }
// A handler left the kernel's lock: the virtual CPU runs the kernel's
// epilogue after every interrupt anyway.
inline void port_unlocked_from_isr() {}

constexpr vm::Time kPortTick = vm::kMillisecond;
inline uint64_t port_tick_now() { return cpu().now() / kPortTick; }
// The thread clock stops while the CPU serves interrupts.
inline rttime_t port_thread_clock() { return vm::ns_to_cycles(cpu().now() - cpu().isr_time()); }
inline rttime_t port_isr_cycles() { return vm::ns_to_cycles(cpu().isr_time()); }

// Kernel timers: `fn` runs as interrupt code, the kernel unlocked. A timer
// armed for a tick fires before those armed earlier for the same tick.
inline void port_timer_bind(port_timer_t& t, void (*fn)(void*), void* arg) {
  t.bind(fn, arg, vm::event_priority::kKernelTimer);
}
inline void port_timer_arm(port_timer_t& t, uint64_t tick) { cpu().schedule_at(t, tick * kPortTick, /*lifo=*/true); }
inline void port_timer_cancel(port_timer_t& t) { cpu().cancel(t); }
template <typename F>
inline void port_timer_body(F&& f) {
  cpu().as_core(f);
}

// The realtime counter is the core's cycle counter.
inline void port_start_rt_counter() {
  CoreDebug->DEMCR |= CoreDebug_DEMCR_TRCENA_Msk;
  DWT->CTRL |= DWT_CTRL_CYCCNTENA_Msk;
}
inline rtcnt_t port_rt_counter() { return DWT->CYCCNT; }
// The kernel is up (the end of chSysInit).
inline void port_started() {}

// Threads and switches. The kernel's pieces the port calls back.
void reap_dead_thread();
void port_init(void (*irq_epilogue)(), void (*irq_entered)(uint32_t), void (*tick)(),
               const char* (*current_thread_name)());
void port_init_main_thread(thread_t* mp);
void port_create_thread(thread_t* tp, void (*start)(void*));
void port_switch(thread_t* ntp, thread_t* otp);
[[noreturn]] void port_exit_switch(thread_t* ntp, thread_t* otp);
// At the start of a new thread, before its body.
void port_thread_entered();
void port_start_tick();
inline void port_idle() { cpu().idle(); }
inline void port_halt(const char* reason) { cpu().halt(reason); }
[[noreturn]] inline void port_stop() { cpu().stop(); }
inline void port_polled_delay(rtcnt_t cycles) { cpu().busy_wait(vm::cycles_to_ns(cycles)); }
inline void port_wfi() {
  if (cpu().halted()) cpu().stop();
  charge();
}
// A thread's life in the run's trace.
void port_trace_thread(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace chk
