/*
 * Turns an error into the texts its readers need, all drawn from one constant table indexed by the
 * kind's number. The display, name and key functions go through the same bounds-checked lookup and
 * each supplies its own fallback for an unknown number. Whether a payload is printed depends on
 * the kind alone, not on whether the payload is empty.
 */
#include "quarn/error.hpp"

#include <array>

namespace quarn {

namespace {

struct ErrorTexts {
    std::string_view name;    // the diagnostic form
    std::string_view display; // English; the payload text follows a text kind's display
    std::string_view key;     // the player's text in the string tables
};

// One row per kind, in kind order.
constexpr std::array<ErrorTexts, k_error_kind_count> k_error_texts = {{
    {"NotInGame", "not in game (no player yet)", "error.not_in_game"},
    {"EntityGone", "the entity no longer exists", "error.entity_gone"},
    {"UnknownModel", "the game has no such model", "error.unknown_model"},
    {"WrongModelKind", "wrong kind of model", "error.wrong_model_kind"},
    {"ModelStreaming", "the model is still streaming in", "error.model_streaming"},
    {"ModelNotLoaded", "the model did not stream in in time", "error.model_not_loaded"},
    {"UnknownWeapon", "the game has no such weapon", "error.unknown_weapon"},
    {"NoInventory", "the ped has no inventory", "error.no_inventory"},
    {"NotFound", "nothing found", "error.not_found"},
    {"InvalidArgument", "invalid argument: ", "error.invalid_argument"},
    {"Refused", "the game refused: ", "error.refused"},
    {"Unsupported", "not supported in this build yet: ", "error.unsupported"},
    {"Io", "file error: ", "error.io"},
    {"NoSuchExport", "no such mod or export (or the mod isn't running)", "error.no_such_export"},
    {"Busy", "the other mod is busy; try again", "error.busy"},
    {"Failed", "failed: ", "error.failed"},
    {"NotReady", "not ready yet", "error.not_ready"},
}};

// The index is checked because a cast can produce a number with no row: 16 reaches the last row,
// while 200 gives null. Callers must test for null before reading a text.
const ErrorTexts* texts_of(ErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < k_error_texts.size() ? &k_error_texts[index] : nullptr;
}

} // namespace

// Keep this list in step with the table, where exactly these kinds have a display ending in a
// colon and a space for the payload to follow. A new kind falls to the default and its text stays
// hidden until it is listed here.
bool error_has_text(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::InvalidArgument:
    case ErrorKind::Refused:
    case ErrorKind::Unsupported:
    case ErrorKind::Io:
    case ErrorKind::Failed:
        return true;
    default:
        return false;
    }
}

void error_display(std::string& out, const FrameworkError& error) {
    const ErrorTexts* texts = texts_of(error.kind);
    if (texts == nullptr) {
        out += "unknown error";
        return;
    }
    out += texts->display;
    if (error_has_text(error.kind)) {
        out += error.what;
    }
}

std::string error_display(const FrameworkError& error) {
    std::string out;
    error_display(out, error);
    return out;
}

// Parentheses appear even around an empty payload, so a bare Io error gives "Io()". An unknown
// number gives just "Unknown".
std::string error_debug(const FrameworkError& error) {
    std::string out(error_kind_name(error.kind));
    if (error_has_text(error.kind)) {
        out += '(';
        out += error.what;
        out += ')';
    }
    return out;
}

std::string_view error_kind_name(ErrorKind kind) {
    const ErrorTexts* texts = texts_of(kind);
    return texts == nullptr ? std::string_view("Unknown") : texts->name;
}

std::string_view error_key(ErrorKind kind) {
    const ErrorTexts* texts = texts_of(kind);
    return texts == nullptr ? std::string_view() : texts->key;
}

} // namespace quarn
