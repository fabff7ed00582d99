// The installs' writes of game memory: each goes through the guarded writer, which tests the
// whole range writable first, and a range the installs change is tested readable and writable
// before anything of it is saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quarn/game/guarded_memory.hpp"

namespace quarn {

inline bool read_write(std::uint64_t address, std::uint64_t length) {
    return is_readable(address, length) && is_writable(address, length);
}

inline bool write_raw(std::uint64_t address, const void* bytes, std::size_t length) {
    return write_bytes_checked(
        address, std::span<const std::byte>(static_cast<const std::byte*>(bytes), length));
}

template <class T>
bool write_value(std::uint64_t address, const T& value) {
    return write_raw(address, &value, sizeof value);
}

} // namespace quarn
