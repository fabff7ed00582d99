// Reader of the framework's settings texts (the host's configuration text, quarn.toml and a
// mod's settings.toml) and the small parsers used on their values.
//
// The syntax is a line-based subset of TOML: "[section]" headers, "key = value" lines, basic
// ("...") and literal ('...') strings, bare values and "#" comments. Lines are cut at LF (a CR
// before it goes too), trimmed of Unicode white space and of any leading U+FEFF.
//
// Safe on untrusted input: `parse_config` takes any bytes (invalid UTF-8 included), never fails
// as a whole and never crashes; a line it cannot take becomes a `ParseWarning` and is skipped.
// Work and memory are linear in the text's length (at most `k_max_unquote_passes` passes per
// value), so the 16 MiB files that the file readers allow are fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::rt {

// A value that was quoted over and over is unwrapped at most this often, so a hostile value
// costs a bounded number of passes.
inline constexpr int k_max_unquote_passes = 16;

// Entries kept per text; later key lines are still checked (and warn) but not stored. No real
// settings file comes near this, and a hostile 16 MiB file of "a=1" lines would otherwise cost
// over 250 MiB of records.
inline constexpr std::size_t k_max_entries = 262144;

// Warnings kept per text; the lines after that are still skipped, only not reported. A hostile
// 16 MiB file of bad lines would otherwise cost hundreds of MiB and as many log lines.
inline constexpr std::size_t k_max_warnings = 1000;

// Warning texts, exactly as shown to the player after "line N: ".
namespace settings_warning {
inline constexpr std::string_view k_array_of_tables =
    "arrays of tables (`[[...]]`) are not supported";
inline constexpr std::string_view k_header_unclosed = "section header without `]`";
inline constexpr std::string_view k_header_trailing = "unexpected text after the section header";
inline constexpr std::string_view k_bad_section = "bad section name";
inline constexpr std::string_view k_expected_pair = "expected `key = value`";
inline constexpr std::string_view k_bad_key = "bad key (use letters, digits, `_`, `-` and `.`)";
inline constexpr std::string_view k_unknown_escape = R"(unknown escape (use \" \\ \n \t))";
inline constexpr std::string_view k_unclosed_basic = "string without a closing `\"`";
inline constexpr std::string_view k_unclosed_literal = "string without a closing `'`";
inline constexpr std::string_view k_after_quote = "unexpected text after the closing quote";
inline constexpr std::string_view k_missing_value = "missing value";
inline constexpr std::string_view k_array_value = "arrays and inline tables are not supported";
} // namespace settings_warning

struct ParseWarning {
    std::string text;
    std::uint64_t line; // 1-based; blank and comment lines count
};

// Appends "line {line}: {text}".
void parse_warning_display(const ParseWarning& warning, std::string& out);

struct SettingsEntry {
    std::string key;   // full dotted key, ASCII lower case: "section.key"
    std::string value; // finished value: quotes and escapes resolved
};

// The last entry for a key wins. Documents of several sources merge by appending entries.
struct SettingsDoc {
    std::vector<SettingsEntry> entries; // at most k_max_entries from one text
    std::vector<ParseWarning> warnings; // at most k_max_warnings

    // The value of the last entry whose key equals `key` with ASCII case ignored. The view lives
    // as long as the entries.
    static std::optional<std::string_view> get(std::span<const SettingsEntry> entries,
                                               std::string_view key);
    std::optional<std::string_view> get(std::string_view key) const { return get(entries, key); }

    // Appends the other document's entries (its warnings are the caller's to handle).
    void merge(const SettingsDoc& other);
};

// Parses a settings text. Keys before the first valid header without a dot get "quarn.".
SettingsDoc parse_config(std::string_view text);

// Not empty, no leading or trailing ".", no "..", only ASCII letters, digits, "_", "-", ".".
bool is_valid_key(std::string_view key);

// One value (already trimmed): a basic string, a literal string or a bare value. The error is one
// of the fixed warning texts above.
std::expected<std::string, std::string_view> parse_value(std::string_view text);

// The (short key, value) pairs of entries whose key is `section` + "." + short key, compared
// byte for byte (give the section in lower case). A repeated short key keeps its first position
// and takes the later value. The views live as long as the entries.
std::vector<std::pair<std::string_view, std::string_view>>
section_entries(std::span<const SettingsEntry> entries, std::string_view section);

// "1", "on", "yes", "true" / "0", "off", "no", "false", any ASCII case, blanks around allowed.
std::optional<bool> parse_bool(std::string_view text);

// Decimal, or hexadecimal after "0x"/"0X"; "_" separators anywhere, an optional "+"; no "-" and
// nothing that does not fit 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text);

std::string strip_digit_separators(std::string_view text);

// A decimal float (sign, digits, fraction, exponent; "inf" and "nan" read but are refused),
// rounded to the nearest 32-bit float; only a finite value with min <= value <= max counts.
std::optional<float> parse_float_in(std::string_view text, float min, float max);

// Same length and the same bytes once A-Z are mapped to a-z.
bool ascii_eq_ci(std::string_view a, std::string_view b);

// A copy with A-Z mapped to a-z; every other byte (also those of non-ASCII characters) unchanged.
std::string ascii_lower(std::string_view text);

// The text without Unicode white space at either end. Bytes that are not valid UTF-8 count as
// non-blank.
std::string_view trim_unicode(std::string_view text);

} // namespace quarn::rt
