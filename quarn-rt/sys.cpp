/*
 * Supplies the heap, the process environment block and the fatal exit. Heap calls go through the
 * function cells the host fills in `QUARN_LINK`; an empty alloc or realloc cell is fatal, while
 * freeing without a cell does nothing. For a large alignment `heap_alloc` stores the host's
 * pointer just before the block and `heap_free` reads it back, so a block must be freed with the
 * alignment it was allocated with.
 */
#include "quarn-rt/sys.hpp"

#include "quarn-rt/host_link.hpp"
#include "quarn-rt/log.hpp"

namespace quarn::rt {

// 100 bytes aligned to 64 ask for 100 + 64 + 8 = 172. Each addition is checked, since a wrapped
// sum would yield a block that is too small.
std::optional<std::size_t> aligned_request_size(std::size_t size, std::size_t alignment) {
    std::size_t total = 0;
    if (__builtin_add_overflow(size, alignment, &total) ||
        __builtin_add_overflow(total, std::size_t{8}, &total)) {
        return std::nullopt;
    }
    return total;
}

std::uintptr_t aligned_block_address(std::uintptr_t host_block, std::size_t alignment) {
    // The request holds A + 8 spare bytes, so this sum cannot wrap for a block the host gave.
    const std::uintptr_t limit = host_block + alignment + 7;
    // For a host block at 0x1010 and alignment 64 the limit is 0x1057 and the result 0x1040.
    // Rounding down takes off at most alignment - 1, so at least 8 bytes stay free in front for
    // the host's pointer.
    return limit & ~(static_cast<std::uintptr_t>(alignment) - 1);
}

void* heap_alloc(std::size_t size, std::size_t alignment) {
    const auto alloc = cell_function<AllocFn>(QUARN_LINK.alloc);
    if (alloc == nullptr) {
        fatal_error("allocation before the host filled its link record");
    }
    if (alignment <= k_host_alignment) {
        void* block = alloc(size == 0 ? 1 : size); // every block must be a distinct address
        if (block == nullptr) {
            fatal_error("out of memory");
        }
        return block;
    }
    const std::optional<std::size_t> request = aligned_request_size(size, alignment);
    if (!request) {
        fatal_error("allocation size overflows");
    }
    void* host_block = alloc(*request);
    if (host_block == nullptr) {
        fatal_error("out of memory");
    }
    const std::uintptr_t block =
        aligned_block_address(reinterpret_cast<std::uintptr_t>(host_block), alignment);
    reinterpret_cast<void**>(block)[-1] = host_block;
    return reinterpret_cast<void*>(block);
}

void heap_free(void* block, std::size_t alignment) {
    if (block == nullptr) {
        return;
    }
    const auto free = cell_function<FreeFn>(QUARN_LINK.free);
    if (free == nullptr) {
        return;
    }
    if (alignment <= k_host_alignment) {
        free(block);
    } else {
        free(static_cast<void**>(block)[-1]);
    }
}

// A block with a larger alignment must not come here: its address is not one the host gave out,
// and a move would not keep the alignment.
void* heap_realloc(void* block, std::size_t size) {
    const auto realloc = cell_function<ReallocFn>(QUARN_LINK.realloc);
    if (realloc == nullptr) {
        fatal_error("allocation before the host filled its link record");
    }
    void* moved = realloc(block, size);
    if (moved == nullptr) {
        fatal_error("out of memory");
    }
    return moved;
}

#if defined(_WIN32)
void* process_environment_block() {
    void* peb = nullptr;
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));
    return peb;
}
#else
namespace {
constinit void* g_simulated_peb = nullptr;
} // namespace

void* process_environment_block() {
    // Pairs with the release store in the setter: a thread that sees the new pointer also sees
    // what was written to the block before it was published.
    return __atomic_load_n(&g_simulated_peb, __ATOMIC_ACQUIRE);
}

void set_simulated_peb(void* peb) {
    __atomic_store_n(&g_simulated_peb, peb, __ATOMIC_RELEASE);
}
#endif

[[noreturn]] void fatal_error(const char* what, std::source_location where) {
    // The text is built on the stack because the heap may be what has just failed.
    char text[k_fatal_line_capacity];
    FixedBuf out(text, sizeof text);
    panic_text(out, where.file_name(), where.line(), where.column(), what == nullptr ? "" : what);
    fatal_abort(out.view());
}

} // namespace quarn::rt
