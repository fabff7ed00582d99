/*
 * Turns the texts of settings and stored values into numbers, enums and lists, and writes numbers
 * back as hex text. The whole-number readers share read_unsigned, which does not trim, so their
 * callers hand it trimmed text. The list readers go through for_each_piece and leave out a piece
 * they cannot read, while the rest of the list stays. Single values report unreadable text as
 * nullopt or fall back to a fixed choice. The hex readers differ in whether "0x" is required,
 * optional or refused, so they cannot be swapped for one another.
 */
#include "sembla/setting_values.hpp"

#include <cmath>
#include <initializer_list>

#include "quarn-rt/ascii.hpp"
#include "quarn-rt/decimal.hpp"
#include "quarn-rt/utf8.hpp"

namespace sembla {
namespace {

using quarn::rt::ascii_lower;
using quarn::rt::hex_digit;
using quarn::rt::trim_unicode;

// An optional "+", then at least one digit of `base` (10 or 16), the value at most `max`.
std::optional<std::uint64_t> read_unsigned(std::string_view text, int base, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    // Checked after the sign is gone, so a lone "+" fails just like an empty text.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = base == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        const auto d = static_cast<std::uint64_t>(digit);
        if (value > (max - d) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + d;
    }
    return value;
}

bool starts_with_hex_prefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// The prefix must not be empty, or the loop would not end. Repeats are dropped too: "0x0x5"
// becomes "5".
std::string_view drop_every(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
    return text;
}

// A list piece of `hex_u64_items`: trimmed, every "0x" dropped, optional "+", 64 bits.
std::optional<std::uint64_t> hex_u64_piece(std::string_view piece) {
    // Just the lower-case "0x" is dropped, so "0X10" fails at its X. The sign belongs after the
    // prefix: "0x+10" reads as 16, "+0x10" not at all.
    return read_unsigned(drop_every(trim_unicode(piece), "0x"), 16, ~std::uint64_t{0});
}

// Calls `take` with every comma-separated piece of `text`, trimmed; empty pieces too.
template <class Take>
void for_each_piece(std::string_view text, Take take) {
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma the count is npos and the piece is the whole rest. An empty text
        // therefore gives one empty piece, and "a," gives "a" and an empty one.
        take(trim_unicode(text.substr(0, comma)));
        if (comma == std::string_view::npos) {
            return;
        }
        text.remove_prefix(comma + 1);
    }
}

// Compares exactly, so the callers lower the case of the word first.
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (word == w) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<float> parse_finite_f32(std::string_view text) {
    const std::optional<float> value = quarn::rt::parse_decimal_f32(trim_unicode(text));
    // A value that reads as infinity or NaN counts as unreadable.
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

RigKind parse_rig_kind(std::string_view text) {
    const std::string word = ascii_lower(trim_unicode(text));
    if (is_one_of(word,
                  {"ped", "humanoid", "humanoid6bone", "skeleton", "bones", "native_skeleton"})) {
        return RigKind::Humanoid;
    }
    if (is_one_of(word, {"quadruped", "quadrupedgallop", "horse"})) {
        return RigKind::Quadruped;
    }
    // An unknown or empty word ends here. The skeleton words count as Humanoid above, and
    // is_skeleton_rig is what tells them apart from "ped".
    return RigKind::Rigid;
}

bool is_skeleton_rig(std::string_view text) {
    return is_one_of(ascii_lower(trim_unicode(text)), {"bones", "skeleton", "native_skeleton"});
}

FacialTarget parse_facial_target(std::string_view text) {
    const std::string word = ascii_lower(trim_unicode(text));
    if (is_one_of(word, {"none", "off", "disabled"})) {
        return FacialTarget::Off;
    }
    if (is_one_of(word, {"*", "all", "all_peds", "everyone"})) {
        return FacialTarget::AllPeds;
    }
    // An unknown word means the player, so switching this off takes one of the words above.
    // parse_body_target does the reverse and treats an unknown word as off.
    return FacialTarget::Player;
}

BodyTarget parse_body_target(std::string_view text) {
    const std::string word = ascii_lower(trim_unicode(text));
    if (is_one_of(word, {"me", "player"})) {
        return BodyTarget::Player;
    }
    if (is_one_of(word, {"pick", "picked", "character"})) {
        return BodyTarget::PickedCharacter;
    }
    if (is_one_of(word, {"*", "all", "all_peds", "everyone", "nearby"})) {
        return BodyTarget::NearbyPeds;
    }
    return BodyTarget::Off;
}

std::optional<std::uint64_t> parse_rule_number(std::string_view text) {
    text = trim_unicode(text);
    // The prefix decides the base: "10" is ten and "0x10" is sixteen. A bare "0x" fails and is not
    // tried again as decimal.
    if (starts_with_hex_prefix(text)) {
        return read_unsigned(text.substr(2), 16, ~std::uint64_t{0});
    }
    return read_unsigned(text, 10, ~std::uint64_t{0});
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    // The prefix is optional here, and the digits are hex either way, so "10" gives 16. The
    // lower-case prefixes go first: "0x0X5" reads as 5, but "0X0x5" fails at the x that is left.
    text = drop_every(drop_every(trim_unicode(text), "0x"), "0X");
    const std::optional<std::uint64_t> value = read_unsigned(text, 16, 0xFFFFFFFF);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> parse_hex_u64_prefixed(std::string_view text) {
    text = trim_unicode(text);
    // The prefix is required, so a plain "10" is refused rather than guessed to be hex.
    if (!starts_with_hex_prefix(text)) {
        return std::nullopt;
    }
    return read_unsigned(text.substr(2), 16, ~std::uint64_t{0});
}

std::uint32_t parse_u32_or_off(std::string_view text, std::string_view off_word) {
    text = trim_unicode(text);
    // Quotes go after the trimming, and spaces inside them stay, so a quoted " 5" is unreadable.
    while (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '"') {
        text.remove_suffix(1);
    }
    if (text.empty() || text == off_word) {
        return k_u32_none;
    }
    // Unreadable and too large numbers give the same value as the off word, so a caller cannot
    // tell them apart.
    return static_cast<std::uint32_t>(read_unsigned(text, 10, 0xFFFFFFFF).value_or(k_u32_none));
}

std::optional<std::uint8_t> parse_decimal_u8(std::string_view text) {
    // With the limit 255, "255" passes because 25 is not above (255 - 5) / 10 = 25, and "256"
    // fails because 25 is above (255 - 6) / 10 = 24.
    const std::optional<std::uint64_t> value = read_unsigned(trim_unicode(text), 10, 255);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

std::optional<std::uint64_t> parse_decimal_max(std::string_view text, std::uint64_t max) {
    return read_unsigned(trim_unicode(text), 10, max);
}

std::optional<std::uint32_t> parse_plain_hex_u32(std::string_view text) {
    // No prefix is dropped here, so "0x10" fails at its x, unlike in parse_hex_u32.
    const std::optional<std::uint64_t> value = read_unsigned(trim_unicode(text), 16, 0xFFFFFFFF);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> hex_arrow_pairs(std::string_view text) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for_each_piece(text, [&](std::string_view piece) {
        // Splits at the first arrow and needs both sides: "1->2, 5, 3->" gives the one pair 1 and
        // 2. In "1->2->3" the right side is "2->3", which does not read, so the piece is dropped.
        const std::size_t arrow = piece.find("->");
        if (arrow == std::string_view::npos) {
            return;
        }
        const std::optional<std::uint64_t> from = hex_u64_piece(piece.substr(0, arrow));
        const std::optional<std::uint64_t> to = hex_u64_piece(piece.substr(arrow + 2));
        if (from && to) {
            out.emplace_back(*from, *to);
        }
    });
    return out;
}

std::vector<std::uint64_t> hex_u64_items(std::string_view text) {
    std::vector<std::uint64_t> out;
    for_each_piece(text, [&](std::string_view piece) {
        if (const std::optional<std::uint64_t> value = hex_u64_piece(piece)) {
            out.push_back(*value);
        }
    });
    return out;
}

std::vector<std::uint8_t> u8_items(std::string_view text) {
    std::vector<std::uint8_t> out;
    for_each_piece(text, [&](std::string_view piece) {
        // A number above 255 is dropped and not clamped, so "1,256,3" gives 1 and 3.
        if (const std::optional<std::uint8_t> value = parse_decimal_u8(piece)) {
            out.push_back(*value);
        }
    });
    return out;
}

std::vector<std::uint32_t> decimal_u32_items(std::string_view text) {
    std::vector<std::uint32_t> out;
    for_each_piece(text, [&](std::string_view piece) {
        if (const std::optional<std::uint64_t> value = read_unsigned(piece, 10, 0xFFFFFFFF)) {
            out.push_back(static_cast<std::uint32_t>(*value));
        }
    });
    return out;
}

std::vector<float> f32_items(std::string_view text) {
    std::vector<float> out;
    for_each_piece(text, [&](std::string_view piece) {
        // A dropped piece leaves no gap: "1,x,3" gives two values, and 3 moves to the second
        // place.
        if (const std::optional<float> value = parse_finite_f32(piece)) {
            out.push_back(*value);
        }
    });
    return out;
}

std::vector<std::uint32_t> hex_u32_items(std::string_view text) {
    std::vector<std::uint32_t> out;
    for_each_piece(text, [&](std::string_view piece) {
        // The pieces are plain hex without a prefix: "FF" gives 255 and "0x10" is dropped, while
        // hex_u64_items would take both.
        if (const std::optional<std::uint64_t> value = read_unsigned(piece, 16, 0xFFFFFFFF)) {
            out.push_back(static_cast<std::uint32_t>(*value));
        }
    });
    return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> hex_plus_pairs(std::string_view text) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for_each_piece(text, [&](std::string_view piece) {
        const std::size_t plus = piece.find('+');
        // A piece without a plus is a lone hash and gets k_no_second_hash as its partner. A piece
        // with a plus needs both sides, so "A+" and "+5" are dropped.
        if (plus == std::string_view::npos) {
            if (const std::optional<std::uint64_t> value = hex_u64_piece(piece)) {
                out.emplace_back(*value, k_no_second_hash);
            }
            return;
        }
        const std::optional<std::uint64_t> first = hex_u64_piece(piece.substr(0, plus));
        const std::optional<std::uint64_t> second = hex_u64_piece(piece.substr(plus + 1));
        if (first && second) {
            out.emplace_back(*first, *second);
        }
    });
    return out;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> hex_colon_pairs(std::string_view text) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for_each_piece(text, [&](std::string_view piece) {
        const std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            return;
        }
        // Both halves may carry "0x" or not, so "0x1:2" gives 1 and 2. A second colon ends up in
        // the right half and makes the piece unreadable.
        const std::optional<std::uint32_t> first = parse_hex_u32(piece.substr(0, colon));
        const std::optional<std::uint32_t> second = parse_hex_u32(piece.substr(colon + 1));
        if (first && second) {
            out.emplace_back(*first, *second);
        }
    });
    return out;
}

std::vector<std::string> glb_name_items(std::string_view text) {
    std::vector<std::string> out;
    for_each_piece(text, [&](std::string_view piece) {
        const std::string_view name = drop_every(piece, "glb:");
        // The prefix is already gone here, so "glb:" alone and "glb:off" are left out as well.
        // "off" counts in lower case only.
        if (!name.empty() && name != "off") {
            out.emplace_back(name);
        }
    });
    return out;
}

std::string upper_hex(std::uint64_t value, int digits) {
    constexpr char k_digits[] = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(digits), '0');
    // Fills from the last digit backwards and leaves the leading zeros in place: 5 with 8 digits
    // is "00000005". Too few digits cut the high part off, so 0x1234 with 2 digits is "34".
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = k_digits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::string join_hex_u64(std::span<const std::uint64_t> values) {
    std::string out;
    // One value takes 19 characters at most: "0x", 16 digits and a comma. hex_u64_items can read
    // the result back.
    out.reserve(values.size() * 19);
    for (std::uint64_t value : values) {
        if (!out.empty()) {
            out.push_back(',');
        }
        out += "0x";
        out += upper_hex(value, 16);
    }
    return out;
}

// Returns the value as it stands in the file, without undoing escapes. An empty value gives an
// empty string, and nullopt means that no line has the key.
std::optional<std::string> value_of_key(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        // Drops the carriage returns of Windows line ends, which would otherwise become part of
        // the value.
        while (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t tab = line.find('\t');
        // A line without a tab, such as a heading, is skipped. The first tab ends the key, and
        // later ones belong to the value.
        if (tab != std::string_view::npos && line.substr(0, tab) == key) {
            // The search goes on after a match, so the last line with the key wins.
            found.emplace(line.substr(tab + 1));
        }
    }
    return found;
}

} // namespace sembla
