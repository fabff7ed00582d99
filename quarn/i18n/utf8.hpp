// UTF-8 helpers of the string tables: validation, one-scalar decoding and encoding, and trimming
// of Unicode white space. Safe on any bytes: invalid sequences are reported, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the scalar that starts at `pos`; on success stores it and its byte length. False for an
// ill-formed or truncated sequence.
bool decode_utf8_at(std::string_view text, std::size_t pos, char32_t& out_scalar,
                    std::size_t& out_length);

// True for a Unicode scalar value: at most U+10FFFF and not a surrogate (U+D800..U+DFFF).
bool is_unicode_scalar(std::uint32_t value);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Drops Unicode white space from both ends. Ill-formed bytes are not white space and stop the trim.
std::string_view trim_unicode(std::string_view text);

// ASCII-only case-insensitive equality (lengths must match); other bytes compare exactly.
bool equals_ascii_case(std::string_view a, std::string_view b);

} // namespace quarn
