// The error of every framework operation: what the game interface, the runtime services and the
// calls between mods answer instead of a value.
//
// The kinds keep their numbers for good: other code stores and compares them (16 is always
// `NotReady`). A payload is either the entity's address (`EntityGone`) or, for the five text
// kinds, a view of a static text of the code that raised the error; an error owns nothing and is
// copied freely.
//
// Three readers: the log takes the English display text (`error_display`), the player a
// translated text through the key `error_key` names (the translation lives with the string
// tables), and code branches on `kind`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarn {

enum class ErrorKind : std::uint8_t {
    NotInGame = 0,
    EntityGone = 1, // payload: the entity's address
    UnknownModel = 2,
    WrongModelKind = 3,
    ModelStreaming = 4,
    ModelNotLoaded = 5,
    UnknownWeapon = 6,
    NoInventory = 7,
    NotFound = 8,
    InvalidArgument = 9, // payload: what was wrong
    Refused = 10,        // payload: what the game refused
    Unsupported = 11,    // payload: what is not supported
    Io = 12,             // payload: the file operation
    NoSuchExport = 13,
    Busy = 14,
    Failed = 15, // payload: what failed
    NotReady = 16,
};
inline constexpr std::size_t k_error_kind_count = 17;

struct FrameworkError {
    ErrorKind kind;
    std::uint64_t entity = 0; // `EntityGone` only; never printed
    std::string_view what;    // the five text kinds only; a static text

    // Any kind without a payload (a payload kind gets an empty one).
    constexpr FrameworkError(ErrorKind k) : kind(k) {}
    constexpr FrameworkError(ErrorKind k, std::string_view text) : kind(k), what(text) {}

    static constexpr FrameworkError entity_gone(std::uint64_t address) {
        FrameworkError e(ErrorKind::EntityGone);
        e.entity = address;
        return e;
    }
    static constexpr FrameworkError invalid_argument(std::string_view text) {
        return {ErrorKind::InvalidArgument, text};
    }
    static constexpr FrameworkError refused(std::string_view text) {
        return {ErrorKind::Refused, text};
    }
    static constexpr FrameworkError unsupported(std::string_view text) {
        return {ErrorKind::Unsupported, text};
    }
    static constexpr FrameworkError io(std::string_view text) { return {ErrorKind::Io, text}; }
    static constexpr FrameworkError failed(std::string_view text) {
        return {ErrorKind::Failed, text};
    }

    friend constexpr bool operator==(const FrameworkError&, const FrameworkError&) = default;
};

// The answer of a framework operation: its value, or the error.
template <class T = void>
using Result = std::expected<T, FrameworkError>;

// True for the kinds whose payload is a text (`InvalidArgument`, `Refused`, `Unsupported`, `Io`,
// `Failed`).
bool error_has_text(ErrorKind kind);

// Appends the English display text ("the game refused: no free outfit") to `out`; the address
// of `EntityGone` is not shown. A number outside the 17 kinds shows as "unknown error".
void error_display(std::string& out, const FrameworkError& error);
std::string error_display(const FrameworkError& error);

// The diagnostic form: the kind's name, with the payload text in parentheses for the text kinds
// ("Refused(no free outfit)").
std::string error_debug(const FrameworkError& error);
std::string_view error_kind_name(ErrorKind kind);

// The string key of the player's text ("error.not_in_game"); the text kinds fill `{what}` with
// the payload unchanged. Empty for a number outside the 17 kinds.
std::string_view error_key(ErrorKind kind);

} // namespace quarn
