// quarn_input_hook: the detour target of the game's cheat-input function.
//
// Saves the four integer and four vector argument registers, runs run_input_hook, restores them
// and jumps (not calls) to the continuation in QUARN_LINK, so the game's own code runs with the
// game's arguments, stack arguments and return address untouched.
#include "quarn-rt/asm.inc"

// 32 bytes of shadow space for the callee, 4 x 8 integer and 4 x 16 vector registers, and 8
// more so that the call site is 16-byte aligned (the caller's call left rsp at 8 mod 16).
#define FRAME 136

    .text
    .p2align 4
FUNCTION_BEGIN(quarn_input_hook)
    SEH_PROC(quarn_input_hook)
    subq $FRAME, %rsp
    SEH_STACKALLOC(FRAME)
    SEH_ENDPROLOGUE
    movq %rcx, 32(%rsp)
    movq %rdx, 40(%rsp)
    movq %r8, 48(%rsp)
    movq %r9, 56(%rsp)
    movdqa %xmm0, 64(%rsp)
    movdqa %xmm1, 80(%rsp)
    movdqa %xmm2, 96(%rsp)
    movdqa %xmm3, 112(%rsp)
    CALL_C(run_input_hook)
    movq 32(%rsp), %rcx
    movq 40(%rsp), %rdx
    movq 48(%rsp), %r8
    movq 56(%rsp), %r9
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    LOAD_LINK_FIELD(0x18, %r11)
    addq $FRAME, %rsp
    jmpq *%r11
    SEH_ENDPROC
FUNCTION_END(quarn_input_hook)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
