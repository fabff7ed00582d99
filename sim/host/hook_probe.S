// A probe for the input hook: a caller that loads every argument register and two stack
// arguments from a record before it calls the hook, and a continuation standing in for the
// game's code that records what it received. Record layout: HookArgs in hook_probe.hpp.
#include "quarn-rt/asm.inc"

#define SIM_HOOK_RESULT 0x51575157

#if defined(_WIN32)
#define LOAD_SEEN(reg) leaq sim_hook_seen(%rip), reg
#else
#define LOAD_SEEN(reg) movq sim_hook_seen @GOTPCREL(%rip), reg
#endif

    .text
    .p2align 4
// uint64_t sim_call_hook(const HookArgs* args, void* hook)   [Windows x64 convention]
FUNCTION_BEGIN(sim_call_hook)
    SEH_PROC(sim_call_hook)
    pushq %rbx
    SEH_PUSHREG(%rbx)
    subq $48, %rsp
    SEH_STACKALLOC(48)
    SEH_ENDPROLOGUE
    movq %rcx, %rbx
    movq %rdx, %r10
    movq 96(%rbx), %rax
    movq %rax, 32(%rsp)
    movq 104(%rbx), %rax
    movq %rax, 40(%rsp)
    movdqu 32(%rbx), %xmm0
    movdqu 48(%rbx), %xmm1
    movdqu 64(%rbx), %xmm2
    movdqu 80(%rbx), %xmm3
    movq 8(%rbx), %rdx
    movq 16(%rbx), %r8
    movq 24(%rbx), %r9
    movq 0(%rbx), %rcx
    call *%r10
    addq $48, %rsp
    popq %rbx
    ret
    SEH_ENDPROC
FUNCTION_END(sim_call_hook)

    .p2align 4
// Stands in for the game's cheat-input code: records its arguments and returns a marker.
FUNCTION_BEGIN(sim_hook_continuation)
    LOAD_SEEN(%r11)
    movq %rcx, 0(%r11)
    movq %rdx, 8(%r11)
    movq %r8, 16(%r11)
    movq %r9, 24(%r11)
    movdqu %xmm0, 32(%r11)
    movdqu %xmm1, 48(%r11)
    movdqu %xmm2, 64(%r11)
    movdqu %xmm3, 80(%r11)
    movq 40(%rsp), %rax
    movq %rax, 96(%r11)
    movq 48(%rsp), %rax
    movq %rax, 104(%r11)
    movl $SIM_HOOK_RESULT, %eax
    ret
FUNCTION_END(sim_hook_continuation)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
