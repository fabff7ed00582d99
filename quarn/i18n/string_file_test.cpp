/*
 * Tests the string-file reader through whole lookups, single values and the line-by-line
 * interface. Tables hold the exact cases of the format, malformed ones included, where the
 * expected result is no value. Two sweeps then cut and corrupt one sample file at each byte
 * position and check properties that must hold for any damage, not exact results. A change to the
 * format usually means new table rows and a new line in the sample.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quarn/i18n/string_file.hpp"

namespace {

using quarn::lookup_string;

// Puts quotes around a present value, so an empty string prints as "" and cannot be confused with
// a missing one.
std::string show(const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : "(none)";
}

TEST(StringFile, LinesKeysAndSections) {
    struct Row {
        const char* file;
        const char* key;
        // An empty optional means that the lookup must fail, which is a different result from an
        // empty text.
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"a = \"x\"", "a", "x"},
        {"a=\"x\"", "a", "x"},
        {"a = \"x\"\r\nb = \"y\"\r\n", "b", "y"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "a = \"x\"",
         "a", "x"},                                       // byte order marks at the start
        {"b = \"y\"\n\xEF\xBB\xBF  a = \"x\"", "a", "x"}, // ... of any line
        {"\t  a \t= \t\"x\"  \t", "a", "x"},
        {"\xE3\x80\x80"
         "a"
         "\xC2\xA0"
         "= \"x\""
         "\xE2\x80\xA8",
         "a", "x"}, // Unicode white space
        {"\"a\" = \"x\"", "a", "x"},
        {"\"\"a\"\" = \"x\"", "a", "x"},
        {"# a = \"x\"", "a", std::nullopt},
        {"  # a = \"x\"\na = \"y\"", "a", "y"},
        {"a \"x\"\na = \"y\"", "a", "y"}, // no "=": skipped
        {"[s]\nb = \"x\"", "s.b", "x"},
        {"[s]\nb = \"x\"", "b", std::nullopt},
        {"[s]\nb = \"x\"", "s", std::nullopt},
        {"[ s ]]]\nb = \"x\"", "s.b", "x"},
        {"[s]\n[t]\nb = \"x\"", "t.b", "x"},
        {"[s]\nb = \"x\"\n[t]\nb = \"y\"", "t.b", "y"},
        {"b = \"top\"\n[s]\nb = \"x\"", "b", "top"},
        {"[]\nb = \"x\"", ".b", "x"}, // an empty section name is still a section
        {"[]\nb = \"x\"", "b", std::nullopt},
        {"s.b = \"x\"", "s.b", "x"},
        {"a = \"1\"\na = \"2\"", "a", "1"},      // the first entry decides
        {"a = x\na = \"2\"", "a", std::nullopt}, // ... even when it is malformed
        {"a = \"b=c\"", "a", "b=c"},
        {"a=b = \"x\"", "a", std::nullopt}, // the key ends at the first "="
        {"a = \"x\" # note", "a", "x"},     // text after the closing quote
        {"a = \"x\"\"y\"", "a", "x"},
        {"A = \"x\"", "a", std::nullopt}, // keys compare byte for byte
        {"", "a", std::nullopt},
        {"\n\n\n", "a", std::nullopt},
        {"a = \"x\"", "", std::nullopt},
        {" = \"x\"", "", "x"},
    };
    for (const Row& row : rows) {
        // Names the file text and the key in a failure message, since the rows share one
        // assertion.
        SCOPED_TRACE(std::string(row.file) + " | " + row.key);
        EXPECT_EQ(show(lookup_string(row.file, row.key)), show(row.want));
    }
}

TEST(StringFile, ValuesAndEscapes) {
    struct Row {
        const char* value;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"\"plain text\"", "plain text"},
        {"\"\"", ""},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"a\\\\b\"", "a\\b"},
        {"\"one\\ntwo\\tthree\"", "one\ntwo\tthree"},
        {"\"\\u00e9\\u00E9\"", "\xC3\xA9\xC3\xA9"},
        {"\"\\u+0e9\"", "\xC3\xA9"},
        {"\"\\U0001F600\"", "\xF0\x9F\x98\x80"},
        {"\"\\U+001F600!\"", "\xF0\x9F\x98\x80!"},
        {"\"\\U+01F600!\"", std::nullopt}, // "!" is one of the eight characters
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"\\q\\x\"", "\\q\\x"}, // other escapes stay as written
        {"\"\\\xC3\xA9\"", "\\\xC3\xA9"},
        {"\"caf\xC3\xA9 \xE2\x80\x94 ok\"", "caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"'C:\\game\\mods'", "C:\\game\\mods"},
        {"'say \"hi\"'", "say \"hi\""},
        {"''", ""},
        {"'a' tail", "a"},
        // malformed: the key counts as missing
        {"", std::nullopt},
        {"x", std::nullopt},
        {"x\"y\"", std::nullopt},
        {"\"open", std::nullopt},
        {"'open", std::nullopt},
        {"\"ends in \\", std::nullopt},
        {"\"\\\"", std::nullopt}, // the escaped quote leaves no closing one
        {"\"\\uD800\"", std::nullopt},
        {"\"\\uDFFF\"", std::nullopt},
        {"\"\\U00110000\"", std::nullopt},
        {"\"\\uZZZZ\"", std::nullopt},
        {"\"\\u+\"", std::nullopt},
        {"\"\\u++41\"", std::nullopt},
        {"\"\\u12\"", std::nullopt}, // the closing quote is one of the four characters
        {"\"\\U1234\"", std::nullopt},
        {"\"\\u-041\"", std::nullopt},
        {"\"\\u\xC3\xA9"
         "00\"",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(show(quarn::decode_string_value(row.value)), show(row.want));
        // Decodes the same text again as part of a file. Both ways must agree, because no row
        // holds a raw line feed or has white space at its ends that the reader would cut or trim.
        EXPECT_EQ(show(lookup_string(std::string("k = ") + row.value, "k")), show(row.want));
    }
}

TEST(StringFile, ReaderReportsEachLine) {
    // Ends in a line feed, so the reader must report five lines and not a sixth, blank one.
    const char* file = "# c\n\n[s]\nk = \"v\"\nstray\n";
    quarn::StringFileReader reader(file);
    quarn::StringFileLine line;
    using K = quarn::StringLineKind;
    const K kinds[] = {K::Comment, K::Blank, K::Section, K::Entry, K::Other};
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        // Stops the test at a failed read, as the checks below would otherwise look at the
        // previous line's fields.
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line.kind, kinds[i]);
        EXPECT_EQ(line.number, i + 1);
    }
    EXPECT_FALSE(reader.next(line));
    // The failed read returns before touching the line, so it still describes "stray". That kind
    // of line carries no key and no section, although [s] is in force, hence the empty result.
    EXPECT_EQ(quarn::full_entry_key(line), "");
}

// A file with every feature of the format, for the sweeps.
constexpr std::string_view k_sweep_file = "\xEF\xBB\xBF# header\r\n"
                                          "menu.search = \"Search:\"\r\n"
                                          "[prompt]\n"
                                          "ok = \"O\\u004B\"\n"
                                          "\"cancel\" = 'C:\\x'\n"
                                          "[error]\n"
                                          "busy = \"\\U0001F600 \\\"busy\\\"\\n\" # trailing\n"
                                          "stray line\n"
                                          "failed = \"Failed: {what}\"";
// Five keys of real entries, and one text that stands in the file without "=" and so must never be
// found.
constexpr std::string_view k_sweep_keys[] = {"menu.search", "prompt.ok",    "prompt.cancel",
                                             "error.busy",  "error.failed", "stray line"};

// A value exists only once its closing quote has been read, so a shortened file gives either
// nothing or the full value. Cutting inside "Search:" must give nothing, not "Sea".
TEST(StringFile, EveryPrefixFailsCleanlyOrAgrees) {
    for (std::string_view key : k_sweep_keys) {
        const std::optional<std::string> full = lookup_string(k_sweep_file, key);
        // Includes both ends: the empty file at 0 and the uncut file at size().
        for (std::size_t n = 0; n <= k_sweep_file.size(); ++n) {
            const std::optional<std::string> got = lookup_string(k_sweep_file.substr(0, n), key);
            // A missing value is accepted at any length; only a present but different one counts
            // as a failure.
            if (got && got != full) {
                ADD_FAILURE() << "prefix " << n << " of key " << key << " gave " << show(got);
            }
        }
    }
}

TEST(StringFile, CorruptedBytesNeverBreakTheReader) {
    // Mostly bytes that steer the reader: quotes, the escape sign, separators and line starts.
    // 0xFF never occurs in UTF-8, while 0xC3 and 0xEF open sequences that the next bytes may not
    // complete.
    const char replacements[] = {'\0', '"', '\'', '\\',   '=',    '\n',   '\r',
                                 '[',  '#', 'u',  '\xFF', '\xC3', '\xEF', '{'};
    for (std::size_t pos = 0; pos < k_sweep_file.size(); ++pos) {
        for (char r : replacements) {
            // A fresh copy for each replacement, so exactly one position differs from the sample
            // at a time.
            std::string file(k_sweep_file);
            file[pos] = r;
            for (std::string_view key : k_sweep_keys) {
                const std::optional<std::string> got = lookup_string(file, key);
                // A value decodes to at most 4 bytes per 6-byte escape or copies its bytes.
                if (got && got->size() > file.size()) {
                    ADD_FAILURE() << "position " << pos << ": value longer than the file";
                }
            }
        }
    }
}

} // namespace
