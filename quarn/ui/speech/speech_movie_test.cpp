// The speech movie as the library carries it, checked over the embedded bytes with the movies'
// reader: a GFX file of version 10, its stage, tags and ActionScript 3 code, the classes
// SpeechView and SpeechLine, the root methods speech_frame and speech_hide and the root variables
// speech_stage and speech_error on the document class or a class it extends, and the fonts
// SpeechFont and SpeechFontBold holding exactly the characters whose advances the wrapping uses.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quarn/ui/speech/font_metrics.hpp"
#include "quarn/ui/speech/movie_bytes.hpp"
#include "quarn/ui/swf_test_support.hpp"

using namespace quarn::swf_test;

namespace {

MovieContract speech_contract() {
    MovieContract contract;
    contract.methods = {{"speech_frame", 1}, {"speech_hide", 0}};
    contract.variables = {"speech_stage", "speech_error"};
    contract.classes = {"SpeechView", "SpeechLine"};
    contract.fonts = {"SpeechFont", "SpeechFontBold"};
    const auto table = quarn::speech_font_code_points();
    contract.characters = std::set<char32_t>(table.begin(), table.end());
    contract.fonts_exactly = true;
    return contract;
}

std::vector<std::uint8_t> movie_copy() {
    const auto bytes = quarn::speech_movie_bytes();
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(SpeechMovie, HoldsWhatTheBridgeAndTheWrappingNeed) {
    const auto bytes = quarn::speech_movie_bytes();
    ASSERT_GT(bytes.size(), 8u);
    const std::vector<std::string> problems = movie_problems(bytes, speech_contract());
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The check itself: each fault put into a copy of the movie, or into the table it is held to,
// is reported.
TEST(SpeechMovie, CheckReportsEachFault) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* reported;
    };
    const Case cases[] = {
        {"no speech_frame", "speech_frame", "speech_framx", "no public root method speech_frame"},
        {"no speech_stage", "speech_stage", "speech_stagx", "no public root variable speech_stage"},
        {"no SpeechLine", "SpeechLine", "SpeechLinX", "no class SpeechLine"},
        {"no bold font", "SpeechFontBold", "SpeechFontBolX", "no font SpeechFontBold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = movie_copy();
        EXPECT_GT(replace_all(bytes, c.from, c.to), 0);
        const std::string problems = joined(movie_problems(bytes, speech_contract()));
        EXPECT_NE(problems.find(c.reported), std::string::npos) << problems;
    }
    MovieContract more = speech_contract();
    more.characters.insert(U'\u4E00');
    std::string problems = joined(movie_problems(quarn::speech_movie_bytes(), more));
    EXPECT_NE(problems.find("SpeechFont lacks U+4E00"), std::string::npos) << problems;
    MovieContract fewer = speech_contract();
    fewer.characters.erase(U'\u2694');
    problems = joined(movie_problems(quarn::speech_movie_bytes(), fewer));
    EXPECT_NE(problems.find("SpeechFontBold holds more: U+2694"), std::string::npos) << problems;
}
