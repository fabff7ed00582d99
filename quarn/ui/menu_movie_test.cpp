// The menu movie as the library carries it, checked over the embedded bytes: a GFX file of
// version 10 whose length field is its size, a 1920 x 1080 stage at 30 frames a second with one
// frame, tags well formed up to the End tag, ActionScript 3 code with the classes MenuView and
// ImageLayer and the three root methods on the document class or a class it extends, and the
// fonts MenuFont and MenuFontBold holding every character of the string files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quarn-rt/utf8.hpp"
#include "quarn/i18n/string_file.hpp"
#include "quarn/ui/menu_movie_bytes.hpp"
#include "quarn/ui/swf_test_support.hpp"

using namespace quarn::swf_test;

namespace {

constexpr RootMethod k_root_methods[] = {{"quarn_set", 8}, {"quarn_hide", 0}, {"quarn_images", 1}};
constexpr const char* k_classes[] = {"MenuView", "ImageLayer"};
constexpr const char* k_fonts[] = {"MenuFont", "MenuFontBold"};

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

// Every character the string files' texts hold (line feeds and tabs aside), decoded as the
// framework reads them, and how many files were read.
struct StringCharacters {
    std::set<char32_t> characters;
    int files = 0;
    bool first_folder_found = false;
};

void add_file_characters(const std::string& text, std::set<char32_t>& out) {
    quarn::StringFileReader reader(text);
    quarn::StringFileLine line;
    while (reader.next(line)) {
        if (line.kind != quarn::StringLineKind::Entry) {
            continue;
        }
        const auto value = quarn::decode_string_value(line.value);
        if (!value) {
            continue;
        }
        for (std::size_t pos = 0; pos < value->size();) {
            const auto c = quarn::rt::next_code_point(*value, pos);
            if (c && *c >= 0x20) {
                out.insert(*c);
            }
        }
    }
}

StringCharacters string_file_characters() {
    StringCharacters result;
    const std::vector<std::string> folders = split(QUARN_MOVIE_STRINGS, ',');
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::filesystem::path folder =
            std::filesystem::path(QUARN_REPOSITORY_DIR) / folders[i];
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (it->path().extension() == ".toml") {
                files.push_back(it->path());
            }
        }
        if (error) {
            continue;
        }
        if (i == 0) {
            result.first_folder_found = true;
        }
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            add_file_characters(text.str(), result.characters);
            ++result.files;
        }
    }
    return result;
}

// The characters the fonts must hold: the string files' and the movie's marks (printable ASCII:
// the counter's digits and slash, and plain names and search texts).
std::set<char32_t> shown_characters() {
    std::set<char32_t> characters = string_file_characters().characters;
    for (char32_t c = 0x20; c < 0x7F; ++c) {
        characters.insert(c);
    }
    return characters;
}

std::vector<std::uint8_t> movie_copy() {
    const auto bytes = quarn::menu_movie_bytes();
    return {bytes.begin(), bytes.end()};
}

// The menu movie's side of the contract, its fonts over `characters`.
MovieContract menu_contract(std::set<char32_t> characters) {
    MovieContract contract;
    contract.methods.assign(std::begin(k_root_methods), std::end(k_root_methods));
    contract.classes.assign(std::begin(k_classes), std::end(k_classes));
    contract.fonts.assign(std::begin(k_fonts), std::end(k_fonts));
    contract.characters = std::move(characters);
    return contract;
}

std::vector<std::string> movie_problems(Bytes bytes, const std::set<char32_t>& characters) {
    return quarn::swf_test::movie_problems(bytes, menu_contract(characters));
}

TEST(MenuMovie, StringFilesAreRead) {
    const StringCharacters read = string_file_characters();
    ASSERT_TRUE(read.first_folder_found) << QUARN_REPOSITORY_DIR << " " << QUARN_MOVIE_STRINGS;
    EXPECT_GE(read.files, 21);
    // Letters of three scripts, so that a reader that found nothing cannot pass the font check.
    for (char32_t c : {U'é', U'ж', U'ệ', U'Σ'}) {
        EXPECT_TRUE(read.characters.contains(c)) << code_point_name(c);
    }
}

TEST(MenuMovie, HoldsWhatTheBridgeNeeds) {
    const auto bytes = quarn::menu_movie_bytes();
    ASSERT_GT(bytes.size(), 8u);
    const std::vector<std::string> problems = movie_problems(bytes, shown_characters());
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The check itself: each fault put into a copy of the movie is reported.
TEST(MenuMovie, CheckReportsEachFault) {
    const std::size_t size = quarn::menu_movie_bytes().size();
    const std::size_t rect_bytes = (5 + 4 * (quarn::menu_movie_bytes()[8] >> 3) + 7) / 8;
    const std::size_t frame_rate_at = 8 + rect_bytes;
    struct Case {
        const char* name;
        void (*damage)(std::vector<std::uint8_t>&, std::size_t);
        std::size_t where;
        const char* reported;
    };
    const Case cases[] = {
        {"FWS signature", [](auto& b, std::size_t) { b[0] = 'F', b[1] = 'W', b[2] = 'S'; }, 0,
         "signature FWS"},
        {"version 9", [](auto& b, std::size_t) { b[3] = 9; }, 0, "version 9"},
        {"length one short", [](auto& b, std::size_t) { --b[4]; }, 0, "length field"},
        {"frame rate 25", [](auto& b, std::size_t at) { b[at + 1] = 25; }, frame_rate_at,
         "frame rate 25"},
        {"two frames", [](auto& b, std::size_t at) { b[at + 2] = 2; }, frame_rate_at,
         "frames: header 2"},
        {"End tag cut", [](auto& b, std::size_t) { b.pop_back(); }, 0, "tags: "},
        {"half the file", [](auto& b, std::size_t n) { b.resize(n / 2); }, size, "tags: "},
        {"byte after the End tag", [](auto& b, std::size_t) { b.push_back(0); }, 0,
         "bytes after the End tag"},
        {"no quarn_set",
         [](auto& b, std::size_t) { EXPECT_GT(replace_all(b, "quarn_set", "quarn_sex"), 0); }, 0,
         "no public root method quarn_set"},
        {"no MenuView",
         [](auto& b, std::size_t) { EXPECT_GT(replace_all(b, "MenuView", "MenuVieX"), 0); }, 0,
         "no class MenuView"},
        {"no bold font",
         [](auto& b, std::size_t) { EXPECT_GT(replace_all(b, "MenuFontBold", "MenuFontBolX"), 0); },
         0, "no font MenuFontBold"},
    };
    const std::set<char32_t> characters = shown_characters();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = movie_copy();
        c.damage(bytes, c.where);
        const std::string problems = joined(movie_problems(bytes, characters));
        EXPECT_NE(problems.find(c.reported), std::string::npos) << problems;
    }
    // A character the fonts do not hold (a CJK ideograph) is named.
    std::set<char32_t> more = characters;
    more.insert(U'\u4E00');
    const std::string problems = joined(movie_problems(quarn::menu_movie_bytes(), more));
    EXPECT_NE(problems.find("MenuFont lacks U+4E00"), std::string::npos) << problems;
    EXPECT_NE(problems.find("MenuFontBold lacks U+4E00"), std::string::npos) << problems;
}

// The reader on cut and damaged parts of the movie: it answers, never reads out of bounds (the
// sanitizer build watches), and a cut file never reads as whole.
TEST(MenuMovie, ReaderSurvivesCutAndDamagedBytes) {
    const std::vector<std::uint8_t> bytes = movie_copy();
    const auto file = read_swf(bytes);
    ASSERT_TRUE(file) << file.error();
    for (std::size_t n = 0; n < bytes.size(); n += n < 64 ? 1 : 97) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(read_swf(Bytes(bytes).first(n)));
    }
    for (const SwfTag& tag : file->tags) {
        Bytes body = tag.body;
        if (tag.code == k_tag_do_abc) {
            const auto code = do_abc_code(body);
            ASSERT_TRUE(code);
            body = *code;
        } else if (tag.code != k_tag_define_font3 && tag.code != k_tag_symbol_class) {
            continue;
        }
        std::vector<std::uint8_t> part(body.begin(), body.end());
        const auto read_part = [&](Bytes input) {
            if (tag.code == k_tag_do_abc) {
                (void)read_abc(input);
            } else if (tag.code == k_tag_define_font3) {
                (void)read_define_font3(input);
            } else {
                (void)read_symbol_class(input);
            }
        };
        for (std::size_t n = 0; n < part.size(); n += 7) {
            read_part(Bytes(part).first(n));
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(part.size(), 512); ++i) {
            const std::uint8_t kept = part[i];
            part[i] ^= 0xFF;
            read_part(part);
            part[i] = kept;
        }
    }
}

} // namespace
