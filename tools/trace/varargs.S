/*
 * The trampolines of the variadic exports, for each target the trace runs on.
 *
 * marlit_trace_var_thunks holds four stubs; stub N loads N into a scratch
 * register that no argument travels in and goes to the common entry. The
 * entry saves every register an argument can travel in, in the layout that
 * VarFrame in wrappers.cpp describes, and calls marlit_trace_var_enter with
 * that frame and N. It then restores them all and jumps to the address the
 * call returned: the real function sees the registers and the stack exactly
 * as its caller left them. When enter set the frame's redirect word, the
 * return address (on the stack or in the link register) is first replaced by
 * the landing pad, which passes the result and the caller's stack pointer to
 * marlit_trace_var_leave, restores the result registers and jumps back to the
 * caller's own return address, which leave returns.
 */
#if defined(__x86_64__)

        .text
        .globl  marlit_trace_var_thunks
        .hidden marlit_trace_var_thunks
        .type   marlit_trace_var_thunks, @function
        .p2align 4
marlit_trace_var_thunks:                /* 16 bytes a stub */
        .irp    slot, 0, 1, 2, 3
        .p2align 4
        movl    $\slot, %r11d
        jmp     marlit_trace_var_entry
        .endr
        .size   marlit_trace_var_thunks, . - marlit_trace_var_thunks

        .p2align 4
        .type   marlit_trace_var_entry, @function
marlit_trace_var_entry:                 /* rsp: 8 below a multiple of 16 */
        subq    $200, %rsp
        movq    %rdi, 0(%rsp)
        movq    %rsi, 8(%rsp)
        movq    %rdx, 16(%rsp)
        movq    %rcx, 24(%rsp)
        movq    %r8, 32(%rsp)
        movq    %r9, 40(%rsp)
        movaps  %xmm0, 48(%rsp)
        movaps  %xmm1, 64(%rsp)
        movaps  %xmm2, 80(%rsp)
        movaps  %xmm3, 96(%rsp)
        movaps  %xmm4, 112(%rsp)
        movaps  %xmm5, 128(%rsp)
        movaps  %xmm6, 144(%rsp)
        movaps  %xmm7, 160(%rsp)
        movq    %rax, 176(%rsp)         /* al: vector registers the caller used */
        leaq    208(%rsp), %rax         /* the caller's stack arguments */
        movq    %rax, 192(%rsp)
        movq    %rsp, %rdi
        movl    %r11d, %esi
        call    marlit_trace_var_enter
        movq    %rax, %r11
        movq    0(%rsp), %rdi
        movq    8(%rsp), %rsi
        movq    16(%rsp), %rdx
        movq    24(%rsp), %rcx
        movq    32(%rsp), %r8
        movq    40(%rsp), %r9
        movaps  48(%rsp), %xmm0
        movaps  64(%rsp), %xmm1
        movaps  80(%rsp), %xmm2
        movaps  96(%rsp), %xmm3
        movaps  112(%rsp), %xmm4
        movaps  128(%rsp), %xmm5
        movaps  144(%rsp), %xmm6
        movaps  160(%rsp), %xmm7
        movq    184(%rsp), %r10         /* redirect */
        movq    176(%rsp), %rax
        addq    $200, %rsp
        testq   %r10, %r10
        jz      1f
        leaq    marlit_trace_var_landing(%rip), %r10
        movq    %r10, (%rsp)
1:      jmp     *%r11
        .size   marlit_trace_var_entry, . - marlit_trace_var_entry

        .type   marlit_trace_var_landing, @function
marlit_trace_var_landing:               /* rsp: the caller's, a multiple of 16 */
        pushq   %rax
        pushq   %rdx
        movq    %rax, %rdi
        leaq    16(%rsp), %rsi
        call    marlit_trace_var_leave
        movq    %rax, %r11
        popq    %rdx
        popq    %rax
        jmp     *%r11
        .size   marlit_trace_var_landing, . - marlit_trace_var_landing

#elif defined(__aarch64__)

        .text
        .globl  marlit_trace_var_thunks
        .hidden marlit_trace_var_thunks
        .type   marlit_trace_var_thunks, %function
        .p2align 3
marlit_trace_var_thunks:                /* 8 bytes a stub */
        .irp    slot, 0, 1, 2, 3
        mov     x16, #\slot
        b       marlit_trace_var_entry
        .endr
        .size   marlit_trace_var_thunks, . - marlit_trace_var_thunks

        .type   marlit_trace_var_entry, %function
marlit_trace_var_entry:
        sub     sp, sp, #224
        stp     x0, x1, [sp, #0]
        stp     x2, x3, [sp, #16]
        stp     x4, x5, [sp, #32]
        stp     x6, x7, [sp, #48]
        stp     q0, q1, [sp, #64]
        stp     q2, q3, [sp, #96]
        stp     q4, q5, [sp, #128]
        stp     q6, q7, [sp, #160]
        stp     x29, x30, [sp, #192]
        stp     xzr, x8, [sp, #208]
        mov     x0, sp
        mov     w1, w16
        bl      marlit_trace_var_enter
        mov     x16, x0
        ldp     x0, x1, [sp, #0]
        ldp     x2, x3, [sp, #16]
        ldp     x4, x5, [sp, #32]
        ldp     x6, x7, [sp, #48]
        ldp     q0, q1, [sp, #64]
        ldp     q2, q3, [sp, #96]
        ldp     q4, q5, [sp, #128]
        ldp     q6, q7, [sp, #160]
        ldp     x29, x30, [sp, #192]
        ldp     x17, x8, [sp, #208]     /* redirect, x8 */
        add     sp, sp, #224
        cbz     x17, 1f
        adr     x30, marlit_trace_var_landing
1:      br      x16
        .size   marlit_trace_var_entry, . - marlit_trace_var_entry

        .type   marlit_trace_var_landing, %function
marlit_trace_var_landing:
        stp     x0, x1, [sp, #-16]!
        add     x1, sp, #16
        bl      marlit_trace_var_leave
        mov     x16, x0
        ldp     x0, x1, [sp], #16
        br      x16
        .size   marlit_trace_var_landing, . - marlit_trace_var_landing

#elif defined(__arm__) && !defined(__thumb__)

        .syntax unified
        .arm
        .text
        .globl  marlit_trace_var_thunks
        .hidden marlit_trace_var_thunks
        .type   marlit_trace_var_thunks, %function
        .p2align 3
marlit_trace_var_thunks:                /* 8 bytes a stub */
        .irp    slot, 0, 1, 2, 3
        mov     ip, #\slot
        b       marlit_trace_var_entry
        .endr
        .size   marlit_trace_var_thunks, . - marlit_trace_var_thunks

        .type   marlit_trace_var_entry, %function
marlit_trace_var_entry:
        push    {r0-r3}                 /* r0-r3 now lie just below the stack arguments */
        sub     sp, sp, #8              /* redirect, lr */
        str     lr, [sp, #4]
        mov     r0, sp
        mov     r1, ip
        bl      marlit_trace_var_enter
        mov     ip, r0
        ldr     r0, [sp, #0]
        ldr     lr, [sp, #4]
        cmp     r0, #0
        adrne   lr, marlit_trace_var_landing
        add     sp, sp, #8
        pop     {r0-r3}
        bx      ip
        .size   marlit_trace_var_entry, . - marlit_trace_var_entry

        .type   marlit_trace_var_landing, %function
marlit_trace_var_landing:
        push    {r0, r1}
        add     r1, sp, #8
        bl      marlit_trace_var_leave
        mov     ip, r0
        pop     {r0, r1}
        bx      ip
        .size   marlit_trace_var_landing, . - marlit_trace_var_landing

#endif

        .section .note.GNU-stack, "", %progbits
