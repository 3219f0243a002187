// The Cortex-M4 core as the firmware reaches it directly: the exception
// frame the core stacks on the interrupted thread's stack, the process
// stack pointer that finds it, the barriers, and the fault vectors.
#pragma once

#include <cstdint>

// The core's registers are as wide as the virtual board's (32 bits on the
// chip).
typedef std::uintptr_t regarm_t;

// What the core pushes on exception entry with the FPU in use: the basic
// frame, then s0-s15 and FPSCR.
struct port_extctx {
  regarm_t r0, r1, r2, r3, r12;
  regarm_t lr_thd;
  regarm_t pc;
  regarm_t xpsr;
  regarm_t s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15;
  regarm_t fpscr;
  regarm_t reserved;
};

// The process stack pointer: in a fault handler, the frame of the thread
// that faulted.
#if defined(TARLO2_TARGET)
inline std::uintptr_t __get_PSP(void) {
  std::uintptr_t v;
  __asm__ volatile("mrs %0, psp" : "=r"(v));
  return v;
}
inline void __DSB(void) { __asm__ volatile("dsb 0xF" : : : "memory"); }
inline void __ISB(void) { __asm__ volatile("isb 0xF" : : : "memory"); }
#else
std::uintptr_t __get_PSP(void);
inline void __DSB(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __ISB(void) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
#endif

// The fault vectors the firmware may define; the core halts in their
// place when it does not.
extern "C" void MemManage_Handler(void) __attribute__((weak));
extern "C" void HardFault_Handler(void) __attribute__((weak));

// Cycles the core spends in code the virtual CPU does not see run (a
// prebuilt library, not compiled for its per-block charge): the virtual
// board charges them. On the chip the core spends them itself.
#if defined(TARLO2_TARGET)
inline void core_spend_cycles(std::uint64_t) {}
inline std::uint32_t core_charges_before_interrupt(std::uint64_t) { return UINT32_MAX; }
inline void core_spend_cycles_times(std::uint64_t, std::uint32_t) {}
#else
void core_spend_cycles(std::uint64_t cycles);
// For a cost model that charges the same small count over and over (an
// interpreter's instructions): how many charges of `cycles` can be made
// now before anything must be served, and `count` of them charged as
// `count` calls of core_spend_cycles would charge them.
std::uint32_t core_charges_before_interrupt(std::uint64_t cycles);
void core_spend_cycles_times(std::uint64_t cycles, std::uint32_t count);
#endif
