/*
 * Turns chord texts into button masks and back, and decides when a held chord fires. One table of
 * names serves both directions: parsing cuts the text at plus signs, trims each piece and looks up
 * its bit, while writing walks the rows and takes each row's first name. The parsing and writing
 * functions keep no state. The timer's state lives in its own struct, and it must be fed released
 * frames as well as held ones, because only a released frame can end a hold.
 */
#include "quarn-rt/pad_chord.hpp"

#include <array>
#include <cstddef>

#include "quarn-rt/pad.hpp"

namespace quarn::rt {
namespace {

struct ButtonNames {
    std::uint16_t bit;
    std::array<std::string_view, 5> names; // the first is the display name; empty ends the row
};

// Table order decides both which row a name finds first and the order of `chord_text`.
constexpr std::array<ButtonNames, 14> k_button_names = {{
    {k_pad_view, {"View", "Back", "Select", "Share", "Create"}},
    {k_pad_menu, {"Menu", "Start", "Options"}},
    {k_pad_up, {"DPadUp", "Up", "DUp"}},
    {k_pad_down, {"DPadDown", "Down", "DDown"}},
    {k_pad_left, {"DPadLeft", "Left", "DLeft"}},
    {k_pad_right, {"DPadRight", "Right", "DRight"}},
    {k_pad_lb, {"LB", "L1"}},
    {k_pad_rb, {"RB", "R1"}},
    {k_pad_l3, {"L3", "LS", "LeftThumb", "LeftStick"}},
    {k_pad_r3, {"R3", "RS", "RightThumb", "RightStick"}},
    {k_pad_a, {"A", "Cross"}},
    {k_pad_b, {"B", "Circle"}},
    {k_pad_x, {"X", "Square"}},
    {k_pad_y, {"Y", "Triangle"}},
}};

// Triggers have no button bit, so they are listed apart from the table, which lets the parser
// refuse them with an error of their own.
constexpr std::array<std::string_view, 6> k_trigger_names = {"LT", "RT",          "L2",
                                                             "R2", "LeftTrigger", "RightTrigger"};

constexpr std::string_view k_joiner = " + ";

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_trim_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Line breaks are missing here on purpose of `trim`: it drops them at the ends of a piece, but one
// inside a name makes the name unknown.
constexpr bool is_skipped_in_user_text(char c) {
    return c == ' ' || c == '\t' || c == '-' || c == '_';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_trim_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_trim_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_trigger_name(std::string_view piece) {
    for (const std::string_view name : k_trigger_names) {
        if (button_name_matches(piece, name)) {
            return true;
        }
    }
    return false;
}

// The bit of the first row with a name the piece matches; 0 when none does.
std::uint16_t button_bit(std::string_view piece) {
    for (const ButtonNames& row : k_button_names) {
        for (const std::string_view name : row.names) {
            // The check for empty names matters because an empty piece matches an empty name.
            // Without it, the second piece of "A+" would find the unused entries of the Menu row.
            if (!name.empty() && button_name_matches(piece, name)) {
                return row.bit;
            }
        }
    }
    return 0;
}

} // namespace

void chord_error_text(ChordError error, std::string& out) {
    switch (error) {
    case ChordError::UnknownButton:
        out += "unknown button (use A B X Y LB RB L3 R3 View Menu DPadUp/Down/Left/Right)";
        return;
    case ChordError::Trigger:
        out += "triggers (LT / RT) can't be in a chord";
        return;
    case ChordError::NamedTwice:
        out += "a button is named twice";
        return;
    case ChordError::TooFew:
        out += "a chord needs at least two buttons";
        return;
    }
    // Reached only by a value outside the enumerators, since each case returns.
    out += "unknown chord error";
}

bool button_name_matches(std::string_view user, std::string_view name) {
    std::size_t u = 0;
    std::size_t n = 0;
    for (;;) {
        while (u < user.size() && is_skipped_in_user_text(user[u])) {
            ++u;
        }
        // Separators are skipped before this test, so trailing ones do not count: in "--a--"
        // against "A" both sides are at their end here.
        if (u == user.size() || n == name.size()) {
            return u == user.size() && n == name.size();
        }
        if (ascii_lower(user[u]) != ascii_lower(name[n])) {
            return false;
        }
        ++u;
        ++n;
    }
}

std::expected<Chord, ChordError> parse_chord(std::string_view text) {
    std::uint16_t mask = 0;
    int count = 0;
    for (;;) {
        const std::size_t plus = text.find('+');
        const std::string_view piece = trim(text.substr(0, plus));
        // Tested before the button lookup, which would report "LT" as an unknown button.
        if (is_trigger_name(piece)) {
            return std::unexpected(ChordError::Trigger);
        }
        const std::uint16_t bit = button_bit(piece);
        if (bit == 0) {
            return std::unexpected(ChordError::UnknownButton);
        }
        // Aliases share one bit, so "Back+View" is a repeat just as "A+A" is.
        if ((mask & bit) != 0) {
            return std::unexpected(ChordError::NamedTwice);
        }
        mask |= bit;
        ++count;
        if (plus == std::string_view::npos) {
            break;
        }
        // A text ending in "+" leaves an empty rest, which the next pass refuses as an unknown
        // button.
        text.remove_prefix(plus + 1);
    }
    if (count < 2) {
        return std::unexpected(ChordError::TooFew);
    }
    return Chord{mask};
}

std::string chord_text(Chord chord) {
    std::string out;
    for (const ButtonNames& row : k_button_names) {
        if ((chord.mask & row.bit) == 0) {
            continue;
        }
        if (!out.empty()) {
            out += k_joiner;
        }
        out += row.names[0];
    }
    return out;
}

bool ChordTimer::update(bool held, std::uint64_t now, std::uint64_t hold_ms) {
    if (!held) {
        // A clock that went backwards counts as no time passed.
        const std::uint64_t released_for = now > last_seen_ms ? now - last_seen_ms : 0;
        // Counted from the last held frame, not the first released one. Last seen at 1050, the
        // hold survives a released frame at 1169 (119 ms) and ends at 1170.
        if (running && released_for >= k_chord_release_grace_ms) {
            running = false;
            fired = false;
        }
        return false;
    }
    // After a short release the timer is still running, so the old start time and the fired flag
    // carry on.
    if (!running) {
        running = true;
        start_ms = now;
        fired = false;
    }
    last_seen_ms = now;
    const std::uint64_t held_for = now > start_ms ? now - start_ms : 0;
    if (fired || held_for < hold_ms) {
        return false;
    }
    fired = true;
    return true;
}

} // namespace quarn::rt
