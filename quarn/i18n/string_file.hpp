// Reader of the string files: one key, an equals sign and a quoted text a line.
//
//   # comment                 skipped, as are empty lines and lines without "="
//   [menu]                    opens section "menu": later keys k are found as "menu.k"
//   search = "Search:"        basic string: \" \\ \n \t \uXXXX \UXXXXXXXX; other \x stay as is
//   raw = 'C:\game'           literal string: bytes up to the next single quote, no escapes
//
// Lines end at LF (a CR before it is dropped); leading U+FEFF characters are dropped and Unicode
// white space is trimmed from both ends of every line, key and value. The first entry whose key
// matches decides a lookup.
//
// Safe on untrusted input: every read is bounded by the text, nothing recurses, and the only
// allocation is the decoded value, never longer than the line it comes from. Bytes that are not
// UTF-8 are copied through unchanged; the catalogue check rejects them in our own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

enum class StringLineKind : std::uint8_t {
    Blank,   // empty after trimming
    Comment, // begins with "#"
    Section, // begins with "["
    Entry,   // holds "="
    Other,   // none of these: skipped by lookups
};

struct StringFileLine {
    StringLineKind kind = StringLineKind::Blank;
    std::size_t number = 0;   // 1-based line number
    std::string_view text;    // the trimmed line
    bool in_section = false;  // a section line came before (its name may be empty)
    std::string_view section; // section in force for an entry; the name for a Section line
    std::string_view key;     // entry key, quotes stripped from both ends
    std::string_view value;   // entry value text, still quoted and escaped
};

// Walks a string file line by line.
class StringFileReader {
public:
    explicit StringFileReader(std::string_view file) : rest_(file) {}
    // Reads the next line; false at the end of the text.
    bool next(StringFileLine& out_line);

private:
    std::string_view rest_;
    std::string_view section_;
    bool in_section_ = false;
    std::size_t number_ = 0;
    bool at_end_ = false;
};

// True when the entry of `line` answers a request for `requested`: its key itself outside a
// section, section + "." + key inside one (byte comparison).
bool entry_matches(const StringFileLine& line, std::string_view requested);

// The key an entry answers to: section + "." + key inside a section, else the key.
std::string full_entry_key(const StringFileLine& line);

// Decodes an entry's value text (a basic or a literal string); none when it is empty, does not
// begin with a quote, has no closing quote, ends in a lone backslash, or holds a \u or \U escape
// that is not hexadecimal or not a Unicode scalar value. Text after the closing quote is ignored.
std::optional<std::string> decode_string_value(std::string_view value);

// The value of `key` in `file`: the first matching entry decides, so a malformed value there
// makes the key missing even when a later entry repeats it.
std::optional<std::string> lookup_string(std::string_view file, std::string_view key);

} // namespace quarn
