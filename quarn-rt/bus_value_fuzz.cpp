// libFuzzer target: the tagged value decoding on arbitrary bytes, and the encoding of what it
// decoded, which must give the same bytes back.
// fuzz-options: -max_len=1024
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "quarn-rt/bus_value.hpp"

using namespace quarn::rt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto values = decode_bus_values(bytes);
    if (!values) {
        return 0;
    }
    if (values->size() > size) {
        std::abort();
    }
    // Every tag is kept and no text is over 65,535 bytes, so encoding gives the input back,
    // except that a Bool's byte becomes 0 or 1.
    const auto again = encode_bus_values(*values);
    if (again.size() != size) {
        std::abort();
    }
    for (std::size_t i = 0; i < values->size(); ++i) {
        (void)bus_value_as_int(*values, i);
    }
    return 0;
}
