// quarn_input_hook: the detour target of the game's cheat-input function.
//
// Runs run_input_hook with the game's argument registers kept, then jumps (not calls) to the
// continuation in QUARN_LINK, so the game's own code runs with the game's arguments, stack
// arguments and return address untouched.
#include "quarn-rt/asm.inc"
#include "quarn-rt/asm_detour.inc"

    .text
    .p2align 4
FUNCTION_BEGIN(quarn_input_hook)
    SEH_PROC(quarn_input_hook)
    DETOUR_CALL(run_input_hook)
    LOAD_LINK_FIELD(0x18, %r11)
    addq $DETOUR_FRAME, %rsp
    jmpq *%r11
    SEH_ENDPROC
FUNCTION_END(quarn_input_hook)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
