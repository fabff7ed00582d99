// UTF-8 and UTF-16 conversions for the simulation's paths and names. Unpaired surrogates and bad
// UTF-8 become '?': the fakes only need to compare and map names, never to round-trip junk.
#pragma once

#include <string>
#include <string_view>

namespace quarn::sim {

std::u16string utf16_of(std::string_view utf8);
std::string utf8_of(std::u16string_view utf16);
// Up to the first NUL unit; a null pointer gives the empty text.
std::u16string_view wide_text(const char16_t* text);

} // namespace quarn::sim
