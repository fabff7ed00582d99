// 64-bit FNV-1a, one byte at a time.
#pragma once

#include <cstdint>
#include <span>

namespace quarn::rt {

inline constexpr std::uint64_t k_fnv1a_offset_basis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t k_fnv1a_prime = 0x100000001B3ull;

constexpr std::uint64_t fnv1a_64(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = k_fnv1a_offset_basis;
    for (const std::uint8_t b : bytes) {
        hash = (hash ^ b) * k_fnv1a_prime;
    }
    return hash;
}

} // namespace quarn::rt
