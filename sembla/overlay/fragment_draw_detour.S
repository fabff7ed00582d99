// fragment_draw_detour: where the patched fragment draw function jumps.
//
// Keeps the four integer and four vector argument registers (an argument may be a float), runs
// record_fragment_draw with the same arguments, restores them and jumps (does not call) on into
// the trampoline, so the game's function runs with the game's arguments, stack arguments and
// return address untouched.
#include "quarn-rt/asm.inc"

// 32 bytes of shadow space for the callee, 4 x 8 integer and 4 x 16 vector registers, and 8
// more so that the call site is 16-byte aligned (the caller's call left rsp at 8 mod 16).
#define FRAME 136

#if defined(_WIN32)
#define LOAD_CONTINUATION(reg) movq fragment_draw_continuation(%rip), reg
#else
#define LOAD_CONTINUATION(reg)                          \
    movq fragment_draw_continuation @GOTPCREL(%rip), reg; \
    movq (reg), reg
#endif

    .text
    .p2align 4
FUNCTION_BEGIN(fragment_draw_detour)
    SEH_PROC(fragment_draw_detour)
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
    CALL_C(record_fragment_draw)
    movq 32(%rsp), %rcx
    movq 40(%rsp), %rdx
    movq 48(%rsp), %r8
    movq 56(%rsp), %r9
    movdqa 64(%rsp), %xmm0
    movdqa 80(%rsp), %xmm1
    movdqa 96(%rsp), %xmm2
    movdqa 112(%rsp), %xmm3
    LOAD_CONTINUATION(%r11)
    addq $FRAME, %rsp
    jmpq *%r11
    SEH_ENDPROC
FUNCTION_END(fragment_draw_detour)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
