// Context switch for the x86-64 System V ABI: saves the callee-saved
// registers, MXCSR and the x87 control word on the current stack, swaps
// stack pointers, and restores the same from the other stack.
#if defined(__x86_64__)
        .text
        .globl  tarlo2_fiber_switch
        .type   tarlo2_fiber_switch, @function
// void tarlo2_fiber_switch(void** save_sp /* rdi */, void* load_sp /* rsi */)
tarlo2_fiber_switch:
        pushq   %rbp
        pushq   %rbx
        pushq   %r12
        pushq   %r13
        pushq   %r14
        pushq   %r15
        subq    $8, %rsp
        stmxcsr (%rsp)
        fnstcw  4(%rsp)
        movq    %rsp, (%rdi)
        movq    %rsi, %rsp
        ldmxcsr (%rsp)
        fldcw   4(%rsp)
        addq    $8, %rsp
        popq    %r15
        popq    %r14
        popq    %r13
        popq    %r12
        popq    %rbx
        popq    %rbp
        ret
        .size   tarlo2_fiber_switch, .-tarlo2_fiber_switch

// First entry of a new fiber: r12 holds the Fiber, r13 the C++ entry.
        .globl  tarlo2_fiber_trampoline
        .type   tarlo2_fiber_trampoline, @function
tarlo2_fiber_trampoline:
        movq    %r12, %rdi
        callq   *%r13
        ud2
        .size   tarlo2_fiber_trampoline, .-tarlo2_fiber_trampoline
        .section .note.GNU-stack,"",@progbits
#endif
