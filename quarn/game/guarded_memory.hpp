// Guarded access to the game's memory.
//
// Every game structure the framework reads (pools, drawables, models, records of one game build)
// may be stale, freed or laid out for another build. These primitives test an address range
// against the process's memory map before a byte is touched, and the readers built on them
// return a value only when the address and, for pointers, the value read pass the tests. They
// are safe on any address: a refused range is false, a refused read an absent value, never a
// fault.
//
// Rules every reader of game structures keeps with them:
//   1. A pointer taken from game memory is followed only when it is plausible: in the user range
//      and aligned to 4 (`read_ptr_checked`) or to 8 (`read_ptr8_checked`, pool headers).
//   2. A field of n bytes is read only after `is_readable` over exactly those n bytes (or through
//      the u32/u64 readers); a whole array is tested once over its full length before a copy.
//   3. Every count read from game memory is clamped to its structure's fixed maximum before it
//      bounds a loop or an allocation.
//   4. A list reader skips an entry whose pointer fails and goes on; an unreadable header gives
//      an empty list.
//   5. Game memory is written only after `is_writable` over the whole range.
//
// The tests are taken at one instant; callers use a value at once, on the runtime's thread.
// Nothing is cached: every call queries the regions afresh through the game's own VirtualQueryEx
// (`quarn::rt::query_memory`: one query per region touched, no allocation); without that query
// nothing is readable. All functions are stateless and may be called from any thread; the one
// exception, `RegionWalkReader`, keeps one region for the length of one walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quarn {

// The user range: [k_user_min, k_user_end). A range's end may equal k_user_end.
inline constexpr std::uint64_t k_user_min = 0x10000;
inline constexpr std::uint64_t k_user_end = 0x7FFFFFFF0000;

// Windows page-protection bits the tests read.
inline constexpr std::uint32_t k_readable_protection = 0xEE; // RO, RW, WC, XR, XRW, XWC
inline constexpr std::uint32_t k_writable_protection = 0xCC; // RW, WC, XRW, XWC
inline constexpr std::uint32_t k_guard_protection = 0x100;   // PAGE_GUARD: refused always

// True when `address` lies in the user range.
constexpr bool is_user_address(std::uint64_t address) {
    return address >= k_user_min && address < k_user_end;
}
// True when `value` is a user address and a multiple of `alignment` (a power of two).
constexpr bool is_plausible_pointer(std::uint64_t value, std::uint64_t alignment) {
    return is_user_address(value) && (value & (alignment - 1)) == 0;
}

// True when every byte of [address, address + length) is committed, readable, non-guard memory
// in the user range. A length of 0 is false.
bool is_readable(std::uint64_t address, std::uint64_t length);
// The same with the writable mask (writable pages are readable too). A length of 0 is true for
// a start above k_user_min in the user range.
bool is_writable(std::uint64_t address, std::uint64_t length);

// The 8 bytes at `address` when readable, returned only when the value is a user address and a
// multiple of 4. The address itself is not tested for alignment.
std::optional<std::uint64_t> read_ptr_checked(std::uint64_t address);
// The same, but the value must be a multiple of 8 (pointers into 8-aligned game arrays).
std::optional<std::uint64_t> read_ptr8_checked(std::uint64_t address);
// The 4 bytes at a user address that is a multiple of 4, when readable.
std::optional<std::uint32_t> read_u32_checked(std::uint64_t address);
// The 2 bytes at a user address that is a multiple of 4, when readable (a 16-bit count at the
// start of a field group; a field at 2 mod 4 is read with `read_value_checked`).
std::optional<std::uint16_t> read_u16_checked(std::uint64_t address);
// The 8 bytes at a user address that is a multiple of 4 (not 8), when readable; any value.
std::optional<std::uint64_t> read_u64_checked(std::uint64_t address);

// Copies `out.size()` bytes from `address` after one test over the whole range; false (and
// `out` untouched) when the range is refused or empty.
bool read_bytes_checked(std::uint64_t address, std::span<std::byte> out);
// Copies `bytes` to `address` after `is_writable` over the whole range; false when refused.
bool write_bytes_checked(std::uint64_t address, std::span<const std::byte> bytes);

// The guarded reads of one walk over many small records that lie in a few regions (a game table
// with its objects): it remembers the last region the memory map answered as committed, readable
// and not a guard page, so that a read inside it needs no further query. Reads that leave it go
// through the tests of `read_bytes_checked`. The words read and the answers are those of the
// plain readers. For one call on the home thread: the game may free a region once the call
// returns, so each walk makes its own reader.
class RegionWalkReader {
public:
    bool read(std::uint64_t address, std::span<std::byte> out);
    // As `read_u32_checked` and `read_u64_checked`.
    std::optional<std::uint32_t> u32(std::uint64_t address);
    std::optional<std::uint64_t> u64(std::uint64_t address);
    // Memory-map queries it made.
    std::uint64_t queries() const { return queries_; }

private:
    std::uint64_t base_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t queries_ = 0;
};

// A plain value of any width (a float, a 16-bit count, a small record) read after
// `is_readable` over exactly its bytes. No alignment rule: a field is where its record puts it.
template <class T>
std::optional<T> read_value_checked(std::uint64_t address) {
    T value;
    if (!read_bytes_checked(
            address, std::span<std::byte>(reinterpret_cast<std::byte*>(&value), sizeof(T)))) {
        return std::nullopt;
    }
    return value;
}

// The readers as the mesh subsystems take them: there a pointer is read only from a plausible
// address (a user address that is a multiple of 4); the other readers are the same.
namespace mesh {
std::optional<std::uint64_t> read_ptr_checked(std::uint64_t address);
using quarn::is_readable;
using quarn::is_writable;
using quarn::read_u16_checked;
using quarn::read_u32_checked;
using quarn::read_u64_checked;
} // namespace mesh

} // namespace quarn
