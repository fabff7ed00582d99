/*
 * Pins down the observable contract of the framework error: its fixed numbers, its three texts for
 * each kind, its equality and its use inside a result. A single table of expected texts drives the
 * display, debug and key checks, and separate tests cover appending, stray payloads and numbers
 * outside the range.
 */
#include <gtest/gtest.h>

#include <string>

#include "quarn/error.hpp"

using namespace quarn;

TEST(FrameworkError, KindNumbersAreFixed) {
    // Stored and compared numbers: a reorder would change what a stored 16 means.
    EXPECT_EQ(static_cast<int>(ErrorKind::NotInGame), 0);
    EXPECT_EQ(static_cast<int>(ErrorKind::NotFound), 8);
    EXPECT_EQ(static_cast<int>(ErrorKind::InvalidArgument), 9);
    EXPECT_EQ(static_cast<int>(ErrorKind::Io), 12);
    EXPECT_EQ(static_cast<int>(ErrorKind::Failed), 15);
    EXPECT_EQ(static_cast<int>(ErrorKind::NotReady), 16);
    // Goes from the raw number through the text table, so it also catches rows that no longer
    // stand in kind order, which the enum checks above cannot see.
    EXPECT_EQ(error_kind_name(static_cast<ErrorKind>(16)), "NotReady");
}

// The expected texts are written out here rather than read from the implementation's table, so a
// changed wording or key fails the test. The entity row carries an address to show that neither
// text form prints it.
TEST(FrameworkError, DisplayDebugAndKeyOfEveryKind) {
    struct Row {
        FrameworkError error;
        const char* display;
        const char* debug;
        const char* key;
    };
    const Row rows[] = {
        {ErrorKind::NotInGame, "not in game (no player yet)", "NotInGame", "error.not_in_game"},
        {FrameworkError::entity_gone(0x1234'5678'9ABC), "the entity no longer exists", "EntityGone",
         "error.entity_gone"},
        {ErrorKind::UnknownModel, "the game has no such model", "UnknownModel",
         "error.unknown_model"},
        {ErrorKind::WrongModelKind, "wrong kind of model", "WrongModelKind",
         "error.wrong_model_kind"},
        {ErrorKind::ModelStreaming, "the model is still streaming in", "ModelStreaming",
         "error.model_streaming"},
        {ErrorKind::ModelNotLoaded, "the model did not stream in in time", "ModelNotLoaded",
         "error.model_not_loaded"},
        {ErrorKind::UnknownWeapon, "the game has no such weapon", "UnknownWeapon",
         "error.unknown_weapon"},
        {ErrorKind::NoInventory, "the ped has no inventory", "NoInventory", "error.no_inventory"},
        {ErrorKind::NotFound, "nothing found", "NotFound", "error.not_found"},
        {FrameworkError::invalid_argument("position must be finite"),
         "invalid argument: position must be finite", "InvalidArgument(position must be finite)",
         "error.invalid_argument"},
        {FrameworkError::refused("no free outfit"), "the game refused: no free outfit",
         "Refused(no free outfit)", "error.refused"},
        {FrameworkError::unsupported("vehicles"), "not supported in this build yet: vehicles",
         "Unsupported(vehicles)", "error.unsupported"},
        {FrameworkError::io("write store.txt"), "file error: write store.txt",
         "Io(write store.txt)", "error.io"},
        {ErrorKind::NoSuchExport, "no such mod or export (or the mod isn't running)",
         "NoSuchExport", "error.no_such_export"},
        {ErrorKind::Busy, "the other mod is busy; try again", "Busy", "error.busy"},
        {FrameworkError::failed("x"), "failed: x", "Failed(x)", "error.failed"},
        {ErrorKind::NotReady, "not ready yet", "NotReady", "error.not_ready"},
    };
    // Stops the build when a kind is added to the count without an expected row here. It compares
    // numbers of rows only, so each row must still name a different kind.
    static_assert(sizeof(rows) / sizeof(rows[0]) == k_error_kind_count);
    for (const Row& row : rows) {
        // Names the row in a failure message, since the expectations in this loop are shared by
        // all kinds.
        SCOPED_TRACE(row.debug);
        EXPECT_EQ(error_display(row.error), row.display);
        EXPECT_EQ(error_debug(row.error), row.debug);
        EXPECT_EQ(error_key(row.error.kind), row.key);
    }
}

// The line starts with text of its own, which must survive: the display is added behind it, and
// the payload behind that.
TEST(FrameworkError, DisplayAppendsAndIgnoresStrayPayload) {
    std::string line = "action `menu` failed: ";
    error_display(line, FrameworkError(ErrorKind::Refused, "no free outfit"));
    EXPECT_EQ(line, "action `menu` failed: the game refused: no free outfit");
    // A text on a kind that has none is not shown.
    EXPECT_EQ(error_display(FrameworkError(ErrorKind::Busy, "stray")),
              "the other mod is busy; try again");
}

TEST(FrameworkError, OutOfRangeNumberHasASafeText) {
    // The enum's underlying type is an unsigned byte, so 200 is a valid value to cast even though
    // the named kinds end at 16.
    const FrameworkError bogus(static_cast<ErrorKind>(200));
    EXPECT_EQ(error_display(bogus), "unknown error");
    EXPECT_EQ(error_key(bogus.kind), "");
}

// Equality is defaulted, so kind, entity and text all take part. The texts compare by their
// characters, not by where they are stored.
TEST(FrameworkError, EqualityComparesKindAndPayload) {
    EXPECT_EQ(FrameworkError::refused("a"), FrameworkError::refused("a"));
    EXPECT_NE(FrameworkError::refused("a"), FrameworkError::refused("b"));
    // These two differ in the address alone, although both display the same text.
    EXPECT_NE(FrameworkError::entity_gone(1), FrameworkError::entity_gone(2));
    // The wrapper puts the error on the error side of the result, so no value is present.
    const Result<int> result = std::unexpected(FrameworkError(ErrorKind::NotReady));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::NotReady);
}
