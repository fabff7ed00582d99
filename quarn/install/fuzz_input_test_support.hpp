// What the install fuzz targets share: a reader taking plain values off the front of the input
// (zeros once it runs out, so every input is a whole case) and the promise check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quarn {

class FuzzReader {
public:
    FuzzReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <class T>
    T take() {
        T value{};
        const std::size_t n = std::min(sizeof(T), size_);
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }
    std::size_t left() const { return size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A broken promise stops the fuzzer with the input that broke it.
inline void check(bool promise) {
    if (!promise) {
        std::abort();
    }
}

} // namespace quarn
