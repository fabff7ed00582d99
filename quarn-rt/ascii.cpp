/*
 * Byte-wise text helpers that fold case through ascii_lower_char, so no locale plays a part.
 * Comparing and trimming allocate nothing; the trimmed result is a view into the caller's text and
 * is valid only as long as that text.
 */
#include "quarn-rt/ascii.hpp"

namespace quarn::rt {

bool ascii_eq_ci(std::string_view a, std::string_view b) {
    // Folding keeps the length, so unequal sizes settle the answer and one index serves both
    // views.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) {
            return false;
        }
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = ascii_lower_char(c);
    }
    return out;
}

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace quarn::rt
