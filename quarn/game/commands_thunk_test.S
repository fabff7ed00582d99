// Test pieces for quarn_enter_game_body: two functions shaped as the game's (a prologue of two
// pushes and 0x28 bytes of stack), each with a body label past the prologue, and a probe that
// calls the thunk with every callee-saved register set to a known value and reports which ones
// came back changed.
#include "quarn-rt/asm.inc"

    .text
    .p2align 4
// Saves rsi and rdi. Body: rcx + rdx, plus 0x10000 when rsp is not 16-aligned there; clobbers
// both saved registers.
FUNCTION_BEGIN(test_game_fn_rsi_rdi)
    pushq %rsi
    pushq %rdi
    subq $0x28, %rsp
FUNCTION_BEGIN(test_game_body_rsi_rdi)
    leaq (%rcx,%rdx), %rax
    movq %rsp, %r10
    andq $15, %r10
    jz 1f
    addq $0x10000, %rax
1:
    movq $-1, %rsi
    movq $-1, %rdi
    addq $0x28, %rsp
    popq %rdi
    popq %rsi
    ret
FUNCTION_END(test_game_fn_rsi_rdi)

    .p2align 4
// Saves rbx and r12 instead. Body: 2 x rcx + rdx; clobbers both.
FUNCTION_BEGIN(test_game_fn_rbx_r12)
    pushq %rbx
    pushq %r12
    subq $0x28, %rsp
FUNCTION_BEGIN(test_game_body_rbx_r12)
    leaq (%rdx,%rcx,2), %rax
    movq $-1, %rbx
    movq $-1, %r12
    addq $0x28, %rsp
    popq %r12
    popq %rbx
    ret
FUNCTION_END(test_game_fn_rbx_r12)

    .p2align 4
// uint64 test_thunk_probe(body) (Windows x64 convention): calls the thunk with (5, 7, body).
// Answers the thunk's 32-bit result in the low half and, in the high half, one bit per
// callee-saved register that came back changed (rbx, rbp, rsi, rdi, r12, r13, r14, r15).
FUNCTION_BEGIN(test_thunk_probe)
    pushq %rbx
    pushq %rbp
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $40, %rsp
    movq %rcx, %r8
    movq $0x1111, %rbx
    movq $0x2222, %rbp
    movq $0x3333, %rsi
    movq $0x4444, %rdi
    movq $0x5555, %r12
    movq $0x6666, %r13
    movq $0x7777, %r14
    movq $0x8888, %r15
    movq $5, %rcx
    movq $7, %rdx
    CALL_C(quarn_enter_game_body)
    xorq %r10, %r10
    cmpq $0x1111, %rbx
    je 1f
    orq $1, %r10
1:  cmpq $0x2222, %rbp
    je 1f
    orq $2, %r10
1:  cmpq $0x3333, %rsi
    je 1f
    orq $4, %r10
1:  cmpq $0x4444, %rdi
    je 1f
    orq $8, %r10
1:  cmpq $0x5555, %r12
    je 1f
    orq $16, %r10
1:  cmpq $0x6666, %r13
    je 1f
    orq $32, %r10
1:  cmpq $0x7777, %r14
    je 1f
    orq $64, %r10
1:  cmpq $0x8888, %r15
    je 1f
    orq $128, %r10
1:  shlq $32, %r10
    movl %eax, %eax
    orq %r10, %rax
    addq $40, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbp
    popq %rbx
    ret
FUNCTION_END(test_thunk_probe)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
