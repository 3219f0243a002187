// The kernel's port to the Cortex-M4F, the part the kernel's own files use.
// The kernel's lock is BASEPRI at CORTEX_MAX_KERNEL_PRIORITY: lines of
// priority 0 (fast interrupts) stay live, and may not use the kernel.
#pragma once

#include <cstdint>

#include "ch.h"
#include "cortex_nvic.h"

// The first instructions of a new thread (chcore_v7m.S), and the hook a
// test image reports a halt from.
extern "C" void port_thread_trampoline(void);
extern "C" void port_on_halt(const char* reason);
extern "C" void port_system_started(void);

namespace chk {

// Real code costs what it runs: nothing to charge.
inline void charge() {}
inline void charge_op() {}
inline void charge_x() {}
inline void port_charge_lock() {}
inline void port_charge_unlock() {}
inline void port_charge_switch() {}

constexpr uint32_t kBasepriKernel = NVIC_PRIORITY_MASK(CORTEX_MAX_KERNEL_PRIORITY);

inline uint32_t port_get_basepri() {
  uint32_t v;
  __asm__ volatile("mrs %0, basepri" : "=r"(v));
  return v;
}
inline uint32_t port_get_ipsr() {
  uint32_t v;
  __asm__ volatile("mrs %0, ipsr" : "=r"(v));
  return v;
}
inline bool port_locked() { return port_get_basepri() != 0; }
inline bool port_in_isr() { return port_get_ipsr() != 0; }
inline bool port_in_guest() { return true; }
bool port_halted();
inline void port_set_locked(bool locked) {
  const uint32_t v = locked ? kBasepriKernel : 0U;
  __asm__ volatile("msr basepri, %0" : : "r"(v) : "memory");
}
// Lowering BASEPRI takes the pending interrupts by itself.
inline void port_run_pending_interrupts() {}
// A handler left the kernel's lock, so it may have readied a thread: PendSV,
// once every handler has returned, reschedules if so. Handlers need no
// epilogue of their own.
void port_unlocked_from_isr();

uint64_t port_tick_now();
// The realtime counter counts core cycles: the ticks and SysTick's count
// within the tick (SysTick runs on the core clock). It needs no debug
// unit, which an emulator may lack.
inline void port_start_rt_counter() {}
rtcnt_t port_rt_counter();
// The same, 64 bits wide; interrupts are not told apart.
rttime_t port_thread_clock();
// The kernel is up: an image's hook (port_system_started) runs.
void port_started();
inline rttime_t port_isr_cycles() { return 0; }

inline void port_timer_bind(port_timer_t& t, void (*fn)(void*), void* arg) { t.bind(fn, arg); }
void port_timer_arm(port_timer_t& t, uint64_t tick);
void port_timer_cancel(port_timer_t& t);
template <typename F>
inline void port_timer_body(F&& f) {
  f();
}

void reap_dead_thread();
void port_init(void (*irq_epilogue)(), void (*irq_entered)(uint32_t), void (*tick)(),
               const char* (*current_thread_name)());
void port_init_main_thread(thread_t* mp);
void port_create_thread(thread_t* tp, void (*start)(void*));
void port_switch(thread_t* ntp, thread_t* otp);
[[noreturn]] void port_exit_switch(thread_t* ntp, thread_t* otp);
inline void port_thread_entered() {}
void port_start_tick();
inline void port_wfi() { __asm__ volatile("wfi"); }
inline void port_idle() { port_wfi(); }
void port_halt(const char* reason);
[[noreturn]] void port_stop();
void port_polled_delay(rtcnt_t cycles);
inline void port_trace_thread(const char*, ...) {}

}  // namespace chk
