// UTF-8 and UTF-16 conversions shared by the file and text code. Safe on any input: invalid
// sequences are reported or replaced, never read past.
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

// Text from bytes, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

void append_utf8(std::string& out, char32_t code_point);

// UTF-16 to UTF-8, each unpaired surrogate written as `replacement` (a high surrogate not
// followed by a low one is replaced and the next unit converted on its own).
std::string utf16_to_utf8(std::u16string_view text, std::string_view replacement);

// UTF-8 appended to `out` as UTF-16; invalid sequences become U+FFFD.
void append_utf16(std::u16string& out, std::string_view text);

} // namespace quarn::rt
