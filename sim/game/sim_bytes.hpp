// Byte helpers of the simulated game's builders. They write records into pages the kit itself
// committed, so plain copies are right here (the library's guarded access is what is under test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarn::sim {

inline std::uint64_t round_up(std::uint64_t value, std::uint64_t step) {
    return (value + step - 1) / step * step;
}

template <class T>
void put_at(std::vector<std::uint8_t>& bytes, std::size_t at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <class T>
void write_raw(std::uint64_t address, const T& value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

} // namespace quarn::sim
