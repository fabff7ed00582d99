// The shared entry of every game-function stub (see sim_game.hpp). A stub loads its record into
// r10 and jumps here with the game caller's arguments, stack and return address untouched.
// Record layout: 0x00 callback (0: none), 0x08 result. Windows x64 convention throughout.
#include "quarn-rt/asm.inc"

    .text
    .p2align 4
FUNCTION_BEGIN(sim_game_stub_entry)
    SEH_PROC(sim_game_stub_entry)
    // 152 + the return address keeps rsp 16-aligned for the call below.
    subq $152, %rsp
    SEH_STACKALLOC(152)
    SEH_ENDPROLOGUE
    movq %rcx, 32(%rsp)
    movq %rdx, 40(%rsp)
    movq %r8, 48(%rsp)
    movq %r9, 56(%rsp)
    movdqu %xmm0, 64(%rsp)
    movdqu %xmm1, 80(%rsp)
    movdqu %xmm2, 96(%rsp)
    movdqu %xmm3, 112(%rsp)
    movq %r10, 128(%rsp)
    // sim_game_record_call(record, saved registers, the caller's stack at entry)
    movq %r10, %rcx
    leaq 32(%rsp), %rdx
    leaq 152(%rsp), %r8
    CALL_C(sim_game_record_call)
    movq 32(%rsp), %rcx
    movq 40(%rsp), %rdx
    movq 48(%rsp), %r8
    movq 56(%rsp), %r9
    movdqu 64(%rsp), %xmm0
    movdqu 80(%rsp), %xmm1
    movdqu 96(%rsp), %xmm2
    movdqu 112(%rsp), %xmm3
    movq 128(%rsp), %r10
    addq $152, %rsp
    movq 0(%r10), %r11
    testq %r11, %r11
    jz 1f
    jmp *%r11
1:
    movq 8(%r10), %rax
    movq %rax, %xmm0
    ret
    SEH_ENDPROC
FUNCTION_END(sim_game_stub_entry)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
