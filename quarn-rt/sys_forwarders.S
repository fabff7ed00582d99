// The memory-primitive forwarders: each jumps through its HostLink cell with every argument
// register, the stack and the return address as the caller left them. Only r11, which carries
// no argument in either convention, is used.
//
// The DLL exports them under the C library's names (it links no C library); every other build
// names them quarn_fwd_* so that they do not replace the C library of a test program.
#include "quarn-rt/asm.inc"

#if defined(QUARN_DLL)
#define FORWARDER_NAME(name) name
#else
#define FORWARDER_NAME(name) quarn_fwd_##name
#endif

// A cell holds the address of the host's location that holds the function.
#define FORWARDER(name, cell_offset)        \
    FUNCTION_BEGIN(FORWARDER_NAME(name))    \
    LOAD_LINK_FIELD(cell_offset, %r11);     \
    jmpq *(%r11);                           \
    FUNCTION_END(FORWARDER_NAME(name))

    .text
    .p2align 4
FORWARDER(memcpy, 0x50)
    .p2align 4
FORWARDER(memmove, 0x58)
    .p2align 4
FORWARDER(memset, 0x60)
    .p2align 4
FORWARDER(memcmp, 0x68)
    .p2align 4
FORWARDER(bcmp, 0x68)
    .p2align 4
FORWARDER(__CxxFrameHandler3, 0x70)

#if !defined(_WIN32)
    .section .note.GNU-stack, "", @progbits
#endif
