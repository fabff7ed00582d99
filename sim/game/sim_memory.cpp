/*
 * Reserves, commits, decommits and releases pages of the real process, with Windows calls or their
 * POSIX counterparts. A range is reserved first, untouchable, and committed afterwards with a
 * protection given in Windows constants. Decommitting drops the contents but keeps the range,
 * while releasing gives the range back. A failed reservation answers 0 on both systems.
 */
#include "sim/game/sim_memory.hpp"

#include "sim/game/region_registry.hpp"
#include "sim/win_constants.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace quarn::sim {

#if defined(_WIN32)

std::uint64_t reserve_pages(std::uint64_t at, std::uint64_t size) {
    void* base = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE, PAGE_NOACCESS);
    return reinterpret_cast<std::uintptr_t>(base);
}

bool commit_pages(std::uint64_t base, std::uint64_t size, std::uint32_t protection) {
    void* pages = reinterpret_cast<void*>(base);
    if (VirtualAlloc(pages, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return false;
    }
    // VirtualProtect fails without a place for the old protection, even though nobody reads it
    // here.
    DWORD old = 0;
    return VirtualProtect(pages, size, protection, &old) != 0;
}

bool decommit_pages(std::uint64_t base, std::uint64_t size) {
    return VirtualFree(reinterpret_cast<void*>(base), size, MEM_DECOMMIT) != 0;
}

void release_pages(std::uint64_t base, std::uint64_t) {
    // MEM_RELEASE demands the size 0 and the base of the reservation, so the size parameter has no
    // name.
    VirtualFree(reinterpret_cast<void*>(base), 0, MEM_RELEASE);
}

void* real_system_function(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(kernel32, name));
}

#else

namespace {

int posix_protection(std::uint32_t protection) {
    if ((protection & k_page_guard) != 0) {
        return PROT_NONE; // the game would raise a guard-page exception
    }
    // The low byte holds the basic protection; modifier bits above it do not change the result.
    switch (protection & 0xFF) {
    case k_page_readonly:
        return PROT_READ;
    case k_page_readwrite:
    case k_page_writecopy:
        return PROT_READ | PROT_WRITE;
    case k_page_execute:
    case k_page_execute_read:
        return PROT_READ | PROT_EXEC;
    case k_page_execute_readwrite:
    case k_page_execute_writecopy:
        return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
        return PROT_NONE;
    }
}

// Anywhere, but on a 64 KiB boundary as Windows places every reservation (mmap promises only a
// page): a little more is mapped and the ends beyond the boundaries given back.
std::uint64_t reserve_anywhere(std::uint64_t size) {
    size = (size + k_page_size - 1) & ~(k_page_size - 1);
    // The mapping starts on a page, so the next boundary is at most 64 KiB less one page away. For
    // 8192 bytes, 69632 are mapped.
    const std::uint64_t padded = size + k_allocation_granularity - k_page_size;
    // Catches an empty request, a size that wrapped to 0 in the rounding, and an overflow in the
    // padding.
    if (size == 0 || padded < size) {
        return 0;
    }
    void* mapped =
        mmap(nullptr, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        return 0;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uint64_t base =
        (start + k_allocation_granularity - 1) & ~(k_allocation_granularity - 1);
    // A start ending in 0x3000 moves up to 0x10000, so 0xD000 bytes go back in front and, for 8192
    // bytes, 0x2000 behind.
    if (base != start) {
        munmap(mapped, base - start);
    }
    if (const std::uint64_t tail = start + padded - (base + size); tail != 0) {
        munmap(reinterpret_cast<void*>(base + size), tail);
    }
    return base;
}

} // namespace

std::uint64_t reserve_pages(std::uint64_t at, std::uint64_t size) {
    if (at == 0) {
        return reserve_anywhere(size);
    }
    // MAP_FIXED_NOREPLACE fails on a taken range, where MAP_FIXED would silently replace what is
    // mapped there.
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE;
    void* base = mmap(reinterpret_cast<void*>(at), size, PROT_NONE, flags, -1, 0);
    if (base == MAP_FAILED) {
        return 0;
    }
    // Older kernels take the address as a hint only.
    if (reinterpret_cast<std::uintptr_t>(base) != at) {
        munmap(base, size);
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(base);
}

bool commit_pages(std::uint64_t base, std::uint64_t size, std::uint32_t protection) {
    // The range is already mapped, so opening it is enough; untouched pages read as zero.
    return mprotect(reinterpret_cast<void*>(base), size, posix_protection(protection)) == 0;
}

bool decommit_pages(std::uint64_t base, std::uint64_t size) {
    void* pages = reinterpret_cast<void*>(base);
    // Drop the contents as Windows does, and make the pages untouchable again.
    return madvise(pages, size, MADV_DONTNEED) == 0 && mprotect(pages, size, PROT_NONE) == 0;
}

void release_pages(std::uint64_t base, std::uint64_t size) {
    munmap(reinterpret_cast<void*>(base), size);
}

void* real_system_function(const char*) {
    return nullptr;
}

#endif

} // namespace quarn::sim
