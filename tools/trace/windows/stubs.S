/*
 * The forwarding DLL's exports and the trampolines of its variadic exports,
 * for x64 and x86 Windows.
 *
 * marlit_fwd_N, exported under the name and ordinal N of the export table,
 * jumps through slot N - 1 of marlit_fwd_table: the export's wrapper when it
 * is traced, else the real DLL's own export. The stub touches no register
 * and no stack word, so a call reaches either with everything as its caller
 * left it.
 *
 * The variadic exports' slots hold stubs of marlit_trace_var_thunks: stub S
 * loads S into a scratch register that no argument travels in and goes to
 * the common entry, which builds the frame that VarFrame (wrappers.cpp)
 * describes, { redirect, return address, the arguments }, calls
 * marlit_trace_var_enter with it and S, and jumps to the address it returns
 * with the arguments restored. When enter set redirect, the return address
 * is first replaced by the landing pad, which passes the result and the
 * caller's stack pointer to marlit_trace_var_leave and jumps back to the
 * caller's own return address, which leave returns.
 */
#define MARLIT_EXPORT(ordinal, name, family) STUB ordinal

#if defined(__x86_64__)

        .macro  STUB n
        .globl  marlit_fwd_\n
        .p2align 3
marlit_fwd_\n:
        jmp     *marlit_fwd_table+8*(\n-1)(%rip)
        .endm

        .text
#include "exports.inc"

        .globl  marlit_trace_var_thunks
        .p2align 4
marlit_trace_var_thunks:                /* 16 bytes a stub */
        .irp    slot, 0, 1, 2, 3
        .p2align 4
        movl    $\slot, %r11d
        jmp     marlit_trace_var_entry
        .endr

        /* The caller's four shadow words take rcx, rdx, r8 and r9, so that
         * all arguments lie in a row above the return address, as va_list
         * reads them. rsp at entry: 8 below a multiple of 16. */
        .p2align 4
marlit_trace_var_entry:
        movq    %rcx, 8(%rsp)
        movq    %rdx, 16(%rsp)
        movq    %r8, 24(%rsp)
        movq    %r9, 32(%rsp)
        subq    $104, %rsp              /* 32 shadow bytes, xmm0-3, redirect */
        movaps  %xmm0, 32(%rsp)
        movaps  %xmm1, 48(%rsp)
        movaps  %xmm2, 64(%rsp)
        movaps  %xmm3, 80(%rsp)
        movq    $0, 96(%rsp)
        leaq    96(%rsp), %rcx          /* the frame: redirect, return address, arguments */
        movl    %r11d, %edx
        call    marlit_trace_var_enter
        movq    %rax, %r11
        movaps  32(%rsp), %xmm0
        movaps  48(%rsp), %xmm1
        movaps  64(%rsp), %xmm2
        movaps  80(%rsp), %xmm3
        movq    96(%rsp), %r10
        addq    $104, %rsp
        movq    8(%rsp), %rcx
        movq    16(%rsp), %rdx
        movq    24(%rsp), %r8
        movq    32(%rsp), %r9
        testq   %r10, %r10
        jz      1f
        leaq    marlit_trace_var_landing(%rip), %r10
        movq    %r10, (%rsp)
1:      jmp     *%r11

marlit_trace_var_landing:               /* rsp: the caller's, a multiple of 16 */
        subq    $48, %rsp
        movq    %rax, 32(%rsp)
        movq    %rax, %rcx
        leaq    48(%rsp), %rdx
        call    marlit_trace_var_leave
        movq    %rax, %r11
        movq    32(%rsp), %rax
        addq    $48, %rsp
        jmp     *%r11

#elif defined(__i386__)

        .macro  STUB n
        .globl  _marlit_fwd_\n
        .p2align 3
_marlit_fwd_\n:
        jmp     *_marlit_fwd_table+4*(\n-1)
        .endm

        .text
#include "exports.inc"

        .globl  _marlit_trace_var_thunks
        .p2align 4
_marlit_trace_var_thunks:               /* 16 bytes a stub */
        .irp    slot, 0, 1, 2, 3
        .p2align 4
        movl    $\slot, %eax
        jmp     marlit_trace_var_entry
        .endr

        /* cdecl: every argument is on the stack, above the return address. */
        .p2align 4
marlit_trace_var_entry:
        pushl   $0                      /* redirect */
        movl    %esp, %ecx              /* the frame: redirect, return address, arguments */
        pushl   %eax
        pushl   %ecx
        call    _marlit_trace_var_enter
        addl    $8, %esp
        popl    %ecx
        testl   %ecx, %ecx
        jz      1f
        movl    $marlit_trace_var_landing, (%esp)
1:      jmp     *%eax

marlit_trace_var_landing:               /* esp: the caller's */
        pushl   %edx
        pushl   %eax
        leal    8(%esp), %ecx
        pushl   %ecx
        pushl   %eax
        call    _marlit_trace_var_leave
        addl    $8, %esp
        movl    %eax, %ecx
        popl    %eax
        popl    %edx
        jmp     *%ecx

#endif
