/*
 * Decodes, encodes, validates and trims UTF-8 without allocating, apart from growth of the string
 * being appended to. decode_utf8_at holds the rules for a well-formed sequence; validation repeats
 * it from the front, and trimming uses it at the front and, through decode_last, at the back. Both
 * ends of a trim therefore agree on what counts as a character.
 */
#include "quarn/i18n/utf8.hpp"

namespace quarn {
namespace {

// Bytes of the form 10xxxxxx, which can only follow a lead byte.
bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Leaves bytes above 0x7F unchanged whether char is signed or not, and does not depend on the
// locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decodes the last scalar of `text`, walking back over at most three continuation bytes.
bool decode_last(std::string_view text, char32_t& out_scalar, std::size_t& out_length) {
    std::size_t start = text.size();
    for (std::size_t back = 0; back < 4 && start > 0; ++back) {
        --start;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) {
            std::size_t length = 0;
            // The decoded sequence must end exactly at the end of the text. For the bytes 41 80
            // the walk stops at 41, which decodes with length 1, but 0 + 1 is not 2, so the stray
            // 80 makes the result false.
            if (decode_utf8_at(text, start, out_scalar, length) && start + length == text.size()) {
                out_length = length;
                return true;
            }
            return false;
        }
    }
    return false;
}

} // namespace

bool is_unicode_scalar(std::uint32_t value) {
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

// The outputs are written only on success. The lead byte gives the length and the first bits of
// the value, and each continuation byte adds six more.
bool decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out_scalar,
                    std::size_t& out_length) {
    if (pos >= text.size()) {
        return false;
    }
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        out_scalar = lead;
        out_length = 1;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return false;
    }
    // Cannot wrap, since pos is already known to be below the size.
    if (text.size() - pos < length) {
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if (!is_continuation(b)) {
            return false;
        }
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // Catches what the lead byte alone does not: E0 80 80 is overlong, ED A0 80 gives the
    // surrogate U+D800, and F4 90 80 80 gives 0x110000.
    if (value < minimum || !is_unicode_scalar(value)) {
        return false;
    }
    out_scalar = value;
    out_length = length;
    return true;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t scalar = 0;
        std::size_t length = 0;
        if (!decode_utf8_at(text, pos, scalar, length)) {
            return false;
        }
        pos += length;
    }
    return true;
}

// The argument is not checked, so the caller must pass a scalar value; is_unicode_scalar is the
// test for that.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The zero-width space U+200B lies just outside the 2000 to 200A range and does not count.
bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The result is a view into the caller's text, so it is valid only as long as that text. When
// everything is white space the first loop empties the view, and both decoders return false on an
// empty one.
std::string_view trim_unicode(std::string_view text) {
    char32_t c = 0;
    std::size_t length = 0;
    while (decode_utf8_at(text, 0, c, length) && is_unicode_white_space(c)) {
        text.remove_prefix(length);
    }
    while (decode_last(text, c, length) && is_unicode_white_space(c)) {
        text.remove_suffix(length);
    }
    return text;
}

bool equals_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace quarn
