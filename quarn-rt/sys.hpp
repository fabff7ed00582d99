// The few things that differ between the builds, and the heap every block of the program uses.
//
// Heap: every block comes from the host's alloc cell with the size as the only argument, grows
// through realloc and goes back through free. The host aligns to 16 bytes; a block that needs a
// larger alignment A asks for size + A + 8 bytes, sits at the largest multiple of A not above
// the host's pointer + A + 7, and keeps the host's pointer in the 8 bytes before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>

namespace quarn::rt {

// Alignment the host's blocks already have.
inline constexpr std::size_t k_host_alignment = 16;

// Bytes to ask the host for a block of `size` bytes aligned to `alignment` (a power of two);
// nothing when the sum overflows.
std::optional<std::size_t> aligned_request_size(std::size_t size, std::size_t alignment);

// Where the block of an over-aligned request goes inside the host's block at `host_block`.
std::uintptr_t aligned_block_address(std::uintptr_t host_block, std::size_t alignment);

// Allocates through the host's cells. A null answer, or a size the convention cannot express, is
// fatal and does not return.
void* heap_alloc(std::size_t size, std::size_t alignment = k_host_alignment);
void heap_free(void* block, std::size_t alignment = k_host_alignment);
// Resizes a block aligned to at most 16 bytes; fatal on a null answer.
void* heap_realloc(void* block, std::size_t size);

// The process environment block: gs:[0x60] under Windows; natively the one the simulation set
// (null until it does). The loader-list walk starts here.
void* process_environment_block();
#if !defined(_WIN32)
// Native builds only: the block process_environment_block answers from now on.
void set_simulated_peb(void* peb);
#endif

// The fatal path of the program: the log's fatal line with the panic text of `what` and the
// place it was raised, then the host's abort cell (`fatal_abort`, quarn-rt/log.hpp). Allocates
// nothing, so an allocation failure gets there too. Never returns, even when the abort cell does.
[[noreturn]] void fatal_error(const char* what,
                              std::source_location where = std::source_location::current());

} // namespace quarn::rt
