// Test support for the libFuzzer targets of the game readers: game memory laid out from the
// fuzzer's input.
//
// The input is game memory: one state byte for each of 16 pages at a fixed address (read-write,
// read-only, no-access, guard or not committed), then 16 words naming the roots the readers
// start from (offsets into the pages), then the pages' bytes. An 8-byte word of the pages whose
// top six bytes are 5A is a pointer into them (its low 16 bits the offset), so that the fuzzer
// reaches chains of records quickly. The game's memory query is a function here that answers for
// those pages only, and their real protections match it: a reader that touches a byte it did not
// test faults. The three game functions the readers call check that they were handed readable
// records.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quarn-rt/abi.hpp"
#include "quarn-rt/host_link.hpp"
#include "quarn-rt/win32.hpp"

namespace quarn::fuzz {

constexpr std::uint64_t k_arena = 0x4A5A00000000;
constexpr std::size_t k_pages = 16;
constexpr std::size_t k_page = 4096;
constexpr std::size_t k_arena_size = k_pages * k_page;
constexpr std::size_t k_roots = 16;
constexpr std::uint64_t k_pointer_marker = 0x5A5A5A5A5A5A;

// The game build's import slots of the memory query, and the game functions the readers call.
constexpr std::uint64_t k_image_size = 0x7000000;
constexpr std::uint64_t k_slot_query = 0x6793a78;
constexpr std::uint64_t k_slot_process = 0x67934a8;
constexpr std::uint64_t k_fn_bone_index = 0x746E0;
constexpr std::uint64_t k_fn_parameter_number = 0x4F29860;
constexpr std::uint64_t k_fn_bound_texture = 0x4EE12A0;

enum class Page : std::uint8_t { ReadWrite, ReadOnly, NoAccess, Guard, Reserved };
inline Page g_pages[k_pages];

inline bool readable(std::uint64_t address, std::uint64_t length) {
    if (length == 0 || address < k_arena || address + length > k_arena + k_arena_size ||
        address + length < address) {
        return false;
    }
    for (std::uint64_t p = (address - k_arena) / k_page;
         p <= (address + length - 1 - k_arena) / k_page; ++p) {
        if (g_pages[p] != Page::ReadWrite && g_pages[p] != Page::ReadOnly) {
            return false;
        }
    }
    return true;
}

inline QUARN_WINAPI std::size_t query(void*, const void* address, void* buffer,
                                      std::size_t length) {
    if (length < 48) {
        return 0;
    }
    const auto at = reinterpret_cast<std::uint64_t>(address);
    const std::uint64_t page = at & ~std::uint64_t{k_page - 1};
    std::uint8_t info[48] = {};
    std::uint64_t size = k_page;
    std::uint32_t state = 0x10000; // free
    std::uint32_t protect = 0;
    if (at >= k_arena && at < k_arena + k_arena_size) {
        static constexpr std::uint32_t k_protect[] = {0x04, 0x02, 0x01, 0x104, 0};
        const Page p = g_pages[(at - k_arena) / k_page];
        state = p == Page::Reserved ? 0x2000 : 0x1000;
        protect = k_protect[static_cast<int>(p)];
        std::memcpy(info + 0x08, &k_arena, 8);
    }
    std::memcpy(info + 0x00, &page, 8);
    std::memcpy(info + 0x18, &size, 8);
    std::memcpy(info + 0x20, &state, 4);
    std::memcpy(info + 0x24, &protect, 4);
    std::memcpy(buffer, info, sizeof info);
    return sizeof info;
}

inline QUARN_WINAPI void* current_process() {
    return reinterpret_cast<void*>(~std::uintptr_t{0});
}

template <class T>
inline T load(std::uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

inline QUARN_WINAPI std::uint8_t game_bone_index(std::uint64_t, std::uint32_t tag,
                                                 std::int32_t* index) {
    *index = static_cast<std::int32_t>(tag % 8) - 2;
    return tag & 1;
}

inline QUARN_WINAPI std::uint8_t game_parameter_number(std::uint64_t description,
                                                       std::uint32_t hash, std::uint64_t) {
    if (!readable(description + 4, 1) || !readable(description + 0x50, 8)) {
        __builtin_trap();
    }
    const auto count = load<std::uint8_t>(description + 4);
    if (!readable(load<std::uint64_t>(description + 0x50), count * 16ull)) {
        __builtin_trap();
    }
    return static_cast<std::uint8_t>(hash % (count + 2u)); // now and then above the count
}

inline QUARN_WINAPI std::uint64_t game_bound_texture(std::uint64_t block, std::uint16_t slot) {
    if (!readable(block + 0x10, 8) ||
        !readable(load<std::uint64_t>(block + 0x10) + 8ull * slot, 8)) {
        __builtin_trap();
    }
    return load<std::uint64_t>(load<std::uint64_t>(block + 0x10) + 8ull * slot);
}

// `jmp [rip + 0]` to `target`, at an image offset.
inline void place_function(std::uint64_t image, std::uint64_t offset, void* target) {
    const std::uint64_t at = image + offset;
    const std::uint64_t page = at & ~std::uint64_t{k_page - 1};
    mprotect(reinterpret_cast<void*>(page), 2 * k_page, PROT_READ | PROT_WRITE);
    const std::uint8_t jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(reinterpret_cast<void*>(at), jump, sizeof jump);
    std::memcpy(reinterpret_cast<void*>(at + 6), &target, 8);
    mprotect(reinterpret_cast<void*>(page), 2 * k_page, PROT_READ | PROT_EXEC);
}

inline bool set_up() {
    void* arena = mmap(reinterpret_cast<void*>(k_arena), k_arena_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    void* image =
        mmap(nullptr, k_image_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (arena != reinterpret_cast<void*>(k_arena) || image == MAP_FAILED) {
        std::abort();
    }
    const auto base = reinterpret_cast<std::uint64_t>(image);
    const std::uint64_t slots = (base + k_slot_process) & ~std::uint64_t{k_page - 1};
    mprotect(reinterpret_cast<void*>(slots), 2 * k_page, PROT_READ | PROT_WRITE);
    const auto query_address = reinterpret_cast<std::uint64_t>(&query);
    const auto process_address = reinterpret_cast<std::uint64_t>(&current_process);
    std::memcpy(reinterpret_cast<void*>(base + k_slot_query), &query_address, 8);
    std::memcpy(reinterpret_cast<void*>(base + k_slot_process), &process_address, 8);
    place_function(base, k_fn_bone_index, reinterpret_cast<void*>(&game_bone_index));
    place_function(base, k_fn_parameter_number, reinterpret_cast<void*>(&game_parameter_number));
    place_function(base, k_fn_bound_texture, reinterpret_cast<void*>(&game_bound_texture));
    std::memcpy(QUARN_LINK.magic, quarn::rt::k_link_magic, 8);
    QUARN_LINK.image_base = base;
    QUARN_LINK.game_timestamp = quarn::rt::k_builtin_game_timestamp;
    QUARN_LINK.filled = 1;
    quarn::rt::forget_game_imports();
    return true;
}

inline void lay_out(const std::uint8_t* data, std::size_t size, std::uint64_t* roots) {
    mprotect(reinterpret_cast<void*>(k_arena), k_arena_size, PROT_READ | PROT_WRITE);
    std::memset(reinterpret_cast<void*>(k_arena), 0, k_arena_size);
    for (std::size_t p = 0; p < k_pages; ++p) {
        g_pages[p] = p < size ? static_cast<Page>(data[p] % 5) : Page::ReadWrite;
    }
    std::size_t at = k_pages;
    for (std::size_t i = 0; i < k_roots; ++i, at += 2) {
        std::uint16_t offset = 0;
        if (at + 2 <= size) {
            std::memcpy(&offset, data + at, 2);
        }
        roots[i] = k_arena + offset;
    }
    if (at < size) {
        std::memcpy(reinterpret_cast<void*>(k_arena), data + at, std::min(size - at, k_arena_size));
    }
    for (std::uint64_t w = k_arena; w < k_arena + k_arena_size; w += 8) {
        const auto value = load<std::uint64_t>(w);
        if (value >> 16 == k_pointer_marker) {
            const std::uint64_t pointer = k_arena + (value & 0xFFFF);
            std::memcpy(reinterpret_cast<void*>(w), &pointer, 8);
        }
    }
    for (std::size_t p = 0; p < k_pages; ++p) {
        if (g_pages[p] != Page::ReadWrite) {
            mprotect(reinterpret_cast<void*>(k_arena + p * k_page), k_page,
                     g_pages[p] == Page::ReadOnly ? PROT_READ : PROT_NONE);
        }
    }
}

inline void check(bool promise) {
    if (!promise) {
        __builtin_trap();
    }
}

} // namespace quarn::fuzz
