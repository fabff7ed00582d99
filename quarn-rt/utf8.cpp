/*
 * Decodes, checks and converts text, with next_code_point as the one strict UTF-8 decoder behind
 * validation, lossy copying, lower-casing, UTF-16 output and trimming. It moves the position by at
 * least one byte even on invalid input, which is what lets the loops over it end. Encoding goes
 * through encode_utf8, mostly by way of append_utf8. Case mapping finds code points in sorted
 * tables by binary search. No state is kept between calls.
 */
#include "quarn-rt/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quarn-rt/unicode_case_tables.hpp"

namespace quarn::rt {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    // Read without a bounds check: callers must pass a `pos` below the text's size.
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    unsigned char low = 0x80; // range of the second byte
    unsigned char high = 0xBF;
    char32_t cp = 0;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so two-byte leads start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
        // After 0xE0, a second byte below 0xA0 would give a value under U+0800, which has a
        // shorter form. The 0x90 after 0xF0 does the same for values under U+10000.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        ++pos;
        return std::nullopt;
    }
    std::size_t taken = 1;
    while (taken < length) {
        if (pos + taken >= text.size()) {
            pos += taken;
            return std::nullopt;
        }
        const unsigned char next = byte(pos + taken);
        const unsigned char min = taken == 1 ? low : 0x80;
        const unsigned char max = taken == 1 ? high : 0xBF;
        if (next < min || next > max) {
            // The offending byte is not consumed and starts the next call. E2 82 78 fails once for
            // two bytes and then yields "x", while ED A0 80 fails at its second byte and so counts
            // as three failures.
            pos += taken;
            return std::nullopt;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (next & 0x3F);
        ++taken;
    }
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII eight bytes at a time: most text is ASCII (a mesh file's JSON chunk can
        // be many megabytes).
        while (text.size() - pos >= 8) {
            std::uint64_t word;
            // Copied because the position may not be aligned for a 64-bit read. The mask tests the
            // top bit of each byte, so byte order does not matter.
            std::memcpy(&word, text.data() + pos, sizeof word);
            if ((word & 0x8080808080808080u) != 0) {
                break;
            }
            pos += 8;
        }
        // The word loop may have reached the end, hence the check. Otherwise one character is
        // decoded, and the outer loop tries whole words again.
        if (pos < text.size() && !next_code_point(text, pos)) {
            return false;
        }
    }
    return true;
}

namespace {

// The run of `runs` that holds `c`, applied; `c` itself when none does.
char32_t apply_case_runs(std::span<const unicode::CaseRun> runs, char32_t c) {
    // Finds the first run that starts beyond `c`. As runs ascend without overlapping, only the one
    // before it can hold `c`.
    const auto after = std::upper_bound(
        runs.begin(), runs.end(), c,
        [](char32_t value, const unicode::CaseRun& run) { return value < run.first; });
    if (after == runs.begin()) {
        return c;
    }
    const unicode::CaseRun& run = *(after - 1);
    // In a stride-2 run starting at U+0100, U+0101 lies at offset 1 and is left alone.
    if (c > run.last || (c - run.first) % run.stride != 0) {
        return c;
    }
    // Signed arithmetic, since a delta can be negative: 0x61 with -32 gives 0x41.
    return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.delta);
}

bool in_ranges(std::span<const unicode::CodePointRange> ranges, char32_t c) {
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), c,
        [](char32_t value, const unicode::CodePointRange& range) { return value < range.first; });
    return after != ranges.begin() && c <= (after - 1)->last;
}

constexpr char32_t k_capital_sigma = 0x3A3;
constexpr char32_t k_final_sigma = 0x3C2;

bool is_cased(char32_t c) {
    return in_ranges(unicode::cased_ranges(), c);
}
bool is_case_ignorable(char32_t c) {
    return in_ranges(unicode::case_ignorable_ranges(), c);
}

// Whether the first character of `rest` that is not case-ignorable is cased (an invalid byte is
// neither).
bool cased_follows(std::string_view rest) {
    std::size_t pos = 0;
    while (pos < rest.size()) {
        const std::optional<char32_t> c = next_code_point(rest, pos);
        if (!c || !is_case_ignorable(*c)) {
            return c && is_cased(*c);
        }
    }
    // Only ignorable characters were left, or none, so a sigma before them still ends its word.
    return false;
}

} // namespace

char32_t simple_upper(char32_t c) {
    return apply_case_runs(unicode::upper_runs(), c);
}

char32_t simple_lower(char32_t c) {
    return apply_case_runs(unicode::lower_runs(), c);
}

std::string lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Whether the last character that is not case-ignorable was cased: the half of the
    // final-sigma rule that looks back.
    bool after_cased = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const std::optional<char32_t> c = next_code_point(text, pos);
        if (!c) {
            out.append(text.substr(start, pos - start));
            // An invalid byte breaks the word, so a capital sigma right after it becomes the
            // ordinary small one.
            after_cased = false;
            continue;
        }
        // Kept from before this character, because a capital sigma is itself cased and would
        // otherwise count as its own predecessor.
        const bool was_after_cased = after_cased;
        if (!is_case_ignorable(*c)) {
            after_cased = is_cased(*c);
        }
        // `pos` is already past the sigma. In ΑΣ' the apostrophe is ignorable and nothing cased
        // follows, so the final form is used; in ΑΣ'Β the Β prevents it.
        if (*c == k_capital_sigma && was_after_cased && !cased_follows(text.substr(pos))) {
            append_utf8(out, k_final_sigma);
            continue;
        }
        const std::span<const unicode::SpecialLower> special = unicode::special_lower();
        // Looked up before the simple mapping, which would turn U+0130 into a bare "i" and lose
        // its U+0307.
        const auto found =
            std::find_if(special.begin(), special.end(),
                         [&](const unicode::SpecialLower& s) { return s.code_point == *c; });
        if (found != special.end()) {
            for (std::uint8_t k = 0; k < found->count; ++k) {
                append_utf8(out, found->lower[k]);
            }
            continue;
        }
        append_utf8(out, simple_lower(*c));
    }
    return out;
}

bool is_unicode_scalar(std::uint32_t value) {
    return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
}

std::size_t encode_utf8(char32_t cp, char (&out)[k_utf8_max_length]) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // U+1F600 becomes F0 9F 98 80.
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[k_utf8_max_length];
    // The array is passed as a pointer, and encode_utf8 has filled it by the time append reads it.
    out.append(bytes, encode_utf8(cp, bytes));
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (next_code_point(text, pos)) {
            out.append(text.substr(start, pos - start));
        } else {
            // One replacement per failed decode, however many bytes that covered.
            append_utf8(out, k_replacement_character);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = U+1F600.
                const char32_t cp =
                    0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
                append_utf8(out, cp);
                // Skips the low half, which would otherwise be replaced as unpaired.
                ++i;
            } else {
                out.append(replacement);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append(replacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

void append_utf16(std::u16string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_code_point(text, pos).value_or(k_replacement_character);
        if (cp >= 0x10000) {
            // Taking off 0x10000 leaves twenty bits, ten per unit: U+1F600 leaves 0xF600, hence
            // D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        // Decodes with a copy, so `begin` moves only past confirmed white space.
        std::size_t next = begin;
        const std::optional<char32_t> cp = next_code_point(text, next);
        if (!cp || !is_unicode_white_space(*cp)) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    // For text that is all blank, `begin` has already reached the end and the result is empty.
    while (end > begin) {
        // Step back to the start of the last character; it must end exactly at `end`.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t next = start;
        const std::optional<char32_t> cp = next_code_point(text, next);
        // With E3 80 80 80 the step back lands on E3, whose character ends one byte before `end`.
        // The stray byte is invalid, so nothing is trimmed.
        if (!cp || next != end || !is_unicode_white_space(*cp)) {
            break;
        }
        end = start;
    }
    // The result points into the caller's text and is valid only as long as that is.
    return text.substr(begin, end - begin);
}

} // namespace quarn::rt
