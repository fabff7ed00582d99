// libFuzzer target: the chord parser on arbitrary bytes.
// fuzz-options: -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn-rt/pad_chord.hpp"

using namespace quarn::rt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto chord = parse_chord(text);
    if (!chord) {
        return 0;
    }
    // A chord has at least two buttons, only button bits, and its text parses back to it.
    if (__builtin_popcount(chord->mask) < 2 || (chord->mask & 0x0C00) != 0) {
        std::abort();
    }
    const auto again = parse_chord(chord_text(*chord));
    if (!again || *again != *chord) {
        std::abort();
    }
    return 0;
}
