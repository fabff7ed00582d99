// The 29 known languages and the choice of the user-interface language at start-up.
//
// The first 21 entries are the languages the string tables carry a file for, in catalog order;
// the other 8 are recognised (their plural rule and script direction are known) but show English.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

struct LanguageInfo {
    std::string_view code;         // language tag of the settings and the catalogs: "pt-BR"
    std::string_view english_name; // "Portuguese (Brazil)"
    std::string_view native_name;  // the language's own name in its own script
    std::uint8_t plural_rule;      // 0..8, see plural.hpp
    bool right_to_left;
    bool has_strings; // both catalogs carry a file for it
};

inline constexpr std::size_t k_language_count = 29;
// Languages with string files: the first rows of the table.
inline constexpr std::size_t k_strings_language_count = 21;
inline constexpr std::uint32_t k_english = 0;

// The whole table, in its fixed order (index 0 is English).
std::span<const LanguageInfo, k_language_count> languages();

// The first entry whose code equals `code` ignoring ASCII case; none when no code matches.
const LanguageInfo* language_by_code(std::string_view code);

// True when one of `subtags` equals `name` ignoring ASCII case.
bool has_subtag(std::span<const std::string_view> subtags, std::string_view name);

// The table index a `quarn.language` setting names: trimmed, cut at the first '.' or '@'
// (de_DE.UTF-8 is de_DE), at most 32 bytes, '_' read as '-'; the whole tag if it is a code, else
// its primary subtag mapped (zh with Hant/TW/HK/MO is zh-TW, other zh is zh-CN, pt is pt-BR, iw
// is he, in is id, no and nn are nb). Anything that names no language is English. Pure.
std::uint32_t resolve_language(std::optional<std::string_view> setting);

// Start-up step: sets the current language from the setting (as `resolve_language`). Returns the
// log line "language: {} ({}), menus in {}" for the caller's log, or none when the choice is
// English. Called once, on the start-up thread, before any translation.
std::optional<std::string> choose_language(std::optional<std::string_view> setting);

// The chosen language's index, clamped to the table; English until `choose_language` runs.
std::uint32_t current_language();

// The language whose files texts come from: the current language when it has strings, else
// English.
const LanguageInfo& strings_language();

} // namespace quarn
