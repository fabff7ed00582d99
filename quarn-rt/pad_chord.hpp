// Controller chords: the button combinations that open the pad menu, as a player writes them in a
// settings value ("L3 + R3", "view+dpad-down") and as the framework shows them, and the timer
// that decides when a held chord fires.
//
// `parse_chord` reads player-written settings values and chord texts other mods publish on the
// bus; it is safe on untrusted input: any bytes give a chord or a `ChordError`, and the work is
// linear in the text's length.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarn::rt {

// A set of at least two buttons, as XInput button bits (quarn-rt/pad.hpp).
struct Chord {
    std::uint16_t mask = 0;
    friend bool operator==(const Chord&, const Chord&) = default;
};

enum class ChordError : std::uint8_t {
    UnknownButton, // "unknown button (use A B X Y LB RB L3 R3 View Menu DPadUp/Down/Left/Right)"
    Trigger,       // "triggers (LT / RT) can't be in a chord"
    NamedTwice,    // "a button is named twice"
    TooFew,        // "a chord needs at least two buttons"
};

// Appends the error's text to `out`.
void chord_error_text(ChordError error, std::string& out);

// Whether the player's `user` text names `name`: blanks, "-" and "_" in the user text are
// skipped, ASCII letters compare without case, any other byte must be identical, and both must
// end together ("dpad-down" names "DPadDown").
bool button_name_matches(std::string_view user, std::string_view name);

// Pieces between "+" signs, trimmed, each one button name; a trigger name anywhere, an unknown
// name, a repeat or fewer than two buttons refuse the text (the first problem met is reported).
std::expected<Chord, ChordError> parse_chord(std::string_view text);

// The display names of the chord's buttons in the fixed order View, Menu, DPadUp, DPadDown,
// DPadLeft, DPadRight, LB, RB, L3, R3, A, B, X, Y, joined by " + ". Bits that name no button are
// left out.
std::string chord_text(Chord chord);

// A chord let go for less than this long is still the same hold (a thumb slipping off a stick
// button for a frame or two does not restart the count).
inline constexpr std::uint64_t k_chord_release_grace_ms = 120;

// When a held chord fires: once per hold, when it has been held for the hold time. One instance
// per chord; all times are the runtime's milliseconds.
struct ChordTimer {
    bool running = false;
    std::uint64_t start_ms = 0;
    std::uint64_t last_seen_ms = 0;
    bool fired = false;

    // Feeds one frame: `held` is whether the whole chord is down now. True exactly on the frame
    // the hold reaches `hold_ms`; a hold must be let go for k_chord_release_grace_ms or more
    // before it can fire again.
    bool update(bool held, std::uint64_t now, std::uint64_t hold_ms);
};

} // namespace quarn::rt
