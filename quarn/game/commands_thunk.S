// quarn_enter_game_body (first, second, body): enters a game function past its prologue.
//
// The game function's prologue is two register pushes and 0x28 bytes of stack; its epilogue
// undoes exactly that and returns. The thunk keeps all callee-saved integer registers of its
// caller, then calls a stand-in frame that repeats the prologue's three steps and jumps to the
// body. The epilogue pops the two stand-in words into whichever registers it saves and returns
// here, so which two registers the game function pushes does not matter. The function saved no
// vector registers (its prologue has none), so the body does not touch xmm6 to xmm15.
#include "quarn-rt/asm.inc"

    .text
    .p2align 4
FUNCTION_BEGIN(quarn_enter_game_body)
    SEH_PROC(quarn_enter_game_body)
    pushq %rbx
    SEH_PUSHREG(%rbx)
    pushq %rbp
    SEH_PUSHREG(%rbp)
    pushq %rsi
    SEH_PUSHREG(%rsi)
    pushq %rdi
    SEH_PUSHREG(%rdi)
    pushq %r12
    SEH_PUSHREG(%r12)
    pushq %r13
    SEH_PUSHREG(%r13)
    pushq %r14
    SEH_PUSHREG(%r14)
    pushq %r15
    SEH_PUSHREG(%r15)
    // Eight pushes left rsp at 8 mod 16; the call below must start from 0 mod 16 so that the
    // stand-in frame is entered as a function is.
    subq $8, %rsp
    SEH_STACKALLOC(8)
    SEH_ENDPROLOGUE
    call 1f
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbp
    popq %rbx
    ret
1:
    // The game function's own first three steps; rcx and rdx pass through untouched.
    pushq %rsi
    pushq %rdi
    subq $0x28, %rsp
    jmpq *%r8
    SEH_ENDPROC
FUNCTION_END(quarn_enter_game_body)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
