/*
 * Turns settings text into a flat, ordered list of dotted keys with text values, and notes a
 * warning for lines it refuses. `parse_config` cuts the lines and feeds them to a `LineParser`,
 * which remembers the current section and passes each value through `parse_value` and then the
 * unquoting loop. Values stay text until a caller hands them to one of the typed parsers further
 * down. Repeated keys are all stored, so the order of entries carries meaning: lookups settle
 * repeats by position.
 */
#include "quarn-rt/config.hpp"

#include <algorithm>
#include <cmath>

#include "quarn-rt/decimal.hpp"
#include "quarn-rt/format.hpp"

namespace quarn::rt {

namespace {

namespace w = settings_warning;

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

// UTF-8 encodings of the characters with the Unicode White_Space property above ASCII.
constexpr std::string_view k_wide_blanks[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range from tab to CR also takes in LF, vertical tab and form feed.
bool is_ascii_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes of the blank character at the start of `text`, 0 when it does not start with one.
std::size_t leading_blank(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_blank(text.front())) {
        return 1;
    }
    // No entry of the table starts with a byte below C2, so ordinary text skips the search. The
    // cast matters where char is signed, as bytes above 7F would otherwise compare as negative.
    if (static_cast<unsigned char>(text.front()) < 0xC2) {
        return 0;
    }
    for (std::string_view blank : k_wide_blanks) {
        if (text.starts_with(blank)) {
            return blank.size();
        }
    }
    return 0;
}

std::size_t trailing_blank(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (is_ascii_blank(text.back())) {
        return 1;
    }
    // Every table entry ends in a byte of 80 or above, so an ASCII byte cannot close one.
    if (static_cast<unsigned char>(text.back()) < 0x80) {
        return 0;
    }
    for (std::string_view blank : k_wide_blanks) {
        if (text.ends_with(blank)) {
            return blank.size();
        }
    }
    return 0;
}

// Works without the locale, so bytes of non-ASCII characters pass through unchanged.
char lower_byte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Decides whether a closing quote or bracket may end the line: `"a" # note` passes, `"a" b` does
// not.
bool rest_is_comment(std::string_view rest) {
    rest = trim_unicode(rest);
    return rest.empty() || rest.front() == '#';
}

// text[0] must be the opening quote, which the caller has checked. The first quote that is not
// escaped closes the string, so a "#" before it is plain text.
std::expected<std::string, std::string_view> parse_basic_string(std::string_view text) {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            if (!rest_is_comment(text.substr(i + 1))) {
                return std::unexpected(w::k_after_quote);
            }
            return out;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // Checked before `i` moves on, so a backslash as the last byte cannot cause a read past
        // the end.
        if (i + 1 == text.size()) {
            return std::unexpected(w::k_unknown_escape);
        }
        switch (text[++i]) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        default:
            return std::unexpected(w::k_unknown_escape);
        }
    }
    return std::unexpected(w::k_unclosed_basic);
}

std::expected<std::string, std::string_view> parse_literal_string(std::string_view text) {
    // There are no escapes in this form: the next single quote closes the string, and a backslash
    // is an ordinary character.
    const std::size_t close = text.find('\'', 1);
    if (close == std::string_view::npos) {
        return std::unexpected(w::k_unclosed_literal);
    }
    if (!rest_is_comment(text.substr(close + 1))) {
        return std::unexpected(w::k_after_quote);
    }
    return std::string(text.substr(1, close - 1));
}

// A value quoted or escaped several times over ends as the plain text; a pass that fails keeps
// what the last good pass gave.
std::string unquote_repeatedly(std::string value) {
    // The value `'x'`, left over from `"'x'"`, becomes x in one pass, and the next pass stops at
    // the plain letter. Errors are dropped here without a warning: `'tis` has no closing quote and
    // stays as it is.
    for (int pass = 0; pass < k_max_unquote_passes && !value.empty(); ++pass) {
        std::expected<std::string, std::string_view> candidate;
        if (value.front() == '"' || value.front() == '\'') {
            candidate = parse_value(value);
        } else if (value.front() == '\\' && value.find("\\\"") != std::string::npos) {
            // A value such as `\"a\"` has lost its outer quotes, so they are put back to let the
            // string parser resolve the escapes. That gives `"a"`, and the next pass gives a.
            std::string wrapped;
            wrapped.reserve(value.size() + 2);
            wrapped.push_back('"');
            wrapped.append(value);
            wrapped.push_back('"');
            candidate = parse_value(wrapped);
        } else {
            break;
        }
        if (!candidate || *candidate == value) {
            break;
        }
        value = std::move(*candidate);
    }
    return value;
}

// Holds what carries over from line to line. `take` must see every line once and in order, since
// both the line number and the section depend on the lines before.
struct LineParser {
    SettingsDoc doc;
    std::string section; // empty: before the first valid header
    std::uint64_t line = 0;

    void warn(std::string_view text) {
        if (doc.warnings.size() < k_max_warnings) {
            doc.warnings.push_back({std::string(text), line});
        }
    }

    void header(std::string_view text) {
        // Tested first, because `[[a]]` would otherwise close at its first bracket and be reported
        // as text after the header.
        if (text.size() > 1 && text[1] == '[') {
            warn(w::k_array_of_tables);
            return;
        }
        const std::size_t close = text.find(']', 1);
        if (close == std::string_view::npos) {
            warn(w::k_header_unclosed);
            return;
        }
        if (!rest_is_comment(text.substr(close + 1))) {
            warn(w::k_header_trailing);
            return;
        }
        const std::string_view name = trim_unicode(text.substr(1, close - 1));
        if (!is_valid_key(name)) {
            warn(w::k_bad_section);
            return;
        }
        // Set only once every check has passed: a refused header leaves the previous section in
        // force for the keys that follow.
        section = ascii_lower(name);
    }

    void pair(std::string_view text) {
        // The first "=" splits the line, so `a = b=c` gives key a and value b=c.
        const std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) {
            warn(w::k_expected_pair);
            return;
        }
        const std::string_view key = trim_unicode(text.substr(0, eq));
        if (!is_valid_key(key)) {
            warn(w::k_bad_key);
            return;
        }
        // Trimmed beforehand because `parse_value` picks the kind of string from the very first
        // byte.
        std::expected<std::string, std::string_view> value =
            parse_value(trim_unicode(text.substr(eq + 1)));
        if (!value) {
            warn(value.error());
            return;
        }
        if (doc.entries.size() >= k_max_entries) {
            return;
        }
        std::string full;
        // In section a, the key b.c becomes a.b.c. With no section, x becomes quarn.x, while a.x
        // already names its section and stays.
        if (!section.empty()) {
            full.reserve(section.size() + 1 + key.size());
            full.append(section);
            full.push_back('.');
        } else if (key.find('.') == std::string_view::npos) {
            full.append("quarn.");
        }
        // Only the key needs this, as `header` stored the section in lower case.
        for (char c : key) {
            full.push_back(lower_byte(c));
        }
        doc.entries.push_back({std::move(full), unquote_repeatedly(std::move(*value))});
    }

    void take(std::string_view text) {
        // Counted ahead of the early return, so warnings after blank or comment lines still give
        // the right number.
        ++line;
        text = trim_unicode(text);
        // U+FEFF is not white space to `trim_unicode`, so it needs its own step; the loop also
        // takes repeated ones.
        while (text.starts_with(k_bom)) {
            text.remove_prefix(k_bom.size());
        }
        if (text.empty() || text.front() == '#') {
            return;
        }
        if (text.front() == '[') {
            header(text);
        } else {
            pair(text);
        }
    }
};

bool is_key_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// An optional "+" and one or more digits of `base`; nothing on any other byte or past 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t base) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        // `hex_digit` knows letters too, so the comparison with `base` is what refuses "a" (10) in
        // a decimal number.
        const int digit = hex_digit(c);
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) {
            return std::nullopt;
        }
        // Tests for overflow before it can happen. With 1844674407370955161 read so far, a further
        // 5 gives exactly the 64-bit maximum and passes; for a 6 the bound drops to
        // 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(digit)) / base) {
            return std::nullopt;
        }
        value = value * base + static_cast<std::uint64_t>(digit);
    }
    return value;
}

} // namespace

void parse_warning_display(const ParseWarning& warning, std::string& out) {
    const FormatArg args[] = {warning.line, std::string_view(warning.text)};
    format_to(out, "line {}: {}", args);
}

std::optional<std::string_view> SettingsDoc::get(std::span<const SettingsEntry> entries,
                                                 std::string_view key) {
    // Searches from the back so that the last entry wins. The test comes before the decrement, so
    // the unsigned index stops at 0 and an empty list is never read.
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (ascii_eq_ci(entries[i].key, key)) {
            return std::string_view(entries[i].value);
        }
    }
    return std::nullopt;
}

// Order is precedence: the document merged last overrides the earlier ones in `get`. The per-text
// entry limit is not applied here.
void SettingsDoc::merge(const SettingsDoc& other) {
    entries.insert(entries.end(), other.entries.begin(), other.entries.end());
}

SettingsDoc parse_config(std::string_view text) {
    LineParser parser;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // A last line without LF is still parsed, and emptying `text` ends the loop. A text that
        // ends in LF yields no extra blank line.
        if (lf == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(lf + 1);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
        }
        parser.take(line);
    }
    // A member of a local is not moved on return by itself; without the explicit move all entries
    // would be copied.
    return std::move(parser.doc);
}

bool is_valid_key(std::string_view key) {
    // The emptiness test must come first, since front() and back() are undefined on an empty view.
    if (key.empty() || key.front() == '.' || key.back() == '.' ||
        key.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), is_key_byte);
}

std::expected<std::string, std::string_view> parse_value(std::string_view text) {
    if (!text.empty() && text.front() == '"') {
        return parse_basic_string(text);
    }
    if (!text.empty() && text.front() == '\'') {
        return parse_literal_string(text);
    }
    // In a bare value the first "#" starts a comment wherever it stands: `red # note` gives red,
    // and `#fff` alone counts as missing. A value that contains "#" has to be quoted.
    const std::string_view bare = trim_unicode(text.substr(0, text.find('#')));
    if (bare.empty()) {
        return std::unexpected(w::k_missing_value);
    }
    // Only bare values get here, so a quoted "[x]" is still accepted.
    if (bare.front() == '[' || bare.front() == '{') {
        return std::unexpected(w::k_array_value);
    }
    return std::string(bare);
}

// Sorts by key to bring repeats together, folds them, then sorts back by position. For section s,
// the entries s.b=1, s.a=2, s.b=3 are ordered a, b, b, fold to a=2 and b=3 with b keeping position
// 0, and come out as b=3, a=2.
std::vector<std::pair<std::string_view, std::string_view>>
section_entries(std::span<const SettingsEntry> entries, std::string_view section) {
    // (short key, value, first position): sorted by key so that a section with many keys costs
    // n log n, not n squared.
    struct Found {
        std::string_view key;
        std::string_view value;
        std::size_t order;
    };
    std::vector<Found> found;
    for (const SettingsEntry& entry : entries) {
        const std::string_view key = entry.key;
        // The size test makes the index valid and leaves room for the dot; the dot keeps section a
        // from matching the key ab.c.
        if (key.size() > section.size() && key.starts_with(section) && key[section.size()] == '.') {
            found.push_back({key.substr(section.size() + 1), entry.value, found.size()});
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // std::sort is not stable, so the position breaks ties. The fold below needs the later
        // value to come last among equal keys.
        return a.key != b.key ? a.key < b.key : a.order < b.order;
    });
    std::vector<Found> merged;
    for (const Found& item : found) {
        if (!merged.empty() && merged.back().key == item.key) {
            merged.back().value = item.value; // later value, first position
        } else {
            merged.push_back(item);
        }
    }
    std::sort(merged.begin(), merged.end(),
              [](const Found& a, const Found& b) { return a.order < b.order; });
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(merged.size());
    for (const Found& item : merged) {
        out.emplace_back(item.key, item.value);
    }
    return out;
}

std::optional<bool> parse_bool(std::string_view text) {
    const std::string word = ascii_lower(trim_unicode(text));
    if (word == "1" || word == "on" || word == "yes" || word == "true") {
        return true;
    }
    if (word == "0" || word == "off" || word == "no" || word == "false") {
        return false;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    text = trim_unicode(text);
    // Looked for before separators are removed, so "0x_ff" reads as 255 but "0_xff" is refused.
    // "0x" alone leaves no digits and gives none.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return parse_digits(strip_digit_separators(text.substr(2)), 16);
    }
    // The stripped copy lives until the end of this expression, long enough for the view passed
    // on, because only a number comes back.
    return parse_digits(strip_digit_separators(text), 10);
}

std::string strip_digit_separators(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '_') {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<float> parse_float_in(std::string_view text, float min, float max) {
    const std::optional<float> value = parse_decimal_f32(trim_unicode(text));
    // The range test is written so that a NaN bound fails it too. The separate finite test still
    // refuses infinity when a bound is itself infinite.
    if (!value || !std::isfinite(*value) || !(*value >= min && *value <= max)) {
        return std::nullopt;
    }
    return value;
}

bool ascii_eq_ci(std::string_view a, std::string_view b) {
    // Equal sizes are what make indexing `b` by the length of `a` valid.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_byte(a[i]) != lower_byte(b[i])) {
            return false;
        }
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = lower_byte(c);
    }
    return out;
}

std::string_view trim_unicode(std::string_view text) {
    // Each round removes one whole blank character, ASCII or wide, so mixed runs go as well; a
    // count of 0 ends the loop, also once the text is empty.
    while (std::size_t n = leading_blank(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailing_blank(text)) {
        text.remove_suffix(n);
    }
    return text;
}

} // namespace quarn::rt
