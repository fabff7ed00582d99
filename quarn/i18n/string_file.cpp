/*
 * Reads string files in one forward pass and decodes the quoted values. StringFileReader::next
 * cuts off a line, classifies it and remembers the current section; lookup_string runs it until
 * entry_matches accepts an entry, and only then is that entry's value decoded. Lines, sections,
 * keys and raw values are views into the caller's text, so that text must outlive the reader and
 * its lines. Decoded values are strings of their own.
 */
#include "quarn/i18n/string_file.hpp"

#include <cstdint>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/utf8.hpp"

namespace quarn {
namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Strips every quote at either end, paired or not: ""a"" gives a, and a key made only of quotes
// becomes empty.
std::string_view strip_quotes(std::string_view key) {
    while (!key.empty() && key.front() == '"') {
        key.remove_prefix(1);
    }
    while (!key.empty() && key.back() == '"') {
        key.remove_suffix(1);
    }
    return key;
}

// Reads the hexadecimal number of a \u or \U escape: one optional "+", then at least one digit.
// At most 8 digits reach here, so the value fits in 32 bits.
std::optional<std::uint32_t> parse_escape_hex(std::string_view digits) {
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        const int d = rt::hex_digit(c);
        if (d < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Byte length of the first `count` characters of `text` (fewer when it ends first). A byte that
// does not start a well-formed sequence counts as one character; it is not a hex digit anyway.
std::size_t prefix_of_characters(std::string_view text, std::size_t count) {
    // The count is in characters but the result in bytes: for é00" and a count of 4 it is 5, since
    // é takes two bytes.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
        const std::size_t start = pos;
        if (!rt::next_code_point(text, pos)) {
            // Stepping from start, wherever the failed decode left pos, guarantees that the loop
            // moves on by exactly one byte.
            pos = start + 1;
        }
    }
    return pos;
}

// Expects the text after the opening quote. Returning at the first unescaped quote is the only
// successful way out; reaching the end of the text means that the string was never closed.
std::optional<std::string> decode_basic(std::string_view body) {
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const char c = body[pos];
        if (c == '"') {
            return out;
        }
        if (c != '\\') {
            out.push_back(c);
            ++pos;
            continue;
        }
        if (pos + 1 >= body.size()) {
            return std::nullopt; // lone backslash at the end
        }
        const char e = body[pos + 1];
        pos += 2;
        switch (e) {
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
        case 'u':
        case 'U': {
            const std::string_view tail = body.substr(pos);
            const std::size_t length = prefix_of_characters(tail, e == 'u' ? 4 : 8);
            const std::optional<std::uint32_t> value = parse_escape_hex(tail.substr(0, length));
            if (!value || !rt::is_unicode_scalar(*value)) {
                return std::nullopt;
            }
            rt::append_utf8(out, static_cast<char32_t>(*value));
            pos += length;
            break;
        }
        default:
            // Unknown escapes stay as written; the character itself is copied by the loop.
            out.push_back('\\');
            // Steps back onto the character after the backslash. It cannot be a quote or a
            // backslash, as those have their own cases, so the next round copies it as plain text.
            pos -= 1;
            break;
        }
    }
    return std::nullopt; // no closing quote
}

} // namespace

bool StringFileReader::next(StringFileLine& out_line) {
    if (at_end_) {
        return false;
    }
    // Without a line feed, lf is npos and substr takes all that is left as the last line.
    const std::size_t lf = rest_.find('\n');
    std::string_view line = rest_.substr(0, lf);
    if (lf == std::string_view::npos) {
        at_end_ = true;
        rest_ = {};
    } else {
        rest_.remove_prefix(lf + 1);
        // A final line feed ends the last line without adding an empty one: "a\n" is one line. An
        // empty file still yields one blank line, because at_end_ starts out false.
        at_end_ = rest_.empty();
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Runs before trimming, so blanks that follow a mark are still removed; a mark that comes
    // after blanks is not seen here.
    while (line.starts_with(k_byte_order_mark)) {
        line.remove_prefix(k_byte_order_mark.size());
    }
    line = rt::trim_unicode(line);

    // Clears what the previous line left, since the branches below fill only the fields of their
    // own kind.
    out_line = StringFileLine{};
    out_line.number = ++number_;
    out_line.text = line;
    if (line.empty()) {
        // The order of these tests matters: "# a = 1" and "[a=b]" both hold "=" but must not
        // become entries.
        out_line.kind = StringLineKind::Blank;
    } else if (line.front() == '#') {
        out_line.kind = StringLineKind::Comment;
    } else if (line.front() == '[') {
        std::string_view name = line.substr(1);
        // Drops any number of closing brackets, even none, so "[ s ]]]" and "[s" both open section
        // "s".
        while (!name.empty() && name.back() == ']') {
            name.remove_suffix(1);
        }
        section_ = rt::trim_unicode(name);
        in_section_ = true;
        out_line.kind = StringLineKind::Section;
        out_line.in_section = true;
        out_line.section = section_;
    } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
        out_line.kind = StringLineKind::Entry;
        out_line.in_section = in_section_;
        out_line.section = section_;
        out_line.key = strip_quotes(rt::trim_unicode(line.substr(0, eq)));
        out_line.value = rt::trim_unicode(line.substr(eq + 1));
    } else {
        out_line.kind = StringLineKind::Other;
    }
    return true;
}

bool entry_matches(const StringFileLine& line, std::string_view requested) {
    if (!line.in_section) {
        return requested == line.key;
    }
    const std::string_view section = line.section;
    // The size test comes first: it keeps the index of the dot in range and stops section and key
    // from overlapping. For section "s" and key "b", only the three bytes "s.b" pass.
    return requested.size() == section.size() + 1 + line.key.size() &&
           requested.starts_with(section) && requested[section.size()] == '.' &&
           requested.ends_with(line.key);
}

std::string full_entry_key(const StringFileLine& line) {
    if (!line.in_section) {
        return std::string(line.key);
    }
    std::string key(line.section);
    key.push_back('.');
    key.append(line.key);
    return key;
}

std::optional<std::string> decode_string_value(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (value.front() == '"') {
        return decode_basic(value.substr(1));
    }
    if (value.front() == '\'') {
        const std::string_view body = value.substr(1);
        const std::size_t close = body.find('\'');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        return std::string(body.substr(0, close));
    }
    return std::nullopt;
}

std::optional<std::string> lookup_string(std::string_view file, std::string_view key) {
    StringFileReader reader(file);
    StringFileLine line;
    while (reader.next(line)) {
        if (line.kind == StringLineKind::Entry && entry_matches(line, key)) {
            return decode_string_value(line.value);
        }
    }
    return std::nullopt;
}

} // namespace quarn
