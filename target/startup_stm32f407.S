/* The STM32F407's vector table and reset entry. The reset handler puts
   main() on the process stack (the main thread's), leaving the main stack
   to the handlers, gives the FPU its access before any code can use it,
   and goes on in C++ (crt0.cpp). Every handler the firmware does not
   define is Default_Handler, which halts with the vector's number. */
  .syntax unified
  .cpu cortex-m4
  .fpu fpv4-sp-d16
  .thumb

  .section .vectors, "a", %progbits
  .global _vectors
  .align 2
_vectors:
  .word __exception_stack_end__
  .word Reset_Handler
  .word NMI_Handler
  .word HardFault_Handler
  .word MemManage_Handler
  .word BusFault_Handler
  .word UsageFault_Handler
  .word 0
  .word 0
  .word 0
  .word 0
  .word SVC_Handler
  .word DebugMon_Handler
  .word 0
  .word PendSV_Handler
  .word SysTick_Handler
  .word Vector40
  .word Vector44
  .word Vector48
  .word Vector4C
  .word Vector50
  .word Vector54
  .word Vector58
  .word Vector5C
  .word Vector60
  .word Vector64
  .word Vector68
  .word Vector6C
  .word Vector70
  .word Vector74
  .word Vector78
  .word Vector7C
  .word Vector80
  .word Vector84
  .word Vector88
  .word Vector8C
  .word Vector90
  .word Vector94
  .word Vector98
  .word Vector9C
  .word VectorA0
  .word VectorA4
  .word VectorA8
  .word VectorAC
  .word VectorB0
  .word VectorB4
  .word VectorB8
  .word VectorBC
  .word VectorC0
  .word VectorC4
  .word VectorC8
  .word VectorCC
  .word VectorD0
  .word VectorD4
  .word VectorD8
  .word VectorDC
  .word VectorE0
  .word VectorE4
  .word VectorE8
  .word VectorEC
  .word VectorF0
  .word VectorF4
  .word VectorF8
  .word VectorFC
  .word Vector100
  .word Vector104
  .word Vector108
  .word Vector10C
  .word Vector110
  .word Vector114
  .word Vector118
  .word Vector11C
  .word Vector120
  .word Vector124
  .word Vector128
  .word Vector12C
  .word Vector130
  .word Vector134
  .word Vector138
  .word Vector13C
  .word Vector140
  .word Vector144
  .word Vector148
  .word Vector14C
  .word Vector150
  .word Vector154
  .word Vector158
  .word Vector15C
  .word Vector160
  .word Vector164
  .word Vector168
  .word Vector16C
  .word Vector170
  .word Vector174
  .word Vector178
  .word Vector17C
  .word Vector180
  .word Vector184
  .size _vectors, . - _vectors

  .section .text.Reset_Handler, "ax", %progbits
  .global Reset_Handler
  .type Reset_Handler, %function
  .thumb_func
Reset_Handler:
  cpsid i
  /* CP10 and CP11 full access (CPACR), before the first FPU instruction. */
  ldr r0, =0xE000ED88
  ldr r1, [r0]
  orr r1, r1, #(0xF << 20)
  str r1, [r0]
  dsb
  isb
  ldr r0, =__main_thread_stack_end__
  msr psp, r0
  movs r0, #2
  msr control, r0
  isb
  bl crt_start
1:
  b 1b
  .size Reset_Handler, . - Reset_Handler

  .section .text.Default_Handler, "ax", %progbits
  .global Default_Handler
  .type Default_Handler, %function
  .thumb_func
Default_Handler:
  mrs r0, ipsr
  b unhandled_vector
  .size Default_Handler, . - Default_Handler

  .weak NMI_Handler
  .thumb_set NMI_Handler, Default_Handler
  .weak HardFault_Handler
  .thumb_set HardFault_Handler, Default_Handler
  .weak MemManage_Handler
  .thumb_set MemManage_Handler, Default_Handler
  .weak BusFault_Handler
  .thumb_set BusFault_Handler, Default_Handler
  .weak UsageFault_Handler
  .thumb_set UsageFault_Handler, Default_Handler
  .weak SVC_Handler
  .thumb_set SVC_Handler, Default_Handler
  .weak DebugMon_Handler
  .thumb_set DebugMon_Handler, Default_Handler
  .weak PendSV_Handler
  .thumb_set PendSV_Handler, Default_Handler
  .weak SysTick_Handler
  .thumb_set SysTick_Handler, Default_Handler
  .weak Vector40
  .thumb_set Vector40, Default_Handler
  .weak Vector44
  .thumb_set Vector44, Default_Handler
  .weak Vector48
  .thumb_set Vector48, Default_Handler
  .weak Vector4C
  .thumb_set Vector4C, Default_Handler
  .weak Vector50
  .thumb_set Vector50, Default_Handler
  .weak Vector54
  .thumb_set Vector54, Default_Handler
  .weak Vector58
  .thumb_set Vector58, Default_Handler
  .weak Vector5C
  .thumb_set Vector5C, Default_Handler
  .weak Vector60
  .thumb_set Vector60, Default_Handler
  .weak Vector64
  .thumb_set Vector64, Default_Handler
  .weak Vector68
  .thumb_set Vector68, Default_Handler
  .weak Vector6C
  .thumb_set Vector6C, Default_Handler
  .weak Vector70
  .thumb_set Vector70, Default_Handler
  .weak Vector74
  .thumb_set Vector74, Default_Handler
  .weak Vector78
  .thumb_set Vector78, Default_Handler
  .weak Vector7C
  .thumb_set Vector7C, Default_Handler
  .weak Vector80
  .thumb_set Vector80, Default_Handler
  .weak Vector84
  .thumb_set Vector84, Default_Handler
  .weak Vector88
  .thumb_set Vector88, Default_Handler
  .weak Vector8C
  .thumb_set Vector8C, Default_Handler
  .weak Vector90
  .thumb_set Vector90, Default_Handler
  .weak Vector94
  .thumb_set Vector94, Default_Handler
  .weak Vector98
  .thumb_set Vector98, Default_Handler
  .weak Vector9C
  .thumb_set Vector9C, Default_Handler
  .weak VectorA0
  .thumb_set VectorA0, Default_Handler
  .weak VectorA4
  .thumb_set VectorA4, Default_Handler
  .weak VectorA8
  .thumb_set VectorA8, Default_Handler
  .weak VectorAC
  .thumb_set VectorAC, Default_Handler
  .weak VectorB0
  .thumb_set VectorB0, Default_Handler
  .weak VectorB4
  .thumb_set VectorB4, Default_Handler
  .weak VectorB8
  .thumb_set VectorB8, Default_Handler
  .weak VectorBC
  .thumb_set VectorBC, Default_Handler
  .weak VectorC0
  .thumb_set VectorC0, Default_Handler
  .weak VectorC4
  .thumb_set VectorC4, Default_Handler
  .weak VectorC8
  .thumb_set VectorC8, Default_Handler
  .weak VectorCC
  .thumb_set VectorCC, Default_Handler
  .weak VectorD0
  .thumb_set VectorD0, Default_Handler
  .weak VectorD4
  .thumb_set VectorD4, Default_Handler
  .weak VectorD8
  .thumb_set VectorD8, Default_Handler
  .weak VectorDC
  .thumb_set VectorDC, Default_Handler
  .weak VectorE0
  .thumb_set VectorE0, Default_Handler
  .weak VectorE4
  .thumb_set VectorE4, Default_Handler
  .weak VectorE8
  .thumb_set VectorE8, Default_Handler
  .weak VectorEC
  .thumb_set VectorEC, Default_Handler
  .weak VectorF0
  .thumb_set VectorF0, Default_Handler
  .weak VectorF4
  .thumb_set VectorF4, Default_Handler
  .weak VectorF8
  .thumb_set VectorF8, Default_Handler
  .weak VectorFC
  .thumb_set VectorFC, Default_Handler
  .weak Vector100
  .thumb_set Vector100, Default_Handler
  .weak Vector104
  .thumb_set Vector104, Default_Handler
  .weak Vector108
  .thumb_set Vector108, Default_Handler
  .weak Vector10C
  .thumb_set Vector10C, Default_Handler
  .weak Vector110
  .thumb_set Vector110, Default_Handler
  .weak Vector114
  .thumb_set Vector114, Default_Handler
  .weak Vector118
  .thumb_set Vector118, Default_Handler
  .weak Vector11C
  .thumb_set Vector11C, Default_Handler
  .weak Vector120
  .thumb_set Vector120, Default_Handler
  .weak Vector124
  .thumb_set Vector124, Default_Handler
  .weak Vector128
  .thumb_set Vector128, Default_Handler
  .weak Vector12C
  .thumb_set Vector12C, Default_Handler
  .weak Vector130
  .thumb_set Vector130, Default_Handler
  .weak Vector134
  .thumb_set Vector134, Default_Handler
  .weak Vector138
  .thumb_set Vector138, Default_Handler
  .weak Vector13C
  .thumb_set Vector13C, Default_Handler
  .weak Vector140
  .thumb_set Vector140, Default_Handler
  .weak Vector144
  .thumb_set Vector144, Default_Handler
  .weak Vector148
  .thumb_set Vector148, Default_Handler
  .weak Vector14C
  .thumb_set Vector14C, Default_Handler
  .weak Vector150
  .thumb_set Vector150, Default_Handler
  .weak Vector154
  .thumb_set Vector154, Default_Handler
  .weak Vector158
  .thumb_set Vector158, Default_Handler
  .weak Vector15C
  .thumb_set Vector15C, Default_Handler
  .weak Vector160
  .thumb_set Vector160, Default_Handler
  .weak Vector164
  .thumb_set Vector164, Default_Handler
  .weak Vector168
  .thumb_set Vector168, Default_Handler
  .weak Vector16C
  .thumb_set Vector16C, Default_Handler
  .weak Vector170
  .thumb_set Vector170, Default_Handler
  .weak Vector174
  .thumb_set Vector174, Default_Handler
  .weak Vector178
  .thumb_set Vector178, Default_Handler
  .weak Vector17C
  .thumb_set Vector17C, Default_Handler
  .weak Vector180
  .thumb_set Vector180, Default_Handler
  .weak Vector184
  .thumb_set Vector184, Default_Handler
