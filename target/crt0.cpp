// The C run-time's start on the chip, entered from Reset_Handler on the
// main thread's stack: data copied from flash, zeroed memory, the stacks
// filled for the high-water report, the board's clock start-up, the
// constructors, then main().
#include <cstdint>

#include "ch.h"

extern "C" {
extern uint32_t __data_start__[], __data_end__[], __data_load__[];
extern uint32_t __bss_start__[], __bss_end__[];
extern uint32_t __ccm_start__[], __ccm_end__[];
extern uint8_t __main_thread_stack_base__[];
extern uint8_t __exception_stack_base__[], __exception_stack_end__[];
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
void __early_init(void);
int main(void);
void crt_start(void);
void unhandled_vector(uint32_t vector);
}

namespace {

void fill(uint8_t* from, uint8_t* to) {
  for (uint8_t* p = from; p < to; p++) *p = PORT_STACK_FILL;
}

}  // namespace

// An image without the board file (the kernel's test suite) keeps the
// reset clocks.
extern "C" __attribute__((weak)) void __early_init(void) {}

void crt_start(void) {
  for (uint32_t *s = __data_load__, *d = __data_start__; d < __data_end__;) *d++ = *s++;
  for (uint32_t* p = __bss_start__; p < __bss_end__;) *p++ = 0;
  for (uint32_t* p = __ccm_start__; p < __ccm_end__;) *p++ = 0;
  // No handler has run yet: the handlers' stack is free. This function's
  // own frame is near the top of main()'s.
  fill(__exception_stack_base__, __exception_stack_end__);
  uint8_t* sp;
  __asm__ volatile("mov %0, sp" : "=r"(sp));
  fill(__main_thread_stack_base__, sp - 64);
  __early_init();
  for (auto f = __preinit_array_start; f < __preinit_array_end; f++) (*f)();
  for (auto f = __init_array_start; f < __init_array_end; f++) (*f)();
  __asm__ volatile("cpsie i" : : : "memory");
  main();
  chSysHalt("main returned");
}

void unhandled_vector(uint32_t vector) {
  static char reason[] = "unhandled vector 000";
  char* d = reason + sizeof reason - 2;
  for (int i = 0; i < 3; i++, vector /= 10) *d-- = static_cast<char>('0' + vector % 10);
  chSysHalt(reason);
}
