// ASCII case folding and hexadecimal digits shared by the text readers. Bytes outside A-Z (also
// those of non-ASCII characters) are never changed.
#pragma once

#include <string>
#include <string_view>

namespace quarn::rt {

constexpr char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of one hexadecimal digit (either case), -1 for any other byte.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Same length and the same bytes once A-Z are mapped to a-z.
bool ascii_eq_ci(std::string_view a, std::string_view b);

// A copy with A-Z mapped to a-z; every other byte (also those of non-ASCII characters) unchanged.
std::string ascii_lower(std::string_view text);

// The text without ASCII white space (space, tab, CR, LF, VT, FF) at either end; every other byte,
// also Unicode white space, stays.
std::string_view trim_ascii_space(std::string_view text);

} // namespace quarn::rt
