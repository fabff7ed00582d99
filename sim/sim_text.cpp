/*
 * Converts names between UTF-8 and UTF-16 and compares them without regard to ASCII case.
 * Malformed input becomes '?' instead of an error. The conversions return new strings, while
 * wide_text returns a view into the caller's memory, which must outlive it.
 */
#include "sim/sim_text.hpp"

#include <cstdint>

namespace quarn::sim {

std::u16string utf16_of(std::string_view utf8) {
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = 0;
        std::size_t extra = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            extra = 3;
        } else {
            // A stray continuation byte or an impossible lead costs one '?' and one byte.
            out.push_back(u'?');
            ++i;
            continue;
        }
        // i + extra is the index of the last byte needed. When it lies past the end, a single '?'
        // stands for everything left.
        if (i + extra >= utf8.size() && extra != 0) {
            out.push_back(u'?');
            break;
        }
        bool good = true;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                good = false;
                break;
            }
            // Each continuation byte adds 6 bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
            // 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        if (!good) {
            out.push_back(u'?');
            // Only the lead is skipped, so the byte that broke the sequence is read again as a
            // lead: C3 41 gives "?A".
            ++i;
            continue;
        }
        i += extra + 1;
        if (code >= 0x10000) {
            // Splits the code into a surrogate pair of 10 bits each: 0x1F600 leaves 0xF600, giving
            // D83D and DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

std::string utf8_of(std::u16string_view utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        std::uint32_t code = utf16[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] < 0xE000) {
            // Joins a pair back into one code: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The extra step of i consumes the low half.
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code < 0xE000) {
            // A surrogate without its partner ends up here, including a high one in last place.
            code = '?';
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            // Four bytes carry 3 + 6 + 6 + 6 bits, so 0x1F600 becomes F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::u16string_view wide_text(const char16_t* text) {
    if (text == nullptr) {
        return {};
    }
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return {text, length};
}

char16_t fold_ascii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool same_name(std::u16string_view a, std::u16string_view b) {
    // Equal lengths keep b[i] in range in the loop below.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold_ascii(a[i]) != fold_ascii(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace quarn::sim
