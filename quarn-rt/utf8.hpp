// UTF-8 and UTF-16 conversions, validation and Unicode white-space trimming shared by all the
// text code. Well-formed means strict UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF),
// nothing above U+10FFFF, no truncated sequence. Safe on any input: invalid sequences are
// reported or replaced, never read past.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::rt {

inline constexpr char32_t k_replacement_character = 0xFFFD;

// Decodes the code point at `pos` and moves `pos` past it. For an invalid sequence: none, and
// `pos` moves past its longest valid beginning (at least one byte), as U+FFFD replacement counts.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

// True for a Unicode scalar value: at most U+10FFFF and not a surrogate.
bool is_unicode_scalar(std::uint32_t value);

// Text from bytes, each invalid sequence (its longest valid beginning, at least one byte)
// replaced by one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

inline constexpr std::size_t k_utf8_max_length = 4;

// Writes the UTF-8 form of `code_point` (at most U+10FFFF) to `out`; returns its byte count.
// Surrogates are encoded as they come: callers that must not write them check first.
std::size_t encode_utf8(char32_t code_point, char (&out)[k_utf8_max_length]);

void append_utf8(std::string& out, char32_t code_point);

// Unicode's simple case mappings (one code point to one, UnicodeData.txt): final sigma becomes
// capital sigma, U+00FF capital Y with diaeresis; a character without a mapping, and any value
// that is not a character, is kept as it is. The tables are generated from the Unicode Character
// Database at build time.
char32_t simple_upper(char32_t c);
char32_t simple_lower(char32_t c);

// Unicode's full lower-case form of a text: the simple mappings, the unconditional mappings to
// several code points (U+0130 becomes "i" and U+0307) and the final-sigma rule (a capital sigma
// that ends a word becomes U+03C2). No language's own rules. Bytes that are not valid UTF-8 are
// copied unchanged.
std::string lower_unicode(std::string_view text);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end. Bytes that are not valid UTF-8 count as
// non-blank and stop the trim.
std::string_view trim_unicode(std::string_view text);

// UTF-16 to UTF-8, each unpaired surrogate written as `replacement` (a high surrogate not
// followed by a low one is replaced and the next unit converted on its own).
std::string utf16_to_utf8(std::u16string_view text, std::string_view replacement);

// UTF-8 appended to `out` as UTF-16; invalid sequences become U+FFFD.
void append_utf16(std::u16string& out, std::string_view text);

} // namespace quarn::rt
