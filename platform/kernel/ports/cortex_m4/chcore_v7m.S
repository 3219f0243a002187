/* The context switch on PendSV, and the first instructions of a thread.
   PendSV stacks r4-r11 and the exception return on the outgoing thread's
   process stack, and s16-s31 when the thread had the FPU in use (the
   core stacked s0-s15 itself, lazily); then it does the same backwards
   for the incoming thread. */
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .section .text.PendSV_Handler, "ax", %progbits
  .global PendSV_Handler
  .type PendSV_Handler, %function
  .thumb_func
PendSV_Handler:
  mrs r0, psp
  tst lr, #0x10
  it eq
  vstmdbeq r0!, {s16-s31}
  stmdb r0!, {r4-r11, lr}
  bl port_pendsv_select
  ldmia r0!, {r4-r11, lr}
  tst lr, #0x10
  it eq
  vldmiaeq r0!, {s16-s31}
  msr psp, r0
  bx lr
  .size PendSV_Handler, . - PendSV_Handler

/* r0: the thread, r1: the kernel's start function. */
  .section .text.port_thread_trampoline, "ax", %progbits
  .global port_thread_trampoline
  .type port_thread_trampoline, %function
  .thumb_func
port_thread_trampoline:
  bl port_thread_start
1:
  b 1b
  .size port_thread_trampoline, . - port_thread_trampoline
