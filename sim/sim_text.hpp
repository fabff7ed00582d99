// UTF-8 and UTF-16 conversions and name comparison for the simulation's paths and names. Unpaired
// surrogates and bad UTF-8 become '?': the fakes only need to compare and map names, never to
// round-trip junk.
#pragma once

#include <string>
#include <string_view>

namespace quarn::sim {

std::u16string utf16_of(std::string_view utf8);
std::string utf8_of(std::u16string_view utf16);
// Up to the first NUL unit; a null pointer gives the empty text.
std::u16string_view wide_text(const char16_t* text);

// A-Z mapped to a-z; every other unit or byte unchanged. Windows compares module and file names
// this way.
char16_t fold_ascii(char16_t c);
std::string lower_ascii(std::string_view text);
// Same length and the same units once ASCII letters are folded.
bool same_name(std::u16string_view a, std::u16string_view b);

} // namespace quarn::sim
