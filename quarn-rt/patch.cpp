/*
 * Replaces bytes of code in the running process and finds memory near an image for relays.
 * patch_bytes checks that the target is readable and holds the expected bytes, makes it writable,
 * and passes it to write_code, which carries out the aligned atomic stores laid out by
 * plan_code_stores. Each store merges the new bytes into the block's current content, so
 * neighbouring bytes survive. alloc_relay_page and encode_rel32 serve the branches: one searches
 * for a page close to the image, the other encodes a five-byte branch if the distance fits.
 */
#include "quarn-rt/patch.hpp"

#include <cstring>

#include "quarn-rt/format.hpp"
#include "quarn-rt/format_list.hpp"

namespace quarn::rt {
namespace {

// Every byte of [address, address + length) committed, readable and not a guard page, as the
// memory map says; false when the map cannot be asked.
bool range_readable(std::uintptr_t address, std::size_t length) {
    // The mask leaves out 0x01 (no access) and 0x10 (execute only), neither of which permits a
    // read.
    constexpr std::uint32_t k_readable = 0xEE; // RO, RW, WC, XR, XRW, XWC
    constexpr std::uint32_t k_guard = 0x100;
    std::uintptr_t end = 0;
    if (length == 0 || __builtin_add_overflow(address, length, &end)) {
        return false;
    }
    // Goes region by region, as a range may cross into memory with other protection: for 0x1FFE
    // and length 4, a region ending at 0x2000 leads to a second query at 0x2000.
    for (std::uintptr_t p = address; p < end;) {
        const MemProbe region = query_memory(p);
        if (region.state != k_probe_committed || (region.protect & k_guard) != 0 ||
            (region.protect & k_readable) == 0) {
            return false;
        }
        std::uintptr_t next = 0;
        if (__builtin_add_overflow(region.base, region.size, &next)) {
            return true; // the region reaches the top of the address space
        }
        if (next <= p) {
            return false; // a region that does not cover p would loop for ever
        }
        p = next;
    }
    return true;
}

// Reads the target directly, so range_readable must have accepted the range first.
bool same_bytes(std::uintptr_t address, std::span<const std::uint8_t> bytes) {
    return std::memcmp(reinterpret_cast<const void*>(address), bytes.data(), bytes.size()) == 0;
}

// The block's current bytes with the patch's share of it put in.
void merge_patch(std::uint8_t* block_bytes, std::uintptr_t block, std::uint32_t width,
                 std::uintptr_t target, std::span<const std::uint8_t> bytes) {
    // Clips the patch to this block. Five bytes at 0x100E give block 0x1000 the bytes 0 and 1 at
    // positions 14 and 15, and block 0x1010 the bytes 2 to 4 at positions 0 to 2.
    const std::uintptr_t begin = target > block ? target : block;
    const std::uintptr_t patch_end = target + bytes.size();
    const std::uintptr_t end = patch_end < block + width ? patch_end : block + width;
    for (std::uintptr_t at = begin; at < end; ++at) {
        block_bytes[at - block] = bytes[at - target];
    }
}

// The block must be 8-aligned and hold the whole patch. A failed exchange refreshes seen with the
// current content, so the next round merges into that and a neighbour's change is not overwritten.
void store_8(std::uintptr_t block, std::uintptr_t target, std::span<const std::uint8_t> bytes) {
    auto* word = reinterpret_cast<std::uint64_t*>(block);
    std::uint64_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
        std::uint8_t next[8];
        std::memcpy(next, &seen, 8);
        merge_patch(next, block, 8, target, bytes);
        std::uint64_t wanted = 0;
        std::memcpy(&wanted, next, 8);
        if (__atomic_compare_exchange_n(word, &seen, wanted, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_RELAXED)) {
            return;
        }
    }
}

// cmpxchg16b: every x86-64 processor Windows 8.1 and later runs on has it. Written out so that
// no call into libatomic is needed.
bool compare_exchange_16(std::uintptr_t block, std::uint64_t& seen_low, std::uint64_t& seen_high,
                         std::uint64_t low, std::uint64_t high) {
    // The instruction compares rdx:rax with memory and stores rcx:rbx on a match; otherwise it
    // loads the memory's value into rdx:rax, which updates seen_low and seen_high for the retry. A
    // block that is not 16-aligned faults.
    bool done = false;
    asm volatile("lock cmpxchg16b %1"
                 : "=@ccz"(done), "+m"(*reinterpret_cast<volatile __int128*>(block)),
                   "+a"(seen_low), "+d"(seen_high)
                 : "b"(low), "c"(high)
                 : "memory");
    return done;
}

void store_16(std::uintptr_t block, std::uintptr_t target, std::span<const std::uint8_t> bytes) {
    // A torn first read only costs one more round: the exchange answers the real bytes.
    std::uint64_t seen_low = __atomic_load_n(reinterpret_cast<std::uint64_t*>(block), 0);
    std::uint64_t seen_high = __atomic_load_n(reinterpret_cast<std::uint64_t*>(block + 8), 0);
    for (;;) {
        std::uint8_t next[16];
        std::memcpy(next, &seen_low, 8);
        std::memcpy(next + 8, &seen_high, 8);
        merge_patch(next, block, 16, target, bytes);
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, next, 8);
        std::memcpy(&high, next + 8, 8);
        if (compare_exchange_16(block, seen_low, seen_high, low, high)) {
            return;
        }
    }
}

} // namespace

std::string byte_list(std::span<const std::uint8_t> bytes) {
    return format_list(bytes, "{:02x}");
}

// Picks one 8-byte store when the patch stays inside an aligned 8-byte block, else 16-byte blocks
// from the highest down. Length 5 at 0x1001 gives {0x1000, 8}; length 4 at 0x1006 crosses 0x1008
// and gives {0x1000, 16}; length 5 at 0x100E gives 0x1010, then 0x1000. The target's first byte
// thus changes in the last store.
std::vector<CodeStore> plan_code_stores(std::uintptr_t target, std::size_t length) {
    std::vector<CodeStore> stores;
    if (length == 0) {
        return stores;
    }
    const std::uintptr_t last = target + length - 1;
    if ((target & ~std::uintptr_t{7}) == (last & ~std::uintptr_t{7})) {
        stores.push_back({target & ~std::uintptr_t{7}, 8});
        return stores;
    }
    const std::uintptr_t first_block = target & ~std::uintptr_t{15};
    std::uintptr_t block = last & ~std::uintptr_t{15};
    for (;;) {
        stores.push_back({block, 16});
        // Testing for equality before the subtraction includes the first block and keeps block
        // from wrapping below zero.
        if (block == first_block) {
            break;
        }
        block -= 16;
    }
    return stores;
}

// The pages must already be writable. Each store is atomic by itself, but a patch over several
// blocks is not atomic as a whole.
void write_code(std::uintptr_t target, std::span<const std::uint8_t> bytes) {
    for (const CodeStore& store : plan_code_stores(target, bytes.size())) {
        if (store.width == 8) {
            store_8(store.block, target, bytes);
        } else {
            store_16(store.block, target, bytes);
        }
    }
}

// A null API table is passed on as it is and comes back as an error from the overload below.
std::expected<bool, std::string> patch_bytes(std::uintptr_t base, std::uint64_t offset,
                                             std::span<const std::uint8_t> new_bytes,
                                             std::span<const std::uint8_t> expected) {
    return patch_bytes(win32_api(), base, offset, new_bytes, expected);
}

std::expected<bool, std::string> patch_bytes(const Win32Api* api, std::uintptr_t base,
                                             std::uint64_t offset,
                                             std::span<const std::uint8_t> new_bytes,
                                             std::span<const std::uint8_t> expected) {
    if (api == nullptr) {
        return std::unexpected(std::string("host Win32 APIs unavailable"));
    }
    if (new_bytes.size() != expected.size() || new_bytes.empty()) {
        return std::unexpected(std::string("patch_bytes: mismatched or empty slice lengths"));
    }
    const std::uintptr_t target = base + offset;
    // Another game build may not map the target at all: refuse before the first read.
    if (!range_readable(target, new_bytes.size())) {
        return std::unexpected(format("patch_bytes at {:#x}: target not readable", offset));
    }
    // Tested before the expected bytes, so patching the same place twice succeeds: true means the
    // bytes were already there, false that they were written now.
    if (same_bytes(target, new_bytes)) {
        return true;
    }
    if (!same_bytes(target, expected)) {
        std::vector<std::uint8_t> found(expected.size());
        std::memcpy(found.data(), reinterpret_cast<const void*>(target), found.size());
        return std::unexpected(format("patch_bytes at {:#x} mismatch: expected {}, found {}",
                                      offset, byte_list(expected), byte_list(found)));
    }
    void* address = reinterpret_cast<void*>(target);
    // Execute permission stays on during the write, because other threads may be running code on
    // the same page.
    std::uint32_t old_protect = 0;
    if (api->VirtualProtect(address, new_bytes.size(), k_page_execute_readwrite, &old_protect) ==
        0) {
        return std::unexpected(format("VirtualProtect(RWX) at {:#x} failed", target));
    }
    write_code(target, new_bytes);
    // VirtualProtect fails without a place for the old protection, so one is supplied even though
    // the value is not needed.
    std::uint32_t ignored = 0;
    api->VirtualProtect(address, new_bytes.size(), old_protect, &ignored);
    api->FlushInstructionCache(api->GetCurrentProcess(), address, new_bytes.size());
    return false;
}

std::expected<std::uintptr_t, std::string> alloc_relay_page(std::uintptr_t image_base) {
    return alloc_relay_page(win32_api(), image_base);
}

// Tries addresses in growing distance from the image, above and below in turn, and returns the
// first page granted. The page is readable and writable but not executable, so the caller must
// change its protection before running code there.
std::expected<std::uintptr_t, std::string> alloc_relay_page(const Win32Api* api,
                                                            std::uintptr_t image_base) {
    if (api == nullptr) {
        return std::unexpected(std::string("host Win32 APIs unavailable"));
    }
    constexpr std::uint64_t k_top = ~std::uint64_t{0};
    std::uint64_t above = image_base + k_game_image_span;
    if (above < image_base) {
        above = k_top;
    }
    // Rounds up, since VirtualAlloc rounds a requested address down and could land inside the
    // image's span. With a granularity of 0x10000, 0x140012345 has remainder 0x2345, step 0xDCBB
    // and becomes 0x140020000.
    const std::uint64_t remainder = above % k_relay_granularity;
    if (remainder != 0) {
        const std::uint64_t step = k_relay_granularity - remainder;
        above = above > k_top - step ? k_top : above + step;
    }
    const std::uint64_t below = image_base - k_relay_granularity; // used only when no wrap
    // At a fixed address VirtualAlloc returns null when the place is taken, which here just means
    // trying the next one.
    const auto try_at = [&](std::uint64_t address) {
        return api->VirtualAlloc(reinterpret_cast<void*>(address), k_relay_page_size,
                                 k_mem_commit_reserve, k_page_readwrite);
    };
    for (std::uint64_t k = 0; k < k_relay_search_span; k += k_relay_granularity) {
        if (above <= k_top - k) {
            if (void* page = try_at(above + k)) {
                return reinterpret_cast<std::uintptr_t>(page);
            }
        }
        // The first test rules out a wrap in below - k; the second keeps the address above zero,
        // because a null address would let the system place the page anywhere.
        if (image_base >= k_relay_granularity + k && below - k >= k_relay_granularity) {
            if (void* page = try_at(below - k)) {
                return reinterpret_cast<std::uintptr_t>(page);
            }
        }
    }
    return std::unexpected(
        std::string("could not allocate executable relay page within 2 GiB of game image"));
}

std::string rx_protect_error() {
    return "VirtualProtect(RX) on trampoline failed";
}

std::optional<std::array<std::uint8_t, 5>> encode_rel32(std::uintptr_t site, std::uintptr_t target,
                                                        std::uint8_t opcode) {
    // The processor counts the displacement from the end of the five-byte instruction, not from
    // its start.
    std::uintptr_t end = 0;
    if (__builtin_add_overflow(site, std::uintptr_t{5}, &end)) {
        return std::nullopt;
    }
    // The unsigned difference wraps and the cast restores its sign: site 0x1000 and target 0xF00
    // give 0xF00 - 0x1005 = -0x105, stored low byte first as fb fe ff ff. Beyond 32 signed bits
    // there is no encoding, and the caller gets nullopt.
    const auto distance = static_cast<std::int64_t>(target - end);
    if (distance < INT32_MIN || distance > INT32_MAX) {
        return std::nullopt;
    }
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(distance));
    return std::array<std::uint8_t, 5>{
        opcode, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
        static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The list comes back empty with room for count entries, so adding up to that many does not move
// those already in it.
std::vector<BranchRedirect> redirect_list(std::size_t count) {
    std::vector<BranchRedirect> list;
    list.reserve(count);
    return list;
}

} // namespace quarn::rt
