// The primitives for changing game code: `patch_bytes` (overwrite code after checking what is
// there), `alloc_relay_page` (a page within reach of a 32-bit relative jump from the game image)
// and `encode_rel32` for the jumps.
//
// Code is rewritten while other threads may be running it, so a patch goes in as few atomic
// stores as its placement allows: one compare-exchange on the aligned 8- or 16-byte block that
// holds the whole patch (its neighbouring bytes kept as they are), else block by block from the
// last to the first, so the bytes a thread meets first change last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn-rt/win32.hpp"

namespace quarn::rt {

// Windows page-protection values used by the patching code.
inline constexpr std::uint32_t k_page_readwrite = 0x04;
inline constexpr std::uint32_t k_page_execute_read = 0x20;
inline constexpr std::uint32_t k_page_execute_readwrite = 0x40;
inline constexpr std::uint32_t k_mem_commit_reserve = 0x3000;

// Writes `new_bytes` at `base + offset` when the bytes there equal `expected` (same length, not
// empty). Ok(true) when the new bytes were already in place (nothing written, protection left
// alone), ok(false) after writing them; else one of the error texts. The target is read only
// after the memory map (`query_memory`) says all of it is readable; otherwise, and when the map
// cannot be asked, the answer is "patch_bytes at <offset>: target not readable".
std::expected<bool, std::string> patch_bytes(std::uintptr_t base, std::uint64_t offset,
                                             std::span<const std::uint8_t> new_bytes,
                                             std::span<const std::uint8_t> expected);
// The same with an explicit Win32 table (null: "host Win32 APIs unavailable").
std::expected<bool, std::string> patch_bytes(const Win32Api* api, std::uintptr_t base,
                                             std::uint64_t offset,
                                             std::span<const std::uint8_t> new_bytes,
                                             std::span<const std::uint8_t> expected);

// "[0a, ff, ...]": bytes as two hexadecimal digits each, as the mismatch texts show them.
std::string byte_list(std::span<const std::uint8_t> bytes);

// One atomic store of a patch: `width` bytes (8 or 16) at the aligned `block`.
struct CodeStore {
    std::uintptr_t block;
    std::uint32_t width;
};
// The stores that write `length` bytes at `target`, in the order they are made: one store when
// an aligned 8- or 16-byte block holds them all, else the 16-byte blocks they touch, last first.
std::vector<CodeStore> plan_code_stores(std::uintptr_t target, std::size_t length);

// Writes `bytes` at `target` (already writable) as `plan_code_stores` orders it, keeping every
// byte of the touched blocks outside the patch.
void write_code(std::uintptr_t target, std::span<const std::uint8_t> bytes);

// Where the game image is taken to end, from its base.
inline constexpr std::uint64_t k_game_image_span = 0xB06D000;
// Relay pages are looked for this far above the image end and below the image base.
inline constexpr std::uint64_t k_relay_search_span = 1'879'048'192; // 1.75 GiB
inline constexpr std::uint64_t k_relay_granularity = 64 * 1024;     // allocation granularity
inline constexpr std::size_t k_relay_page_size = 4096;

// A read-write page within 2 GiB of the game image: the nearest free 64 KiB slot above the
// image end, then below the image base, moving out step by step. The caller writes its code and
// makes the page PAGE_EXECUTE_READ (`rx_protect_error` when that fails).
std::expected<std::uintptr_t, std::string> alloc_relay_page(std::uintptr_t image_base);
std::expected<std::uintptr_t, std::string> alloc_relay_page(const Win32Api* api,
                                                            std::uintptr_t image_base);

// The text for a failed VirtualProtect to PAGE_EXECUTE_READ on a trampoline or relay page.
std::string rx_protect_error();

inline constexpr std::uint8_t k_opcode_jmp_rel32 = 0xE9;
inline constexpr std::uint8_t k_opcode_call_rel32 = 0xE8;

// `opcode` and the 32-bit distance from the end of the 5 bytes at `site` to `target`; none when
// site + 5 overflows or the distance does not fit 32 signed bits.
std::optional<std::array<std::uint8_t, 5>> encode_rel32(std::uintptr_t site, std::uintptr_t target,
                                                        std::uint8_t opcode);

// A branch site and where it now leads.
struct BranchRedirect {
    std::uint64_t site;
    std::uint64_t target;
};
static_assert(sizeof(BranchRedirect) == 16);

// An empty redirect list with room for `count` entries.
std::vector<BranchRedirect> redirect_list(std::size_t count);

} // namespace quarn::rt
