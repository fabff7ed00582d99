// fragment_draw_detour: where the patched fragment draw function jumps.
//
// Runs record_fragment_draw with the game's argument registers kept (an argument may be a
// float), then jumps (does not call) on into the trampoline, so the game's function runs with
// the game's arguments, stack arguments and return address untouched.
#include "quarn-rt/asm.inc"
#include "quarn-rt/asm_detour.inc"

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
    DETOUR_CALL(record_fragment_draw)
    LOAD_CONTINUATION(%r11)
    addq $DETOUR_FRAME, %rsp
    jmpq *%r11
    SEH_ENDPROC
FUNCTION_END(fragment_draw_detour)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
