// What the Cortex-M4 core of the STM32F407 spends, in core cycles at
// 168 MHz, on the things the virtual CPU charges. Each figure says where it
// comes from; the virtual CPU converts them to nanoseconds once.
#pragma once

#include <cstdint>

#include "vm_time.h"

namespace vm {

struct Costs {
  // ---- Code.
  // Flash wait states at 168 MHz and 2.7-3.6 V (RM0090, table 10). The ART
  // accelerator's prefetch and 64-line instruction cache hide them on hits;
  // a block pays them on a cache miss.
  std::uint32_t flash_wait_states = 5;
  // A basic block of compiled firmware: about four instructions at one cycle
  // (Cortex-M4 TRM, 3.3), a taken branch refilling the pipeline (1 to 3
  // cycles, 2 on average), and one ART miss in five blocks.
  std::uint32_t block = 4 + 2 + 1;

  // ---- Exceptions (Cortex-M4 TRM 5.5; ARM AN298 for the FPU).
  std::uint32_t exception_entry = 12;     // stacking eight words, vector fetch
  std::uint32_t exception_exit = 10;      // unstacking
  std::uint32_t exception_entry_fp = 29;  // with the lazy FPU frame stacked
  std::uint32_t exception_exit_fp = 27;
  // The kernel's IRQ prologue and epilogue around every handler, with the
  // state checks and statistics on: about thirty instructions.
  std::uint32_t irq_wrapper = 30;
  // SysTick: entry, the kernel's timer handler with nothing expiring (slice
  // count, timer list head), the epilogue and the return.
  std::uint32_t tick = 12 + 30 + 25 + 10;

  // ---- Kernel.
  // The port's switch: r4-r11 and lr with s16-s31 saved and restored
  // (2 x 25 registers, one cycle each plus the stack-pointer swap), and the
  // scheduler picking the head of the ready list.
  std::uint32_t context_switch = 50 + 4 + 16;
  // chSysLock/chSysUnlock: BASEPRI write (2), the state checker's counters,
  // and the critical-zone measurement reading the cycle counter.
  std::uint32_t lock = 2 + 6 + 8;
  std::uint32_t unlock = 2 + 6 + 8 + 4;  // and the priority-order assertion
  std::uint32_t kernel_call = 10;  // entry, argument checks, return
  std::uint32_t kernel_op = 20;    // a queue insertion or removal, a timer arm
  std::uint32_t x_call = 4;        // an X-class getter: call, load, return

  // ---- Memory-mapped registers (RM0090 2.1, bus matrix).
  // A peripheral read on APB crosses the AHB-APB bridge and waits for it:
  // about six cycles at 42 MHz. AHB peripherals (GPIO, DMA, USB OTG) answer
  // in about three. A write retires through the core's write buffer.
  std::uint32_t register_read = 6;
  std::uint32_t register_read_ahb = 3;
  std::uint32_t register_write = 2;
  std::uint32_t cycle_counter_read = 2;  // DWT on the private peripheral bus
};

// The same figures in virtual nanoseconds, as the virtual CPU applies them.
struct CostsNs {
  explicit CostsNs(const Costs& c = Costs{});
  Time block, exception_entry, exception_exit, irq_wrapper, tick, context_switch, lock, unlock,
      kernel_call, kernel_op, x_call, register_read, register_read_ahb, register_write,
      cycle_counter_read;
};

}  // namespace vm
