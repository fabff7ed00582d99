// The mod's own settings: the key/value pairs of the `[mod]` sections of its settings file.
//
// A simpler reader than the framework's: no escapes, no comments after a value, no key checks,
// no warnings. Lines end at LF; each is trimmed of Unicode white space; "#" opens a whole-line
// comment; "[name]" opens a section ("[ MOD ]" is `[mod]`; a line that does not end in "]" is no
// header); every other line of a `[mod]` section holding "=" is a pair, key and value trimmed and
// one pair of matching outer quotes taken off the value. Every other line is skipped silently.
// One U+FEFF at the very start (an editor's byte-order mark) is dropped first, so that it cannot
// hide the first header.
//
// Safe on untrusted input: any bytes give pairs or nothing, in one linear pass; the pairs never
// hold more bytes than the text. Invalid UTF-8 is the caller's to refuse: here such bytes are
// neither white space nor syntax.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sembla {

struct ModSetting {
    std::string key; // as written, neither checked nor case-folded; may be empty
    std::string value;
    friend bool operator==(const ModSetting&, const ModSetting&) = default;
};

struct ModSettings {
    std::vector<ModSetting> pairs; // in file order, duplicates kept

    // The value of the last pair whose key equals `key` ignoring ASCII case. The last occurrence
    // decides even when its value is unusable for the key: earlier ones are never consulted.
    std::optional<std::string_view> get(std::string_view key) const;
    // "1", "on", "yes", "true" / "0", "no", "off", "false" (trimmed, any ASCII case); none when
    // the key is absent or its value is anything else.
    std::optional<bool> get_bool(std::string_view key) const;
    // A decimal 0..255 with an optional "+"; none when absent or anything else.
    std::optional<std::uint8_t> get_u8(std::string_view key) const;
};

// Never fails.
ModSettings parse_mod_settings(std::string_view text);

} // namespace sembla
