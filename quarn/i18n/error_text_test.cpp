/*
 * Checks the player's text of framework errors: the exact English wording for each kind, a German
 * sample, and then every kind in every language of the framework's catalog. The language is
 * process-wide state, so tests that need another one hold a `Language` object while they read
 * texts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarn/i18n/error_text.hpp"
#include "quarn/i18n/framework_strings.hpp"
#include "quarn/i18n/languages.hpp"

namespace {

using quarn::ErrorKind;
using quarn::FrameworkError;

// Chooses a language for one scope. The destructor goes back to English, not to the previous
// choice, so these objects must not be nested.
struct Language {
    explicit Language(std::string_view code) { quarn::choose_language(code); }
    ~Language() { quarn::choose_language(std::nullopt); }
};

TEST(ErrorText, EnglishTextsOfEveryKind) {
    struct Row {
        FrameworkError error;
        const char* want;
    };
    // The `failed` payload looks like placeholders itself and must come out unchanged, so filled
    // text may not be scanned again. The last row's number, 17, lies just past the 17 kinds above
    // it and has no key.
    const Row rows[] = {
        {ErrorKind::NotInGame, "Not in the game yet (no player)"},
        {FrameworkError::entity_gone(0x1234), "It no longer exists"},
        {ErrorKind::UnknownModel, "The game has no such model"},
        {ErrorKind::WrongModelKind, "Wrong kind of model"},
        {ErrorKind::ModelStreaming, "The model is still loading"},
        {ErrorKind::ModelNotLoaded, "The model did not load in time"},
        {ErrorKind::UnknownWeapon, "The game has no such weapon"},
        {ErrorKind::NoInventory, "No inventory"},
        {ErrorKind::NotFound, "Nothing found"},
        {FrameworkError::invalid_argument("position must be finite"),
         "Invalid value: position must be finite"},
        {FrameworkError::refused("no free outfit"), "The game refused: no free outfit"},
        {FrameworkError::unsupported("vehicles"), "Not supported in this game build yet: vehicles"},
        {FrameworkError::io("open store.txt"), "File error: open store.txt"},
        {ErrorKind::NoSuchExport, "No such mod (or it isn't running)"},
        {ErrorKind::Busy, "The other mod is busy, try again"},
        {FrameworkError::failed("{what} {name}"), "Failed: {what} {name}"},
        {ErrorKind::NotReady, "Not ready yet"},
        {static_cast<ErrorKind>(17), "unknown error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(quarn::error_debug(row.error));
        EXPECT_EQ(quarn::error_text(row.error), row.want);
    }
}

TEST(ErrorText, TranslatedWithThePayloadUnchanged) {
    Language language("de");
    EXPECT_EQ(quarn::error_text(FrameworkError::refused("no free outfit")),
              "Das Spiel hat abgelehnt: no free outfit");
    EXPECT_EQ(quarn::error_text(ErrorKind::NotReady), "Noch nicht bereit");
}

// Every kind has its key in every file: no language shows a raw key.
TEST(ErrorText, EveryKindHasItsKeyInEveryLanguage) {
    for (const quarn::CatalogFile& file : quarn::framework_catalog().files) {
        Language language(file.code);
        for (std::size_t kind = 0; kind < quarn::k_error_kind_count; ++kind) {
            // Each kind gets a payload, so those that show one have something to fill in.
            const FrameworkError error(static_cast<ErrorKind>(kind), "x");
            SCOPED_TRACE(std::string(file.code) + " " + quarn::error_debug(error));
            const std::string text = quarn::error_text(error);
            // A text equal to its key means that neither this language nor English has an entry.
            EXPECT_NE(text, quarn::error_key(error.kind));
            // A {what} left over means the text expects a payload but the kind is not treated as
            // having one.
            EXPECT_EQ(text.find("{what}"), std::string::npos);
        }
    }
}

} // namespace
